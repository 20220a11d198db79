// Paths the page names: an entry's audio path (relative "entries/<id>/<name>" or absolute) resolved inside the
// entries folder, and a temporary recording's path resolved inside the temporary folder, next to links
// planted to a file outside. A path that passes resolves to a place inside its folder. Inputs name the test
// folders as "D/..." (the data folder) and "T/..." (the temporary folder).
#include <cstdlib>
#include <fstream>

#include "files/files.h"
#include "harness.h"

namespace {

using namespace marglets;
namespace fs = std::filesystem;

constexpr std::string_view kEntry = "0b6f4c2e-3d1a-4c8e-9f00-123456789abc";
constexpr std::string_view kLinked = "1b6f4c2e-3d1a-4c8e-9f00-123456789abc";

struct Tree {
  fuzz::ScratchDir dir;
  fs::path data = dir.path() / "data";
  fs::path temp = dir.path() / "tmp";
  fs::path outside = dir.path() / "outside";
  Tree() {
    fs::create_directories(data / "entries" / std::string(kEntry));
    fs::create_directories(temp / "sub");
    fs::create_directories(outside);
    std::ofstream(data / "entries" / std::string(kEntry) / "take.wav") << "take";
    std::ofstream(outside / "secret.wav") << "secret";
    std::ofstream(temp / "marglets-recording-a.wav") << "recording";
    fs::create_symlink(outside / "secret.wav", data / "entries" / std::string(kEntry) / "link.wav");
    fs::create_directory_symlink(outside, data / "entries" / std::string(kLinked));
    fs::create_symlink(outside / "secret.wav", temp / "marglets-recording-link.wav");
    fs::create_directory_symlink(outside, temp / "marglets-recording-dir");
  }
};

std::string expand(std::string_view path, char letter, const fs::path& folder) {
  if (path.size() >= 2 && path[0] == letter && path[1] == '/') return folder.string() + std::string(path.substr(1));
  return std::string(path);
}

// Where the path leads once every link is followed, when it leads anywhere.
std::optional<fs::path> real(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  const auto fields = fuzz::parts(fuzz::as_text(data, size), '\n', 2);
  if (fields[0].find('\0') != std::string_view::npos || fields[1].find('\0') != std::string_view::npos) return 0;

  (void)files::validate_entry_id(fields[0]);
  (void)files::validate_filename(fields[0]);
  const std::string audio = expand(fields[0], 'D', tree.data);
  if (const auto resolved = files::resolve_entry_audio_path_in(tree.data, audio)) {
    if (const auto target = real(*resolved)) FUZZ_CHECK(fuzz::inside(*target, tree.data / "entries"));
  }
  const std::string temp = expand(fields[1], 'T', tree.temp);
  if (const auto resolved = files::scoped_temp_path(tree.temp, temp, files::kRecordingPrefix)) {
    if (const auto target = real(*resolved)) FUZZ_CHECK(fuzz::inside(*target, tree.temp));
  }
  return 0;
}
