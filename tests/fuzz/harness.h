#pragma once
// What the harnesses share: the input as text or parts, a throw-away folder, and a check that stops the run.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// libFuzzer's entry point; the replay driver calls the same one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A broken promise of the code under test: reported like a sanitizer finding, with the input kept.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (false)

namespace marglets::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each `separator` into at most `count` parts (the last takes the rest); missing parts are
// empty. Lets one input carry several fields (a URI and a header, a base and a reference).
inline std::vector<std::string_view> parts(std::string_view text, char separator, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  out.push_back(text);
  out.resize(count);
  return out;
}

// Whether `path` lies below `folder` (both already resolved).
inline bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

// The first eight bytes as a number (little-endian), consumed from the input.
inline std::uint64_t take_u64(std::string_view& text) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8 && !text.empty(); ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(text.front())) << (8 * i);
    text.remove_prefix(1);
  }
  return value;
}

// A new folder in the temporary folder, removed with all it holds when it goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "marglets-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    path_ = std::filesystem::canonical(pattern);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace marglets::fuzz
