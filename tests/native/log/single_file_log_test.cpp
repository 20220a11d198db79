/*
 * Checks SingleFileLog against real files: one file that is continued until a line would take it
 * past the limit, then begun anew with that line. Each size test follows the same path, from an
 * earlier file through open and write_line to a comparison of the file's text, its size on disk
 * and the size the log reports. Counting the folder's entries shows that no older copy is kept
 * beside the file. The remaining tests cover the file mode, a blocked or deleted path, and several
 * threads sharing one log.
 */
#include "shell/plugins/log/single_file_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <latch>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace marglets::shell::log {
namespace {

using testing::read_all;
using testing::TempDir;
using testing::write_all;
namespace fs = std::filesystem;

// 5 MiB, that is 5 * 1024 * 1024 bytes.
constexpr std::uint64_t kLimit = 5242880;

// The length includes the newline, so line_of(1) is a bare newline. It must be at least 1, since
// length - 1 would wrap around at 0.
std::string line_of(std::size_t length, char fill = 'b') {
  std::string line(length - 1, fill);
  return line + '\n';
}

std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(SingleFileLog, SizeLimitAtTheDefaultOf5MiB) {
  struct Case {
    const char* label;
    std::optional<std::size_t> earlier_file;  // bytes left by an earlier run
    std::size_t line;
    bool earlier_kept;
  };
  // The limit itself is still allowed when appending: 5242780 + 100 gives exactly 5242880 and is
  // kept, while 5242800 + 100 gives 5242900 and starts over. At opening the rule is stricter, and
  // a file already at the limit is emptied.
  const Case cases[] = {
      {"line would exceed: begun anew", 5242800, 100, false},
      {"line reaches the limit exactly: appended", 5242780, 100, true},
      {"one byte under, one-byte line: appended", 5242879, 1, true},
      {"file at the limit: deleted at opening", 5242880, 10, false},
      {"file over the limit: deleted at opening", 6000000, 10, false},
      {"over-long line into a new file: written", std::nullopt, 6000000, false},
      {"over-long line into an empty file: written", 0, 6000000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    fs::path path = dir.path() / "Marglets.log";
    std::string earlier = c.earlier_file ? std::string(*c.earlier_file, 'a') : "";
    if (c.earlier_file) write_all(path, earlier);

    auto log = SingleFileLog::open(path, kLimit);
    ASSERT_TRUE(log) << log.error();
    bool deleted_at_open = c.earlier_file && *c.earlier_file >= kLimit;
    // file_size throws if there is no file, so this also shows that open creates it before any
    // line is written.
    EXPECT_EQ(fs::file_size(path), deleted_at_open ? 0u : earlier.size());

    std::string line = line_of(c.line);
    (*log)->write_line(line);
    std::string want = c.earlier_kept ? earlier + line : line;
    EXPECT_EQ(fs::file_size(path), want.size());
    // A plain comparison under EXPECT_TRUE keeps megabytes of text out of the failure message.
    EXPECT_TRUE(read_all(path) == want);
    EXPECT_EQ((*log)->size(), want.size());
    EXPECT_EQ(entries_in(dir.path()), 1u);
  }
}

TEST(SingleFileLog, CountsBytesWrittenSinceOpeningAndNeverKeepsCopies) {
  TempDir dir;
  fs::path path = dir.path() / "Marglets.log";
  write_all(path, "old\n");
  auto opened = SingleFileLog::open(path, 12);
  ASSERT_TRUE(opened) << opened.error();
  SingleFileLog& log = **opened;
  EXPECT_EQ(log.size(), 4u);

  struct Step {
    std::string line;
    std::string file_after;
  };
  // The steps build on each other, each starting from the file the previous one left, so their
  // order matters.
  const Step steps[] = {
      {"abcd\n", "old\nabcd\n"},                     // earlier run's text is continued
      {"xyz\n", "xyz\n"},                            // 9 + 4 > 12
      {"12345678\n", "12345678\n"},                  // 4 + 9 > 12
      {"a\n", "12345678\na\n"},                      // 11
      {"b\n", "b\n"},                                // 11 + 2 > 12
      {"0123456789ABCDEF\n", "0123456789ABCDEF\n"},  // too long for any file: a fresh one takes it
      {"c\n", "c\n"},                                // over the limit already
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line);
    log.write_line(step.line);
    EXPECT_EQ(read_all(path), step.file_after);
    EXPECT_EQ(log.size(), step.file_after.size());
    EXPECT_EQ(entries_in(dir.path()), 1u);
  }
}

TEST(SingleFileLog, NewFileModeIs0666LessUmask) {
  for (mode_t mask : {mode_t{027}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    // The umask belongs to the whole process, so it is put back right after open, before any
    // ASSERT can leave the test. A mask of 027 should give 0640, and 0 should give 0666.
    mode_t saved = ::umask(mask);
    auto log = SingleFileLog::open(dir.path() / "Marglets.log", kLimit);
    ::umask(saved);
    ASSERT_TRUE(log) << log.error();
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "Marglets.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

TEST(SingleFileLog, OpenFailureIsReported) {
  TempDir dir;
  // A folder of the same name can't be opened for writing as a file.
  fs::create_directory(dir.path() / "Marglets.log");
  auto log = SingleFileLog::open(dir.path() / "Marglets.log", kLimit);
  ASSERT_FALSE(log);
  EXPECT_NE(log.error().find("Marglets.log"), std::string::npos) << log.error();
}

TEST(SingleFileLog, ADeletedFileOrFolderIsBegunAnewAndALineIsLostOnlyWhileNoneCanBeMade) {
  TempDir dir;
  fs::path folder = dir.path() / "logs";
  fs::create_directory(folder);
  auto opened = SingleFileLog::open(folder / "Marglets.log", 100);
  ASSERT_TRUE(opened);
  SingleFileLog& log = **opened;
  log.write_line("first\n");

  // Deleted by hand, folder and all: the next line starts a new file instead of vanishing.
  fs::remove_all(folder);
  log.write_line("again\n");
  EXPECT_EQ(read_all(folder / "Marglets.log"), "again\n");

  // A file in the way of the folder: the line is lost, logging resumes once the way is clear.
  fs::remove_all(folder);
  // An empty regular file now holds the folder's name, so the folder can't be made again until it
  // is removed.
  write_all(folder, "");
  log.write_line("lost\n");
  fs::remove(folder);
  log.write_line("back\n");
  EXPECT_EQ(read_all(folder / "Marglets.log"), "back\n");
  // Only "back\n" counts; neither the lost line nor those in the deleted files remain in the size.
  EXPECT_EQ(log.size(), 5u);
}

TEST(SingleFileLog, ConcurrentWritersKeepLinesWholeAndSizeTrue) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 3000;
  // Lengths run from 20 to 59 bytes, newline included, so every line fits the small limit of 300.
  // The sum over all threads is 24000 lines averaging 39.5 bytes, or 948000.
  auto length = [](int t, int i) { return 20 + static_cast<std::size_t>((t * 7 + i) % 40); };
  std::uint64_t total = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLinesEach; ++i) total += length(t, i);

  // A small limit races the starting anew; a large one keeps every lost size update visible.
  for (std::uint64_t limit : {std::uint64_t{300}, total}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    fs::path path = dir.path() / "Marglets.log";
    auto opened = SingleFileLog::open(path, limit);
    ASSERT_TRUE(opened);
    SingleFileLog& log = **opened;

    // Holds the threads until all have started, so their writes really overlap.
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        for (int i = 0; i < kLinesEach; ++i) log.write_line(line_of(length(t, i), static_cast<char>('a' + t)));
      });
    }
    for (auto& thread : threads) thread.join();

    std::string text = read_all(path);
    EXPECT_EQ(log.size(), text.size());
    // With the limit equal to the total, the last line reaches it exactly and nothing is ever
    // dropped, so a missing byte means a lost write.
    if (limit == total) {
      EXPECT_EQ(text.size(), total);
    }
    EXPECT_LE(text.size(), limit);
    ASSERT_FALSE(text.empty());
    // Guarantees that the search for a newline below succeeds in every pass.
    ASSERT_EQ(text.back(), '\n');
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      std::string_view line(text.data() + start, end - start);
      ASSERT_GE(line.size(), 19u);
      // Each thread writes a single letter of its own, so two different letters in one line mean
      // that two writes were mixed.
      ASSERT_EQ(line.find_first_not_of(line.front()), std::string_view::npos) << "mixed line: " << line;
      start = end + 1;
    }
  }
}

}  // namespace
}  // namespace marglets::shell::log
