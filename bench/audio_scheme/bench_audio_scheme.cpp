// Serves a 50 MB take through the audio scheme in the web view's open-ended 8 MiB ranges and reads the
// same file with plain reads of 8 MiB; prints both rates and their ratio. Best of several rounds, warm cache.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "audio_protocol/audio_protocol.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using marglets::audio_protocol::kOpenRangeLimit;

// Times four ways of bringing one generated file into memory and compares them in two pairs. main
// writes the file into a fresh temporary folder and passes best_of four closures: ranged scheme
// requests against chunked reads, then one request without a range against a read into a new
// buffer. Each closure returns its byte count, and a count other than kFileSize ends the program,
// so a printed rate stands for complete deliveries.
constexpr std::uint64_t kFileSize = 50ull * 1000 * 1000;
constexpr int kRounds = 7;
constexpr const char* kId = "3f2b8c1e-9d4a-4e6b-8a7c-1d2e3f4a5b6c";

// Best wall time of the rounds, in seconds; `run` returns the bytes it delivered.
double best_of(const std::function<std::uint64_t()>& run) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    const std::uint64_t bytes = run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (bytes != kFileSize) {
      std::fprintf(stderr, "delivered %llu bytes, expected %llu\n", static_cast<unsigned long long>(bytes),
                   static_cast<unsigned long long>(kFileSize));
      std::exit(1);
    }
    best = std::min(best, seconds);
  }
  return best;
}

// Decimal megabytes: a round of 0.05 s gives 50 / 0.05 = 1000 MB/s.
double mb_per_s(double seconds) {
  return static_cast<double>(kFileSize) / 1e6 / seconds;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "marglets-bench-audio-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the folder's path can be taken from pattern only after
  // this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path data = pattern;
  const fs::path entry = data / "entries" / kId;
  fs::create_directories(entry);
  const fs::path take = entry / "bench.wav";
  {
    // The enclosing block closes the stream, which flushes its last bytes before anything reads
    // the file.
    std::ofstream out(take, std::ios::binary);
    std::string block(1 << 20, '\0');
    std::uint32_t x = 12345;
    // The multiplication wraps at 32 bits and the shift keeps the top byte; the fixed start value
    // makes the content the same on every run.
    for (auto& c : block) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    for (std::uint64_t left = kFileSize; left > 0;) {
      // After 47 full 1 MiB blocks, 716,928 bytes are left for the last write.
      const auto n = std::min<std::uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }

  const std::string uri = std::string("marglets-audio://audio/entries/") + kId + "/bench.wav";
  // Each request starts where the previous body ended. With 8 MiB per answer the file takes six
  // requests, five full ones and a last one of 8,056,960 bytes.
  const auto scheme_ranges = [&] {
    std::uint64_t offset = 0;
    while (offset < kFileSize) {
      marglets::shell::UriRequest req{"GET", uri, "/", {{"Range", fmt::format("bytes={}-", offset)}}};
      const auto res = marglets::audio_protocol::serve_audio_request_in(data, req);
      // Stopping here leaves offset short of kFileSize, which best_of reports as an error; an
      // empty body would otherwise repeat the same request forever.
      if (res.status != 206 || res.body.empty()) break;
      offset += res.body.size();
    }
    return offset;
  };
  const auto scheme_whole = [&] {
    marglets::shell::UriRequest req{"GET", uri, "/", {}};
    return static_cast<std::uint64_t>(marglets::audio_protocol::serve_audio_request_in(data, req).body.size());
  };
  // Allocated once, outside the timed closure, so the chunked reads don't pay for memory.
  std::string buffer(kOpenRangeLimit, '\0');
  const auto plain = [&] {
    const int fd = ::open(take.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::uint64_t>(n);
    ::close(fd);
    return total;
  };

  // The same read into a new buffer of the file's size, as a whole-file response must allocate one.
  const auto plain_fresh = [&] {
    const int fd = ::open(take.c_str(), O_RDONLY | O_CLOEXEC);
    // Allocating and zero-filling the string is meant to be inside the timed part.
    std::string whole(kFileSize, '\0');
    std::uint64_t total = 0;
    // A read may return less than asked for, so each one continues at total.
    for (ssize_t n; total < kFileSize && (n = ::read(fd, whole.data() + total, kFileSize - total)) > 0;) {
      total += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return total;
  };

  plain();  // into the page cache
  const double t_plain = best_of(plain);
  const double t_ranges = best_of(scheme_ranges);
  const double t_whole = best_of(scheme_whole);
  const double t_fresh = best_of(plain_fresh);

  std::printf("audio scheme, %.0f MB take, best of %d rounds (warm cache)\n", static_cast<double>(kFileSize) / 1e6,
              kRounds);
  std::printf("  plain read, 8 MiB chunks:        %8.1f MB/s\n", mb_per_s(t_plain));
  std::printf("  scheme, open-ended 8 MiB ranges: %8.1f MB/s  (%.2fx the time of plain reads)\n", mb_per_s(t_ranges),
              t_ranges / t_plain);
  std::printf("  plain read into a new buffer:      %8.1f MB/s\n", mb_per_s(t_fresh));
  std::printf("  scheme, whole file, no range:    %8.1f MB/s  (%.2fx the time of that read)\n", mb_per_s(t_whole),
              t_whole / t_fresh);

  std::error_code ec;
  fs::remove_all(data, ec);
  return 0;
}
