// The audio scheme: a request's URI (the path names the file) and its Range header, served from a data
// folder that holds one take, a link planted to a file outside and a folder link. Whatever is served is
// bytes of the take, never of the outside file.
#include <fstream>

#include "audio_protocol/audio_protocol.h"
#include "harness.h"

namespace {

using namespace marglets;
namespace fs = std::filesystem;

constexpr std::string_view kEntry = "0b6f4c2e-3d1a-4c8e-9f00-123456789abc";
constexpr std::string_view kOther = "1b6f4c2e-3d1a-4c8e-9f00-123456789abc";

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Tree {
  fuzz::ScratchDir dir;
  fs::path data = dir.path() / "data";
  std::string take = std::string("RIFFtake") + std::string(3000, 't');
  std::string secret = "SECRET-OUTSIDE";
  Tree() {
    const fs::path entry = data / "entries" / std::string(kEntry);
    fs::create_directories(entry);
    write_file(entry / "take.wav", take);
    write_file(dir.path() / "secret.wav", secret);
    fs::create_symlink(dir.path() / "secret.wav", entry / "link.wav");
    fs::create_directory_symlink(dir.path(), data / "entries" / std::string(kOther));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  std::string_view input = fuzz::as_text(data, size);
  const std::uint64_t file_size = fuzz::take_u64(input);
  const auto fields = fuzz::parts(input, '\n', 2);

  if (const auto range = audio_protocol::parse_range_header(fields[1], file_size)) {
    FUZZ_CHECK(range->first <= range->last && range->last < file_size);
  }

  shell::UriRequest request;
  request.method = "GET";
  request.uri = std::string(fields[0]);
  if (!fields[1].empty()) request.headers.emplace_back("Range", std::string(fields[1]));
  const auto response = audio_protocol::serve_audio_request_in(tree.data, request);
  if (response.status == 200) {
    FUZZ_CHECK(response.body == tree.take);
  } else if (response.status == 206) {
    FUZZ_CHECK(!response.body.empty() && tree.take.find(response.body) != std::string::npos);
  }
  FUZZ_CHECK(response.body.find(tree.secret) == std::string::npos);
  return 0;
}
