// The updater plugin against a local HTTPS feed: checks, verified downloads and folder exchanges.
#include "shell/plugins/updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "https/https_server.h"
#include "plugins/plugins_fixture.h"
#include "release_fixture.h"
#include "shell/headless.h"

namespace marglets::shell {
namespace {

namespace fs = std::filesystem;
using namespace marglets::testing;
using Clock = std::chrono::steady_clock;

// The middle folder is what the endpoint's {{target}}-{{arch}} placeholders must expand to, so a
// check reaches this route only when the plugin fills them in as linux-x86_64. The word SECRET
// sits in the query so that a test can search error messages for it.
constexpr const char* kFeedPath = "/feed/linux-x86_64/latest.json?token=SECRET";
// Used both as the route key and to count recorded requests, so it carries the query too. TOKEN is
// the text that a download error must not repeat.
constexpr const char* kArchivePath = "/files/marglets-1.28.0.tar.gz?sig=TOKEN";
// A rejected signature answers with exactly this text, without the "Could not ..." prefix that the
// other failures carry.
constexpr const char* kBadSignature = "The update signature is not valid.";

// Gives each test its own root folder holding an installed copy "app", a temporary folder "tmp"
// and the server's "pki". A test sets routes, calls start() and then drives the plugin through
// invoke(), as a page would. Comparing the folders afterwards shows what a command left behind.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder lies inside the root so that leftovers can be listed, and TMPDIR points
    // there before start() builds the app.
    tmp_ = root_.path() / "tmp";
    fs::create_directories(tmp_);
    tmp_env_ = std::make_unique<ScopedEnv>("TMPDIR", tmp_.c_str());
    server_ = std::make_unique<HttpsServer>(root_.path() / "pki");
    install_ = root_.path() / "app";
    fs::create_directories(install_ / "resources" / "bin");
    write_all(install_ / "marglets", "old program");
    fs::permissions(install_ / "marglets", fs::perms(0755));
    // The marker lets the plugin treat this folder as replaceable. Without it an install is
    // refused, as a later test shows.
    write_all(install_ / kMarker, "Marglets 1.27.1\n");
    write_all(install_ / "resources" / "bin" / "tool", "old tool");
    // Taken last, once the whole folder is written. A test that changes the folder before its
    // update must take the snapshot again.
    before_ = snapshot(install_);
  }
  // Lets go of any response still held by PauseUntilReleased before the members are destroyed.
  void TearDown() override { server_->release(); }

  // The plugin with the test feed and key, or with the given updater settings.
  void start(UpdaterOptions options = {}, std::optional<Json> settings = std::nullopt) {
    // The folder to be replaced follows from this path, so the plugin works on the test's copy and
    // not on the running test binary.
    options.program = install_ / "marglets";
    // The server's own certificate authority, so that HTTPS checks stay on during the tests.
    options.ca_file = server_->ca_file().string();
    Builder builder(std::make_shared<Runtime>(2));
    builder.plugin(updater_plugin(std::move(options)));
    AppConfig config = plugin_test_config();
    // The version every manifest is compared with. It matches the marker that SetUp writes.
    config.version = "1.27.1";
    config.grant = page_grant();
    config.plugins["updater"] =
        settings.value_or(Json{{"endpoints", {server_->url("/feed/{{target}}-{{arch}}/latest.json?token=SECRET")}},
                               {"pubkey", key_.public_key_setting()}});
    app_ = builder.build_headless(std::move(config));
    // A failed ASSERT returns from start() only; the calling test goes on.
    ASSERT_EQ(app_->run({}), 0);
  }

  void serve_manifest(const std::string& version, const std::string& signature) {
    const Json manifest{{"version", version},
                        {"notes", "Faster."},
                        {"pub_date", "2026-12-01T10:00:00Z"},
                        {"url", server_->url(kArchivePath)},
                        {"signature", signature}};
    // Replaces whatever the feed served before, so a test can serve several manifests in turn to
    // one running app.
    server_->set_route(kFeedPath, {.body = manifest.dump()});
  }

  // Serves a release signed as asked and answers the offer's rid.
  std::uint32_t offer(const std::string& archive, const std::string& signature) {
    // 1.28.0 is above the running 1.27.1, so the check must make an offer whatever the signature
    // is: that is judged at download.
    serve_manifest("1.28.0", signature);
    server_->set_route(kArchivePath, {.body = archive});
    const auto [ok, answer] = check();
    EXPECT_TRUE(ok) << answer;
    EXPECT_EQ(answer.value("available", false), true) << answer;
    // The rid ties later download and install calls to this offer. The EXPECTs above don't stop
    // the test, so a missing rid comes back as 0.
    return answer.value("rid", 0u);
  }

  // The pair holds success and the answer; on failure the answer is the error text.
  std::pair<bool, Json> check() { return app_->invoke("plugin:updater|check", Json::object()); }
  std::pair<bool, Json> call(const char* command, std::uint32_t rid) {
    return app_->invoke(fmt::format("plugin:updater|{}", command), Json{{"rid", rid}});
  }

  // The installed folder as before, nothing beside it, nothing left in the temporary folder.
  void expect_unchanged() {
    EXPECT_EQ(snapshot(install_), before_);
    // A staging folder or a set-aside old copy beside "app" would appear here as an extra name.
    EXPECT_EQ(names_in(root_.path()), (std::vector<std::string>{"app", "pki", "tmp"}));
    // Holds only when no verified download is waiting, since such a download stays in the
    // temporary folder until it is installed.
    EXPECT_TRUE(names_in(tmp_).empty());
  }

  // Members are destroyed in reverse order: the app goes first, while its server, TMPDIR setting
  // and folders still exist. Keep app_ last and root_ first.
  TempDir root_{"marglets-updater"};
  fs::path tmp_;
  std::unique_ptr<ScopedEnv> tmp_env_;
  std::unique_ptr<HttpsServer> server_;
  fs::path install_;
  std::map<std::string, std::string> before_;
  TestKey key_;
  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(Updater, ABuildWithoutFeedOrKeyContactsNothing) {
  const Json feed = Json::array({server_->url("/feed/{{target}}-{{arch}}/latest.json?token=SECRET")});
  // Three ways to be unconfigured: no endpoint, a key of blanks only, and no settings at all. Each
  // is a successful answer, not an error.
  for (const Json& settings : {Json{{"endpoints", Json::array()}, {"pubkey", key_.public_key_setting()}},
                               Json{{"endpoints", feed}, {"pubkey", "  "}}, Json::object()}) {
    start({}, settings);
    EXPECT_EQ(check(), (std::pair<bool, Json>{true, Json{{"configured", false}}})) << settings;
  }
  // The server outlives all three apps, so one look at its record covers every round.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Updater, OffersOnlyANewerVersionBySemanticVersionPrecedence) {
  start();
  // Compared with 1.27.1: 1.9.0 is older because 9 < 27 as numbers, though it sorts later as text.
  // 1.27.1-rc.1 comes before its release, 1.27.2-beta.1 is newer through its patch number, and
  // +build.7 doesn't count, leaving an equal version. A leading "v" is accepted.
  const std::pair<const char*, bool> cases[] = {
      {"1.9.0", false}, {"1.27.1", false},       {"1.27.1-rc.1", false},    {"v1.27.0", false},
      {"1.28.0", true}, {"1.27.2-beta.1", true}, {"1.27.1+build.7", false}, {"2.0.0", true},
  };
  for (const auto& [version, newer] : cases) {
    // The signature covers "x" and no archive is served, which a check doesn't notice because it
    // fetches only the manifest.
    serve_manifest(version, key_.sign("x"));
    const auto [ok, answer] = check();
    ASSERT_TRUE(ok) << version << ": " << answer;
    // The default is the opposite of the expected value, so a missing field fails in both
    // directions.
    EXPECT_EQ(answer.value("available", !newer), newer) << version;
    if (newer) {
      EXPECT_EQ(answer["currentVersion"], "1.27.1");
      EXPECT_EQ(answer["version"], std::string(version));
      EXPECT_EQ(answer["date"], "2026-12-01T10:00:00Z");
      EXPECT_EQ(answer["body"], "Faster.");
    }
  }
  serve_manifest("banana", key_.sign("x"));
  EXPECT_EQ(check(),
            (std::pair<bool, Json>{
                false, "Could not read the update manifest: the manifest's version is not a semantic version"}));
}

TEST_F(Updater, ManifestFailuresEndAndNeverShowTheAddress) {
  UpdaterOptions options;
  // The last value caps the body at 4096 bytes. The times are short so that the stalled feed ends
  // within the 8 seconds allowed below.
  options.manifest_limits = {std::chrono::seconds(5), std::chrono::seconds(2), std::chrono::seconds(2), 4096};
  start(options);
  const auto expect_failure = [&](const std::string& text) {
    const auto started = Clock::now();
    const auto [ok, answer] = check();
    EXPECT_FALSE(ok);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
    const std::string message = answer.is_string() ? answer.get<std::string>() : answer.dump();
    EXPECT_TRUE(message.starts_with("Could not read the update manifest: ")) << message;
    EXPECT_NE(message.find(text), std::string::npos) << message;
    // The feed's query and the redirect target both contain SECRET, so a message that quotes
    // either address fails here.
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
    EXPECT_EQ(message.find("127.0.0.1"), std::string::npos) << message;
  };
  expect_failure("HTTP 404 Not Found");  // no route yet
  server_->set_route(kFeedPath, {.body = "not json"});
  expect_failure("the manifest is not a JSON object");
  // 5000 blanks exceed the 4096 limit and are not JSON either; the expected text shows that the
  // size is what gets reported.
  server_->set_route(kFeedPath, {.body = std::string(5000, ' ')});
  expect_failure("larger than 4096 bytes");
  // The redirect is followed only as far as its protocol: plain http is refused before connecting,
  // so nothing has to listen on port 9. The expected text is libcurl's wording.
  server_->set_route(kFeedPath, {.status = 302, .location = "http://127.0.0.1:9/latest.json?token=SECRET"});
  expect_failure("Protocol \"http\" not supported");
  // A feed that stops sending holds no check for longer than its time limit.
  server_->set_route(
      kFeedPath,
      {.body = std::string(200, ' '), .cut_after = 10, .after_cut = HttpsRoute::AfterCut::PauseUntilReleased});
  // Ten of the 200 bytes arrive and the connection then stays open, so only the time limit can end
  // this check.
  expect_failure("timed out");
  // A newer version and a well-formed signature leave the http address as the only reason to fail,
  // and it is caught at the check, before any download.
  const Json plain{{"version", "1.28.0"}, {"url", "http://127.0.0.1/u.tar.gz"}, {"signature", key_.sign("x")}};
  server_->set_route(kFeedPath, {.body = plain.dump()});
  expect_failure("the update address is not https");
}

TEST_F(Updater, AcceptsOnlyArchivesSignedByTheConfiguredKey) {
  start();
  const std::string archive = release_archive("new program");
  const TestKey other;
  std::string flipped_archive = archive;
  // Changes one bit and keeps the length, so only the signature can reveal it.
  flipped_archive[flipped_archive.size() / 2] ^= 0x01;
  auto flipped_signature = key_.parts(archive, true);
  flipped_signature.signature[10] ^= 0x01;
  // The signature over the archive still matches here; the case is refused only because the
  // trusted comment is verified as well.
  auto altered_comment = key_.parts(archive, true);
  altered_comment.trusted_comment += " (edited)";
  auto unknown_algorithm = key_.parts(archive, true);
  unknown_algorithm.algorithm = "EX";
  // Signed over the archive itself but labelled as signed over its hash. The label selects the
  // method, so the two must not be interchangeable.
  auto legacy_named_prehashed = key_.parts(archive, false);
  legacy_named_prehashed.algorithm = "ED";
  struct Case {
    const char* what;
    std::string served;
    std::string signature;
    bool valid;
  };
  const Case cases[] = {
      {"legacy", archive, key_.sign(archive, false), true},
      {"prehashed", archive, key_.sign(archive, true), true},
      {"flipped archive byte", flipped_archive, key_.sign(archive), false},
      {"flipped signature byte", archive, key_.file_of(flipped_signature), false},
      {"altered trusted comment", archive, key_.file_of(altered_comment), false},
      {"another key", archive, other.sign(archive), false},
      {"unknown algorithm", archive, key_.file_of(unknown_algorithm), false},
      {"legacy signature called prehashed", archive, key_.file_of(legacy_named_prehashed), false},
      {"bad Base64", archive, "bm90IGEgc2lnbmF0dXJl!!", false},
  };
  // Each accepted download adds one file and a refused one must add none: the count goes 1, 2 and
  // then stays at 2 through the seven bad cases.
  std::size_t kept = 0;
  for (const auto& c : cases) {
    const auto rid = offer(c.served, c.signature);
    if (c.valid) {
      EXPECT_EQ(call("download", rid), (std::pair<bool, Json>{true, nullptr})) << c.what;
      ++kept;  // the verified download stays for the install
    } else {
      EXPECT_EQ(call("download", rid), (std::pair<bool, Json>{false, kBadSignature})) << c.what;
    }
    EXPECT_EQ(names_in(tmp_).size(), kept) << c.what;
  }
  EXPECT_EQ(snapshot(install_), before_);
}

TEST_F(Updater, InstallsAVerifiedReleaseInOneExchange) {
  start();
  // Each entry gives a name, a tar type ('0' file, '5' folder, '2' symbolic link), then content,
  // link target and mode. The last name starts with "./" and must land in the same resources
  // folder.
  const std::string archive = release_archive("new program", {{"resources/", '5'},
                                                              {"resources/bin/tool", '0', "new tool", "", 0755},
                                                              {"resources/bin/same-tool", '2', "", "tool"},
                                                              {"./resources/notes.txt", '0', "hello"}});
  const auto rid = offer(archive, key_.sign(archive));
  // A second download of the same offer fetches nothing more.
  ASSERT_EQ(call("download", rid), (std::pair<bool, Json>{true, nullptr}));
  ASSERT_EQ(call("download", rid), (std::pair<bool, Json>{true, nullptr}));
  const auto requests = server_->requests();
  // One archive request for two download calls: the second is answered from the verified file
  // already kept.
  EXPECT_EQ(std::ranges::count_if(requests, [](const auto& r) { return r.path == kArchivePath; }), 1);
  ASSERT_EQ(call("install", rid), (std::pair<bool, Json>{true, nullptr}));

  EXPECT_EQ(read_all(install_ / "marglets"), "new program");
  EXPECT_EQ(fs::status(install_ / "marglets").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // Read through the link, so this shows both that the link was kept and that it leads to the new
  // tool.
  EXPECT_EQ(read_all(install_ / "resources" / "bin" / "same-tool"), "new tool");
  EXPECT_EQ(read_all(install_ / "resources" / "notes.txt"), "hello");
  // The marker comes from the new release, which keeps the folder replaceable by the next update.
  EXPECT_EQ(read_all(install_ / kMarker), "Marglets 1.28.0\n");
  EXPECT_EQ(names_in(root_.path()), (std::vector<std::string>{"app", "pki", "tmp"}));  // the old folder is gone
  EXPECT_TRUE(names_in(tmp_).empty());
  // Installing uses up the download, so the same rid can't be installed twice.
  EXPECT_EQ(call("install", rid), (std::pair<bool, Json>{false,
                                                         "Could not install the update: no verified download is "
                                                         "ready"}));
}

TEST_F(Updater, RefusedArchivesChangeNothing) {
  start();
  const std::string good = release_archive("new program");
  // The error is a fragment searched for in the message, which ties each refusal to its own rule
  // instead of to any failure.
  const struct {
    const char* what;
    std::string archive;
    const char* error;
  } cases[] = {
      {"a name with ..", release_archive("p", {{"../escaped", '0', "x"}}), "leaves the folder"},
      {"an absolute name", release_archive("p", {{(root_.path() / "absolute").string(), '0', "x"}}), "absolute name"},
      {"an outward link", release_archive("p", {{"resources/out", '2', "", "../../outside"}}), "links outside"},
      {"an absolute link", release_archive("p", {{"etc", '2', "", "/etc"}}), "links outside"},
      // Each link points inside by its text; "s" makes "y" lead to the folder's parent.
      {"a link through an earlier link", release_archive("p", {{"s", '2', "", "."}, {"y", '2', "", "s/.."}}),
       "links outside"},
      {"a link turned outward by a later one", release_archive("p", {{"y", '2', "", "s/.."}, {"s", '2', "", "."}}),
       "links outside"},
      {"a file through an inward link", release_archive("p", {{"res", '2', "", "resources"}, {"res/x", '0', "x"}}),
       "passes through a link"},
      {"a device", release_archive("p", {{"dev-null", '3'}}), "is a device or a pipe"},
      {"a pipe", release_archive("p", {{"fifo", '6'}}), "is a device or a pipe"},
      {"a hard link", release_archive("p", {{"copy", '1', "", "marglets"}}), "is a hard link"},
      {"a duplicate", release_archive("p", {{"marglets", '0', "second"}}), "appears twice"},
      {"truncated", good.substr(0, good.size() / 2), "truncated"},
      {"no marglets", gzip(tar_of({{kMarker, '0', "Marglets 1.28.0\n"}})), "holds no marglets program"},
      {"no marker", gzip(tar_of({{"marglets", '0', "p", "", 0755}})), "not a release archive"},
  };
  for (const auto& c : cases) {
    // Every archive, even the truncated one, is signed correctly, so it passes verification and
    // the refusal has to come from unpacking.
    const auto rid = offer(c.archive, key_.sign(c.archive));
    const auto [ok, answer] = call("download_and_install", rid);
    EXPECT_FALSE(ok) << c.what;
    const std::string message = answer.is_string() ? answer.get<std::string>() : answer.dump();
    EXPECT_TRUE(message.starts_with("Could not install the update: ")) << c.what << ": " << message;
    EXPECT_NE(message.find(c.error), std::string::npos) << c.what << ": " << message;
    // Run after each case, so leftovers are blamed on the archive that made them. It also shows
    // that a refused install discards its verified download.
    expect_unchanged();
  }
  // The two places outside the installed folder that the first two cases aim at; "../escaped"
  // lands here when unpacked in a folder directly under the root.
  EXPECT_FALSE(fs::exists(root_.path() / "absolute"));
  EXPECT_FALSE(fs::exists(root_.path() / "escaped"));
}

TEST_F(Updater, NeverReplacesAFolderWithoutTheInstalledCopyMarker) {
  fs::remove(install_ / kMarker);
  // SetUp's snapshot still includes the marker, so it has to be taken again for
  // expect_unchanged().
  before_ = snapshot(install_);
  start();
  const std::string archive = release_archive("new program");
  // The missing marker doesn't prevent the offer; only the install is refused.
  const auto rid = offer(archive, key_.sign(archive));
  const auto [ok, answer] = call("download_and_install", rid);
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer,
            "Could not install the update: this copy of Marglets was not installed from a release archive, "
            "so it is not replaced");
  expect_unchanged();
}

TEST_F(Updater, AStalledDownloadEndsAndLeavesNothing) {
  UpdaterOptions options;
  // The 1 GiB size cap is far above this archive, so a time or speed limit has to end the
  // download.
  options.download_limits = {std::chrono::seconds(5), std::chrono::milliseconds(0), std::chrono::seconds(1), 1 << 30};
  start(options);
  const std::string archive = release_archive("new program");
  // offer() serves the complete archive, so the stalling route must be set after it or it would be
  // overwritten.
  const auto rid = offer(archive, key_.sign(archive));
  server_->set_route(
      kArchivePath,
      {.body = archive, .cut_after = archive.size() / 2, .after_cut = HttpsRoute::AfterCut::PauseUntilReleased});
  const auto started = Clock::now();
  const auto [ok, answer] = call("download", rid);
  EXPECT_FALSE(ok);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));  // libcurl judges the speed over a few seconds
  EXPECT_TRUE(answer.get<std::string>().starts_with("Could not download the update: ")) << answer;
  EXPECT_EQ(answer.get<std::string>().find("TOKEN"), std::string::npos);
  // The half that did arrive must be deleted too, since the temporary folder has to be empty.
  expect_unchanged();
}

}  // namespace
}  // namespace marglets::shell
