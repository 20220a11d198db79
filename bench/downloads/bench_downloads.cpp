// Downloads one file from a local HTTPS server through models_download (headless app, progress events
// on) and with the curl program, and prints both rates and their ratio. Best of several rounds; the
// command's time includes the flush to disk before the rename, which curl does not do.
// BENCH_DOWNLOAD_MB sets the file size (default 256).
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/paths.h"
#include "https/https_server.h"
#include "lib/dispatch.h"
#include "lib/lib.h"
#include "local_llm/local_llm.h"
#include "model_downloads/model_downloads.h"
#include "platform/child_process.h"
#include "shell/headless.h"
#include "support/best_of.h"

#ifndef MARGLETS_TEST_HOOKS
// Compares the app's download command with curl by fetching the same file from a server inside
// this process. A build without MARGLETS_TEST_HOOKS gets only this main, which prints a notice and
// succeeds. Otherwise the second main starts the server, sets the environment that points the app
// at it, and only then builds the app. Both downloads go through best_of, which removes the
// previous output before each round and gives no time once a round fails; a failure on either side
// makes the exit status 1.
int main() {
  std::puts("bench_downloads: skipped (needs a build with MARGLETS_TEST_HOOKS to point downloads at a local server)");
  return 0;
}
#else
namespace {

namespace fs = std::filesystem;
using marglets::Json;
using marglets::bench::best_of;

constexpr int kRounds = 5;
constexpr const char* kModelId = "bench-model.gguf";

// Unset, non-numeric, zero and negative values all end up as 256, because atol returns 0 for text
// that doesn't start with a number.
std::uint64_t file_size_mb() {
  const char* text = std::getenv("BENCH_DOWNLOAD_MB");
  const long mb = text != nullptr ? std::atol(text) : 0;
  return static_cast<std::uint64_t>(mb > 0 ? mb : 256);
}

// Tries the PATH folders in order, so the first executable match wins. With "/usr/bin:/bin" it
// tests /usr/bin/curl, drops nine characters, then tests /bin/curl.
std::optional<fs::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // Without a further colon, substr takes the rest of the text, which is the last folder.
    const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The download command is reached by name through dispatch_command, so the builder gets that
// handler along with the manager and registry objects.
std::unique_ptr<marglets::shell::HeadlessApp> make_app() {
  marglets::shell::Builder builder(std::make_shared<marglets::shell::Runtime>(2));
  builder.manage(std::make_shared<marglets::local_llm::LocalLlmManager>())
      .manage(std::make_shared<marglets::model_downloads::DownloadRegistry>());
  builder.invoke_handler(marglets::lib::dispatch_command);
  marglets::shell::AppConfig config;
  config.window.label = "main";
  config.grant = {{"event", {"listen", "unlisten"}, {}}};
  return builder.build_headless(std::move(config));
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "marglets-bench-downloads-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  const fs::path data = root / "data";
  const std::uint64_t size = file_size_mb() * 1024 * 1024;
  int status = 0;
  {
    // The enclosing block ends the app and then the server, in reverse order of declaration,
    // before the folder holding their files is removed.
    marglets::testing::HttpsServer server(root / "pki");
    marglets::testing::HttpsRoute route;
    route.body.resize(size);
    // Takes bits 13 to 20 of a 64-bit product, so the bytes vary but repeat from run to run: index
    // 0 gives 0 and index 1 gives 187.
    for (std::uint64_t i = 0; i < size; ++i) route.body[i] = static_cast<char>((i * 2654435761u) >> 13);
    route.piece = 1 << 20;
    server.set_route("/model.gguf", route);
    const std::string url = server.url("/model.gguf");

    ::setenv(marglets::core::kUserDataDirEnv, data.c_str(), 1);
    ::setenv("MARGLETS_TEST_DOWNLOAD_HOSTS", "127.0.0.1", 1);
    ::setenv("MARGLETS_TEST_CA_FILE", server.ca_file().c_str(), 1);
    auto app = make_app();
    app->listen(std::string(marglets::model_downloads::kProgressEvent));
    const fs::path model = data / "models" / "llm" / kModelId;

    // Removing the model is untimed and makes the size check below see only the file of the
    // current round.
    const auto command = best_of(
        kRounds, [&] { fs::remove(model); },
        [&] {
          auto [ok, value] = app->invoke(
              "models_download",
              Json{{"kind", "llm"}, {"modelId", kModelId}, {"url", url}, {"name", "Bench"}, {"size", "bench"}},
              std::chrono::minutes(10));
          if (!ok) std::fprintf(stderr, "models_download: %s\n", value.dump().c_str());
          std::error_code ec;
          // If the file is missing, file_size returns the largest value instead of throwing, so
          // the comparison fails and the round counts as failed.
          return ok && fs::file_size(model, ec) == size;
        });

    const auto curl = find_on_path("curl");
    const fs::path curl_out = root / "curl-out.bin";
    // Stays empty both when curl is missing and when a round of it fails; the report tells the two
    // apart by testing curl first.
    std::optional<double> by_curl;
    if (curl) {
      by_curl = best_of(
          kRounds, [&] { fs::remove(curl_out); },
          [&] {
            auto child =
                marglets::platform::ChildProcess::spawn(*curl,
                                                        {"--silent", "--show-error", "--fail", "--cacert",
                                                         server.ca_file().string(), "--output", curl_out.string(), url},
                                                        {.err = marglets::platform::Stdio::Inherit});
            if (!child) return false;
            auto exit = child->wait();
            std::error_code ec;
            return exit && exit->success() && fs::file_size(curl_out, ec) == size;
          });
    }

    // The size is set in MiB but rates use decimal megabytes: 256 MiB is about 268.4 MB.
    const double mb = static_cast<double>(size) / 1e6;
    fmt::print("file {} MiB from 127.0.0.1 over HTTPS, best of {} rounds\n", file_size_mb(), kRounds);
    if (!command) {
      std::puts("models_download: failed");
      status = 1;
    } else {
      fmt::print("models_download: {:8.1f} MB/s ({:.3f} s)\n", mb / *command, *command);
    }
    // A missing curl leaves the exit status alone, unlike a failed download.
    if (!curl) {
      std::puts("curl program: not installed, no ratio");
    } else if (!by_curl) {
      std::puts("curl program: failed");
      status = 1;
    } else {
      fmt::print("curl program:    {:8.1f} MB/s ({:.3f} s)\n", mb / *by_curl, *by_curl);
      // Dividing the times this way gives the ratio of the rates: 2.0 s for curl and 2.5 s for the
      // command print 0.80, and above 1 the command is faster.
      if (command) fmt::print("ratio models_download / curl: {:.2f}\n", *by_curl / *command);
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
#endif
