// The updater's archive extraction into a throw-away folder: whatever the archive holds, nothing lands
// beside the folder, and when the extraction succeeds no link inside it leads out of it. The input is a tar stream
// (compressed here) or, when it begins with the gzip signature, a compressed one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>

#include "harness.h"
#include "shell/plugins/updater/archive.h"

namespace {

namespace fs = std::filesystem;

std::string gzip(std::string_view data) {
  z_stream z{};
  FUZZ_CHECK(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = marglets::fuzz::as_text(data, size);
  if (input.size() > 1 << 20) return 0;
  const marglets::fuzz::ScratchDir scratch;
  const fs::path archive = scratch.path() / "release.tar.gz";
  const fs::path out = scratch.path() / "out";
  std::ofstream(archive, std::ios::binary) << (input.starts_with("\x1f\x8b") ? std::string(input) : gzip(input));
  fs::create_directory(out);
  const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  const bool extracted = marglets::shell::updater::extract_tar_gz(archive, fd).has_value();
  ::close(fd);

  std::size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    beside += entry.path() != archive && entry.path() != out;
  }
  FUZZ_CHECK(beside == 0);
  if (!extracted) return 0;  // the caller removes a folder that failed, links and all
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      char* target = ::realpath(it->path().c_str(), nullptr);
      if (target != nullptr) {
        const bool ok = marglets::fuzz::inside(target, out) || fs::path(target) == out;
        std::free(target);
        FUZZ_CHECK(ok);
      }
    } else {
      FUZZ_CHECK((static_cast<unsigned>(status.permissions()) & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
    }
  }
  return 0;
}
