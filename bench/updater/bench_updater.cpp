// Downloads a prehashed-signed update archive from a local HTTPS server through the updater plugin (download
// and signature check), and the same file with the curl program followed by b2sum (BLAKE2b-512, the hash the
// signature covers). Prints both times and their ratio; best of several rounds.
// BENCH_UPDATE_MB sets the archive size (default 200).
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "https/https_server.h"
#include "shell/headless.h"
#include "shell/plugins/updater/updater.h"
#include "support/best_of.h"
#include "updater/release_fixture.h"

namespace {

namespace fs = std::filesystem;
using marglets::Json;
using marglets::bench::best_of;

// Applies to both measurements, so the ratio compares the best of equally many runs.
constexpr int kRounds = 3;

std::uint64_t archive_mb() {
  const char* text = std::getenv("BENCH_UPDATE_MB");
  const long mb = text != nullptr ? std::atol(text) : 0;
  // A missing, non-numeric, zero or negative value gives 200: atol turns "abc" into 0, while "50"
  // gives 50.
  return static_cast<std::uint64_t>(mb > 0 ? mb : 200);
}

// Empties the folder but keeps it, since the updater downloads into it again. The folder must
// exist, or the iterator throws.
void clear(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

}  // namespace

int main() {
  // mkdtemp replaces the X's in place, so it needs a writable string; the finished name is read
  // back from it.
  std::string pattern = (fs::temp_directory_path() / "marglets-bench-updater-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  const fs::path downloads = root / "tmp";
  fs::create_directories(downloads);
  ::setenv("TMPDIR", downloads.c_str(), 1);  // where the updater keeps its download
  const std::uint64_t size = archive_mb() * 1024 * 1024;
  int status = 0;
  {
    // The inner block ends the app and then the server before the folder with their files is
    // removed.
    marglets::testing::HttpsServer server(root / "pki");
    marglets::testing::HttpsRoute archive;
    archive.body.resize(size);
    // Byte i is bits 13 to 20 of the product, so the content varies yet is the same on every run:
    // i = 1 gives 324027, whose low byte is 187.
    for (std::uint64_t i = 0; i < size; ++i) archive.body[i] = static_cast<char>((i * 2654435761u) >> 13);
    archive.piece = 1 << 20;
    const marglets::testing::TestKey key;
    marglets::testing::HttpsRoute manifest;
    // The signature is taken while the body is still here; set_route below moves the archive away.
    manifest.body = Json{{"version", "1.28.0"},
                         {"url", server.url("/marglets.tar.gz")},
                         {"signature", key.sign(archive.body, /*prehashed=*/true)}}
                        .dump();
    server.set_route("/marglets.tar.gz", std::move(archive));
    server.set_route("/latest.json", manifest);

    marglets::shell::UpdaterOptions options;
    options.ca_file = server.ca_file().string();
    marglets::shell::Builder builder(std::make_shared<marglets::shell::Runtime>(2));
    builder.plugin(marglets::shell::updater_plugin(options));
    marglets::shell::AppConfig config;
    // Older than the manifest's 1.28.0, so that the check has an update to offer.
    config.version = "1.27.1";
    config.window.label = "main";
    config.grant = {{"updater", {"check", "download"}, {}}};
    config.plugins["updater"] = Json{{"endpoints", {server.url("/latest.json")}}, {"pubkey", key.public_key_setting()}};
    auto app = builder.build_headless(std::move(config));
    app->run({});

    std::uint32_t rid = 0;
    const auto ours = best_of(
        kRounds,
        [&] {
          // The folder is emptied and the check made anew; the rid stored here is the one the
          // download below passes on.
          clear(downloads);
          rid = app->invoke("plugin:updater|check", Json::object()).second.value("rid", 0u);
        },
        [&] {
          auto [ok, value] = app->invoke("plugin:updater|download", Json{{"rid", rid}}, std::chrono::minutes(10));
          // Only the flag goes back to best_of, so the reason is printed here.
          if (!ok) std::fprintf(stderr, "download: %s\n", value.dump().c_str());
          return ok;
        });

    const fs::path out = root / "curl-out.tar.gz";
    const std::string fetch = fmt::format("curl --silent --show-error --fail --cacert '{}' --output '{}' '{}'",
                                          server.ca_file().string(), out.string(), server.url("/marglets.tar.gz"));
    const std::string hash = fmt::format("b2sum '{}' >/dev/null", out.string());
    const bool tools = marglets::testing::run("command -v curl >/dev/null && command -v b2sum >/dev/null") == 0;
    std::optional<double> baseline;
    if (tools) {
      // The hash runs only after a successful fetch, and a failure of either makes the callable
      // return false.
      baseline = best_of(
          kRounds, [&] { fs::remove(out); },
          [&] { return marglets::testing::run(fetch) == 0 && marglets::testing::run(hash) == 0; });
    }

    // Decimal megabytes, unlike the MiB of the heading: 200 MiB is 209.7 MB, so 2 s would print
    // 104.9 MB/s.
    const double mb = static_cast<double>(size) / 1e6;
    fmt::print("update archive {} MiB (prehashed signature) from 127.0.0.1 over HTTPS, best of {} rounds\n",
               archive_mb(), kRounds);
    if (!ours) {
      std::puts("updater download + verify: failed");
      status = 1;
    } else {
      fmt::print("updater download + verify: {:8.1f} MB/s ({:.3f} s)\n", mb / *ours, *ours);
    }
    // Missing tools only drop the ratio and leave the exit status alone; a failed measurement sets
    // it to 1.
    if (!tools) {
      std::puts("curl + b2sum: not installed, no ratio");
    } else if (!baseline) {
      std::puts("curl + b2sum: failed");
      status = 1;
    } else {
      fmt::print("curl + b2sum:              {:8.1f} MB/s ({:.3f} s)\n", mb / *baseline, *baseline);
      if (ours) fmt::print("ratio updater / (curl + b2sum): {:.2f} (time)\n", *ours / *baseline);
    }
  }
  std::error_code ec;
  // The error_code form reports a failed clean-up without throwing, so the status still gets
  // returned.
  fs::remove_all(root, ec);
  return status;
}
