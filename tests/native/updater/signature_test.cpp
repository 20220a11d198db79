// The signature format against its reference tool (minisign), the project's release packer, and the
// version precedence the feed is read with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json.h"
#include "release_fixture.h"
#include "shell/plugins/updater/minisign.h"
#include "shell/plugins/updater/version.h"

namespace marglets::shell::updater {
namespace {

namespace fs = std::filesystem;
using namespace marglets::testing;

// Takes the three files as plain text and wraps the key and signature in Base64 once more, the
// form the updater's parsers expect. False can also mean that one of them did not parse, so a test
// that expects false should show elsewhere that parsing works.
bool verifies(const std::string& pub_file, const std::string& sig_file, const std::string& data) {
  const auto key = parse_public_key(base64(pub_file));
  const auto sig = parse_signature(base64(sig_file));
  if (!key || !sig) return false;
  // A legacy signature covers the data itself, while the other form covers its BLAKE2b hash.
  // Handing the wrong one to verify_signature would make a good signature fail.
  if (sig->algorithm == SignatureAlgorithm::Legacy) {
    return verify_signature(*key, *sig, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  }
  std::array<std::uint8_t, kPrehashBytes> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  return verify_signature(*key, *sig, hash);
}

// Makes a new key pair with the real minisign for each test. -W leaves the secret key without a
// password, so no command stops to ask for one. A failed assertion in SetUp keeps the test body
// from running.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    // When the program is missing, the shell itself exits with a non-zero status, so this also
    // catches a minisign that is not installed.
    ASSERT_EQ(run("minisign -v >/dev/null"), 0) << "minisign is not installed (scripts/install-deps)";
    ASSERT_EQ(run(fmt::format("minisign -G -W -p {} -s {} >/dev/null", quoted(pub_), quoted(sec_))), 0);
  }
  TempDir dir_{"marglets-minisign"};
  fs::path pub_ = dir_.path() / "release.pub";
  fs::path sec_ = dir_.path() / "release.key";
};

TEST_F(Minisign, BothFormsOfTheReferenceToolVerify) {
  const fs::path file = dir_.path() / "update.tar.gz";
  write_all(file, release_archive("new program"));
  // The empty form leaves minisign at its default, which prehashes; "-l" asks for the legacy one.
  // The form is also part of the file name, giving update.minisig and update-l.minisig, so the
  // second round does not overwrite the first.
  for (const char* form : {"", "-l"}) {
    const fs::path sig = dir_.path() / (std::string("update") + form + ".minisig");
    ASSERT_EQ(run(fmt::format("minisign -S {} -s {} -m {} -x {} -t 'release 1.28.0' >/dev/null", form, quoted(sec_),
                              quoted(file), quoted(sig))),
              0);
    const auto parsed = parse_signature(base64(read_all(sig)));
    ASSERT_TRUE(parsed) << form;
    // *form is the terminating zero for the empty string, hence false, and '-' for "-l", hence
    // true.
    EXPECT_EQ(parsed->algorithm, *form ? SignatureAlgorithm::Legacy : SignatureAlgorithm::Prehashed);
    EXPECT_EQ(parsed->trusted_comment, "release 1.28.0");
    EXPECT_TRUE(verifies(read_all(pub_), read_all(sig), read_all(file))) << form;
    // The counterpart to the line above: one added byte must break the signature, or a verifier
    // that accepts everything would pass.
    EXPECT_FALSE(verifies(read_all(pub_), read_all(sig), read_all(file) + "x")) << form;
  }
}

// Closes the circle: what the packer signs must satisfy both minisign and the updater's own code,
// and the manifest must describe that same archive. The signature and latest.json are looked for
// beside the archive.
TEST_F(Minisign, TheProjectsPackerMakesWhatTheReferenceToolAccepts) {
  const fs::path release = dir_.path() / "release";
  fs::create_directories(release / "resources" / "bin");
  write_all(release / "marglets", "new program");
  ::chmod((release / "marglets").c_str(), 0755);
  write_all(release / "resources" / "bin" / "tool", "tool");
  const fs::path archive = dir_.path() / "marglets.tar.gz";
  ASSERT_EQ(run(fmt::format("{}/scripts/pack-release --folder {} --version 1.28.0 --secret-key {} --out {} "
                            "--url https://updates.example/marglets.tar.gz >/dev/null",
                            MARGLETS_SOURCE_DIR, quoted(release), quoted(sec_), quoted(archive))),
            0);
  const fs::path sig = dir_.path() / "marglets.tar.gz.sig";
  EXPECT_EQ(run(fmt::format("minisign -V -q -p {} -m {} -x {}", quoted(pub_), quoted(archive), quoted(sig))), 0);
  // With -H minisign accepts only a prehashed signature, so this fails if the packer falls back to
  // the legacy form.
  EXPECT_EQ(run(fmt::format("minisign -V -q -H -p {} -m {} -x {}", quoted(pub_), quoted(archive), quoted(sig))), 0);
  EXPECT_TRUE(verifies(read_all(pub_), read_all(sig), read_all(archive)));

  const Json manifest = Json::parse(read_all(dir_.path() / "latest.json"));
  EXPECT_EQ(manifest["version"], "1.28.0");
  EXPECT_EQ(manifest["url"], "https://updates.example/marglets.tar.gz");
  // The manifest holds the whole signature file in Base64, comments included, which is the form
  // parse_signature takes.
  EXPECT_EQ(manifest["signature"], base64(read_all(sig)));
  // The archive carries the installed-copy marker beside the folder's files.
  EXPECT_EQ(run(fmt::format("tar -tzf {} | sort | tr '\\n' ' ' | grep -qx '.marglets-install marglets resources/ "
                            "resources/bin/ resources/bin/tool '",
                            quoted(archive))),
            0);
}

// Good input is parsed first, so the refusals below cannot come from parsers that reject
// everything.
TEST(SignatureFormat, RefusesWhatIsNotAMinisignFile) {
  const TestKey key;
  EXPECT_TRUE(parse_public_key(key.public_key_setting()));
  EXPECT_TRUE(parse_signature(key.sign("data")));
  // Among these are text outside the Base64 alphabet, a file whose first line is not the expected
  // comment, and one that ends after its comment. Both parsers must answer with their one fixed
  // message, whatever the cause.
  const std::string broken[] = {"", "%%%", base64("no comment line\nRWQ=\n"), base64("untrusted comment: x\n")};
  for (const auto& text : broken) {
    EXPECT_EQ(parse_public_key(text).error(), "The update public key of this build is not valid.") << text;
    EXPECT_EQ(parse_signature(text).error(), "The update signature is not valid.") << text;
  }
}

TEST(VersionPrecedence, FollowsSemanticVersioning) {
  // Each ranks below the next.
  const char* ordered[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",  "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.2.0",         "1.10.0",           "1.27.1-rc.1", "1.27.1",       "1.27.2-beta.1", "1.28.0",
      "2.0.0"};
  // Comparing neighbours in both directions also catches a comparison that is not symmetric. The
  // list includes the classic traps: 1.2.0 ranks below 1.10.0 and beta.2 below beta.11 because
  // numbers compare by value, alpha.1 ranks below alpha.beta because numeric parts come before
  // words, and 1.0.0-rc.1 ranks below 1.0.0.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(compare_versions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata after the plus has no rank and a leading "v" is accepted, so these two count as
  // equal.
  EXPECT_EQ(compare_versions(*parse_version("1.27.1+build.5"), *parse_version("v1.27.1")), 0);
  for (const char* bad :
       {"banana", "1.27", "1.27.1.0", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b", " 1.2.3"}) {
    // Parsing is strict: exactly three numbers, no leading zeros there or in a numeric pre-release
    // part, no empty part after a hyphen, plus or dot, and no space in front.
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace marglets::shell::updater
