/*
 * Exercises a worker pool that adds threads when its workers block, can stop with or without a
 * time limit, and holds work meant for the main thread until it is drained. Latches, promises and
 * generous time limits make the tests depend on events, not on exact timing.
 */
#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>

namespace marglets::shell {
namespace {

TEST(Runtime, GrowsWhenEveryWorkerIsBlockedSoNewWorkIsNotStarved) {
  Runtime rt(2);
  std::latch release(1);
  std::atomic<int> blocked = 0;
  for (int i = 0; i < 4; ++i) {
    rt.spawn([&] {
      ++blocked;
      release.wait();
    });
  }
  std::promise<void> quick;
  rt.spawn([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Four blocked workers plus the one that ran the quick task make five, although the pool was
  // asked for two.
  EXPECT_GE(rt.worker_count(), 5U);
  release.count_down();
  rt.shutdown();
  EXPECT_EQ(blocked.load(), 4);
}

TEST(Runtime, ShutdownWithinJoinsWorkThatEndsInTimeAndGivesUpOnWorkThatRunsOn) {
  {
    Runtime rt(2);
    std::atomic<bool> done = false;
    rt.spawn([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done = true;
    });
    EXPECT_TRUE(rt.shutdown_within(std::chrono::seconds(5)));
    EXPECT_TRUE(done.load());
    EXPECT_EQ(rt.worker_count(), 0U);
  }

  // A task that blocks (a transcription at a quit) does not hold the shutdown beyond the grace.
  auto rt = std::make_unique<Runtime>(2);
  std::latch release(1);
  std::latch started(1);
  rt->spawn([&] {
    started.count_down();
    release.wait();
  });
  // Without this wait the shutdown could begin before the task blocks, and the limit would not be
  // tested.
  started.wait();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(rt->shutdown_within(std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  rt->spawn([] { FAIL() << "no work is taken after the shutdown"; });
  // The detached worker still uses the runtime: it goes first.
  release.count_down();
  // Polls for up to five seconds, 500 times 10 ms. The worker also refers to the two local
  // latches, so the test must not return while it runs.
  for (int i = 0; i < 500 && rt->worker_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rt->worker_count(), 0U);
  rt.reset();
}

TEST(Runtime, PostToMainQueuesUntilAnExecutorRunsIt) {
  Runtime rt(1);
  std::atomic<int> ran = 0;
  rt.post_to_main([&] { ++ran; });
  rt.post_to_main([&] { ++ran; });
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(rt.drain_main_queue(), 2U);
  EXPECT_EQ(ran.load(), 2);
}

TEST(Runtime, SleepEndsEarlyOnStop) {
  std::stop_source stop;
  auto f =
      std::async(std::launch::async, [&] { return Runtime::sleep_for(stop.get_token(), std::chrono::minutes(5)); });
  // The stop may arrive before the sleep has begun, and the result must be true then too. False
  // means that the full time passed.
  stop.request_stop();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_FALSE(Runtime::sleep_for(std::stop_source().get_token(), std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace marglets::shell
