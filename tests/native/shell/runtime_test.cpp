#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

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
  EXPECT_GE(rt.worker_count(), 5U);
  release.count_down();
  rt.shutdown();
  EXPECT_EQ(blocked.load(), 4);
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
  stop.request_stop();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_FALSE(Runtime::sleep_for(std::stop_source().get_token(), std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace marglets::shell
