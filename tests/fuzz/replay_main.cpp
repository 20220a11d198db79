// Runs a harness once over each file named (folders: each file in them), as libFuzzer would replay them.
// Without clang this keeps every kept input a test: a sanitizer finding or a failed check aborts.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

// The input being run, named when a finding aborts the program.
std::string current;

void name_the_input(int signal) {
  std::fprintf(stderr, "while replaying %s\n", current.c_str());
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

int run_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  current = file.string();
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGABRT, name_the_input);
  int failures = 0;
  std::size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    const fs::path given(argv[i]);
    std::vector<fs::path> files;
    if (fs::is_directory(given)) {
      for (const auto& entry : fs::recursive_directory_iterator(given)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(given);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      failures += run_file(file);
      ++runs;
    }
  }
  std::printf("%s: %zu inputs replayed\n", fs::path(argv[0]).filename().c_str(), runs);
  return failures == 0 && runs > 0 ? 0 : 1;
}
