// A finished recording, in the recorder's own container, to a 16 kHz mono 16-bit WAV take: decoded and
// resampled by ffmpeg, so the page never holds an hour of samples.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>

#include "files/files.h"
#include "platform/child_process.h"
#include "platform/fs.h"
#include "transcription/worker.h"

namespace marglets::transcription {
namespace fs = std::filesystem;

namespace {

// The recorded bytes go into one temporary file, ffmpeg reads it and writes a second, and
// finish_wav then cuts the tail and fills in the header sizes. That last step has to wait for
// ffmpeg to exit, because the sample count is taken from the finished file's length. Both files
// are removed on an early return; on success only the output stays, and it passes to the caller.
constexpr std::uint32_t kRate = 16'000;
constexpr std::size_t kHeaderBytes = 44;

void put_u32(std::uint8_t* at, std::uint32_t v) {
  // Lowest byte first, whatever the host's order: 16,000 (0x3E80) is stored as 80 3E 00 00.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u32(const std::uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// ffmpeg's bit-exact WAV of mono 16-bit PCM has the plain 44-byte header; its sizes are set here, after
// `trim_samples` were cut from the end. Answers the samples kept.
Result<std::uint64_t> finish_wav(const fs::path& path, std::uint64_t trim_samples) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(platform::os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  std::array<std::uint8_t, kHeaderBytes> header{};
  if (::fstat(fd, &st) != 0) return fail(platform::os_error_text(errno));
  if (st.st_size < static_cast<off_t>(kHeaderBytes) ||
      ::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
    return fail("ffmpeg wrote no WAV header");
  }
  // The fixed offsets below hold only for this layout: a 16-byte format chunk with "data" right
  // behind it at 36. Any chunk in between would shift the size field and the samples.
  const bool plain = std::memcmp(header.data(), "RIFF", 4) == 0 && std::memcmp(header.data() + 8, "WAVEfmt ", 8) == 0 &&
                     get_u32(header.data() + 16) == 16 && std::memcmp(header.data() + 36, "data", 4) == 0;
  if (!plain) return fail("ffmpeg wrote an unexpected WAV header");
  // Counted from the file's length, not the header's size field; an odd last byte is dropped.
  const std::uint64_t samples = (static_cast<std::uint64_t>(st.st_size) - kHeaderBytes) / 2;
  // A trim as long as the take or longer leaves 0 samples instead of wrapping around.
  const std::uint64_t kept = samples > trim_samples ? samples - trim_samples : 0;
  // The RIFF size, 36 + data bytes, must fit 32 bits, so this comes before the narrowing casts.
  if (kept * 2 > 0xFFFF'FFFFull - 36) return fail("The recording is too long for a WAV file");
  put_u32(header.data() + 4, static_cast<std::uint32_t>(36 + kept * 2));
  put_u32(header.data() + 40, static_cast<std::uint32_t>(kept * 2));
  if (::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) ||
      ::ftruncate(fd, static_cast<off_t>(kHeaderBytes + kept * 2)) != 0) {
    return fail(platform::os_error_text(errno));
  }
  return kept;
}

}  // namespace

Result<SavedRecording> save_recording_wav_with(const fs::path& ffmpeg, std::span<const std::uint8_t> recorded,
                                               double trim_end_seconds) {
  const fs::path source = MARGLETS_TRY(files::create_temp_recording("rec", recorded));
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      // An empty path means the file has been handed over and stays.
      if (!path.empty()) fs::remove(path, ec);
    }
  } remove_source{source};
  const fs::path output = MARGLETS_TRY(files::create_temp_recording("wav", {}));
  Remove remove_output{output};
  // "-map_metadata -1" and "-bitexact" keep tag chunks out of the header, which finish_wav would
  // refuse.
  const std::vector<std::string> args = {
      "-nostdin", "-hide_banner", "-loglevel", "error",        "-i",        source.string(), "-vn", "-ac",
      "1",        "-ar",          "16000",     "-c:a",         "pcm_s16le", "-map_metadata", "-1",  "-bitexact",
      "-f",       "wav",          "-y",        output.string()};
  auto run = platform::run_and_capture(ffmpeg, args);
  if (!run) return fail(fmt::format("Failed to spawn ffmpeg: {}", run.error()));
  if (!run->status.success()) {
    return fail(
        fmt::format("ffmpeg exited with {}: {}", run->status.describe(), last_chars(utf8_lossy(run->err), 500)));
  }
  // NaN, infinite and negative trims count as 0, so the rounding below gets a usable number: 1.5 s
  // becomes 24,000 samples.
  const double trim = std::isfinite(trim_end_seconds) && trim_end_seconds > 0 ? trim_end_seconds : 0;
  const auto kept = MARGLETS_TRY(finish_wav(output, static_cast<std::uint64_t>(std::llround(trim * kRate))));
  // Only after the last step that can fail; any earlier and a failure would leave the output
  // behind.
  remove_output.path.clear();
  return SavedRecording{output, static_cast<double>(kept) / kRate};
}

}  // namespace marglets::transcription
