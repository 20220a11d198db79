/*
 * Checks how an audio address and an optional Range value become a response. The helpers for
 * ranges, content types and error answers are tested alone, by table. Whole requests then run
 * against a data folder made anew for each test, holding one 1000-byte take with a known byte
 * pattern, so that status, headers and body can be compared exactly. Most requests hand that
 * folder straight to serve_audio_request_in; the last test reaches it through an app handle and
 * expects the same answer.
 */
#include "audio_protocol/audio_protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/paths.h"
#include "support/module_app.h"
#include "support/temp_dir.h"

namespace marglets::audio_protocol {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_all;

constexpr const char* kId = "3f2b8c1e-9d4a-4e6b-8a7c-1d2e3f4a5b6c";
constexpr const char* kOtherId = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";

// Both ends of a ByteRange are inclusive, so 100-199 is 100 bytes. A suffix counts back from the
// end: -500 of 1000 gives 1000 - 500 = 500 up to 999, and a suffix longer than the file gives all
// of it. An end past the file is clipped, but a start at or past its size gives no range. Only the
// first range of a list is read.
TEST(ParseRangeHeader, ServesTheFirstSatisfiableRangeClippedToTheFile) {
  struct Case {
    const char* value;
    std::uint64_t size;
    std::optional<ByteRange> range;
  };
  const Case cases[] = {
      {"bytes=100-199", 1000, ByteRange{100, 199}},
      {"bytes=100-99999999", 1000, ByteRange{100, 999}},
      {"bytes=0-", 20'000'000, ByteRange{0, 8'388'607}},  // open-ended: at most 8 MiB
      {"bytes=19999990-", 20'000'000, ByteRange{19'999'990, 19'999'999}},
      {"bytes=999-", 1000, ByteRange{999, 999}},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=-500", 1000, ByteRange{500, 999}},
      {"bytes=-5000", 1000, ByteRange{0, 999}},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=0-99,200-299", 1000, ByteRange{0, 99}},
      {"  bytes= 5-9 ,x", 1000, ByteRange{5, 9}},
      {"bytes=+5-+9", 1000, ByteRange{5, 9}},
      {"bytes=5-4", 1000, std::nullopt},
      {"bytes=+-9", 1000, std::nullopt},
      {"bytes=--5", 1000, std::nullopt},
      {"bytes=18446744073709551616-", 1000, std::nullopt},  // past 64 bits
      {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
      {"items=0-99", 1000, std::nullopt},
      {"Bytes=0-99", 1000, std::nullopt},
      {"bytes=a-b", 1000, std::nullopt},
      {"bytes=5", 1000, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-1", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_range_header(c.value, c.size), c.range) << c.value << " / " << c.size;
}

TEST(ContentType, FollowsTheExtensionInAnyCase) {
  // Only the last extension counts, and a name that is just ".wav" has none. Whatever is not
  // recognised falls back to the general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"a.wav", "audio/wav"},
      {"TAKE.MP3", "audio/mpeg"},
      {"a.m4a", "audio/mp4"},
      {"a.aac", "audio/aac"},
      {"a.Ogg", "audio/ogg"},
      {"a.flac", "audio/flac"},
      {"a.webm", "audio/webm"},
      {"noext", "application/octet-stream"},
      {".wav", "application/octet-stream"},
      {"a.wav.txt", "application/octet-stream"},
      {"a.\xffwav", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

TEST(AudioErrorResponse, IsPlainTextWithTheReasonPhrase) {
  // The first pair spells out its type so that the braced ones after it can take it. 299 stands
  // for a status without a phrase of its own, which gets "Error".
  for (const auto& [status, body] :
       {std::pair{403, "Forbidden"}, {404, "Not Found"}, {500, "Internal Server Error"}, {299, "Error"}}) {
    const auto res = audio_error_response(status);
    EXPECT_EQ(res.status, status);
    EXPECT_EQ(res.headers, (shell::Headers{{"Content-Type", "text/plain"}}));
    EXPECT_EQ(res.body, body);
  }
}

class ServeAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(entry());
    // The pattern repeats only after 251 bytes, so a slice that starts a few bytes off does not
    // match. Byte 100, for example, is 700 % 251 = 198.
    for (int i = 0; i < 1000; ++i) wav_ += static_cast<char>(i * 7 % 251);
    write_all(entry() / "take.wav", wav_);
  }
  fs::path entry(const char* id = kId) const { return data_.path() / "entries" / id; }
  static std::string address(const std::string& rest) { return "marglets-audio://audio/" + rest; }
  shell::UriResponse get(const std::string& uri, std::optional<std::string> range = std::nullopt) const {
    // The header name is in lower case here and "Range" in the last test, so the lookup has to
    // ignore case. The path stays "/" because the URI alone decides what is served.
    shell::UriRequest req{"GET", uri, "/", {}};
    if (range) req.headers.emplace_back("range", *range);
    return serve_audio_request_in(data_.path(), req);
  }
  // The name goes into the address unescaped, so a name with a space has to be written out with
  // %20 by the test instead.
  std::string take(const char* name = "take.wav") const { return address(std::string("entries/") + kId + "/" + name); }

  TempDir data_;
  std::string wav_;
};

TEST_F(ServeAudio, WholeFileWithoutARange) {
  const auto res = get(take());
  EXPECT_EQ(res.status, 200);
  // Headers are compared in order and in full, so an added or moved header fails this. A whole
  // file carries no Content-Range.
  EXPECT_EQ(res.headers,
            (shell::Headers{{"Content-Type", "audio/wav"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "1000"}}));
  EXPECT_EQ(res.body, wav_);
  // A Range value with a control byte is no range at all.
  EXPECT_EQ(get(take(), "bytes=0-1\x01").status, 200);
}

TEST_F(ServeAudio, ByteRanges) {
  struct Case {
    const char* range;
    int status;
    std::string content_range;
    std::size_t first, count;
  };
  // A Range value that parses to nothing, such as "bytes=5", is answered with 416 and not with the
  // whole file.
  const Case cases[] = {
      {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
      {"bytes=100-99999999", 206, "bytes 100-999/1000", 100, 900},
      {"bytes=-500", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=0-99,200-299", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"items=0-99", 416, "bytes */1000", 0, 0},
      {"bytes=a-b", 416, "bytes */1000", 0, 0},
      {"bytes=5", 416, "bytes */1000", 0, 0},
  };
  for (const auto& c : cases) {
    const auto res = get(take(), c.range);
    EXPECT_EQ(res.status, c.status) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(res.headers, (shell::Headers{{"Content-Type", "audio/wav"},
                                             {"Accept-Ranges", "bytes"},
                                             {"Content-Range", c.content_range},
                                             {"Content-Length", std::to_string(c.count)}}))
          << c.range;
      EXPECT_EQ(res.body, wav_.substr(c.first, c.count)) << c.range;
    } else {
      // A 416 gives the file's size after the star, with no content type and no body.
      EXPECT_EQ(res.headers, (shell::Headers{{"Content-Range", c.content_range}})) << c.range;
      EXPECT_EQ(res.body, "") << c.range;
    }
  }
  // An empty file has no byte 0, so even "bytes=0-" cannot be satisfied.
  write_all(entry() / "empty.wav", "");
  EXPECT_EQ(get(take("empty.wav"), "bytes=0-").headers, (shell::Headers{{"Content-Range", "bytes */0"}}));
}

TEST_F(ServeAudio, OpenEndedRangesComeInPiecesOfAtMostEightMebibytes) {
  const fs::path big = entry() / "big.flac";
  write_all(big, "");
  // Growing the file this way gives it its size without writing 20 MB of content.
  fs::resize_file(big, 20'000'000);
  const auto res = get(take("big.flac"), "bytes=0-");
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.headers[0].second, "audio/flac");
  EXPECT_EQ(res.headers[2], (std::pair<std::string, std::string>{"Content-Range", "bytes 0-8388607/20000000"}));
  EXPECT_EQ(res.body.size(), 8'388'608u);
  // 16777216 is twice 8 MiB, the start of the third piece. The 3222784 bytes left are under the
  // limit, so this piece runs to the end of the file.
  EXPECT_EQ(get(take("big.flac"), "bytes=16777216-").body.size(), 20'000'000u - 16'777'216u);
}

TEST_F(ServeAudio, AddressFormsThatReachTheSameTake) {
  const std::string id = kId;
  write_all(entry() / "take one.MP3", "mp3");
  // Extra leading slashes, encoded slashes and dots, a query, and a user or port around the host
  // all leave the same file addressed.
  for (const std::string& uri : {
           take(),
           address("//entries/" + id + "/take.wav"),
           address("///entries/" + id + "/take.wav"),
           address("entries%2F" + id + "%2Ftake%2Ewav"),
           take() + "?t=1",
           "marglets-audio://user@audio:1/entries/" + id + "/take.wav",
       }) {
    EXPECT_EQ(get(uri).status, 200) << uri;
  }
  const auto mp3 = get(address("entries/" + id + "/take%20one.MP3"));
  EXPECT_EQ(mp3.status, 200);
  EXPECT_EQ(mp3.headers[0].second, "audio/mpeg");
  EXPECT_EQ(mp3.body, "mp3");
}

TEST_F(ServeAudio, RefusalsAndMissingFiles) {
  const std::string id = kId;
  fs::create_directories(entry(kOtherId));
  // This file really exists, so the 403 for reaching it with ".." from the first entry is a
  // refusal and not a missing file.
  write_all(entry(kOtherId) / "x.wav", "other");
  write_all(data_.path() / "secret.wav", "secret");
  // The link sits inside the entry but its target does not, and that alone must refuse it.
  fs::create_symlink(data_.path() / "secret.wav", entry() / "out.wav");
  fs::create_directory(entry() / "folder.wav");
  // Opening a fifo for reading normally blocks until a writer comes, so a server that simply
  // opened it would hang the test here.
  ASSERT_EQ(::mkfifo((entry() / "fifo.wav").c_str(), 0600), 0);

  // 403 is for an address that is refused: a host that is not exactly "audio", a ".." step, a
  // malformed id, a name that does not decode to valid text, or a target outside the entry. 404 is
  // for an acceptable address with no regular file behind it.
  const std::pair<std::string, int> cases[] = {
      {"marglets-audio://files/entries/" + id + "/take.wav", 403},
      {"marglets-audio:///entries/" + id + "/take.wav", 403},
      {"marglets-audio://Audio/entries/" + id + "/take.wav", 403},
      {address("entries/" + id + "/../" + kOtherId + "/x.wav"), 403},
      {address("entries/" + id + "%2F..%2F" + kOtherId + "%2Fx.wav"), 403},
      {address("entries/not-an-id/take.wav"), 403},
      {address("entries/" + id + "/%FF.wav"), 403},
      {address("entries/" + id + "/out.wav"), 403},
      {address("secret.wav"), 403},
      {address(""), 403},
      {"marglets-audio://audio", 403},
      {address("entries/" + id + "/gone.wav"), 404},
      {address("entries/" + id + "/folder.wav"), 404},
      {address("entries/" + id + "/fifo.wav"), 404},
  };
  for (const auto& [uri, status] : cases) {
    // Each request asks for a range, so this also shows that a refusal comes before any 206 or 416
    // and carries no Content-Range.
    const auto res = get(uri, "bytes=0-");
    EXPECT_EQ(res.status, status) << uri;
    EXPECT_EQ(res.headers, (shell::Headers{{"Content-Type", "text/plain"}})) << uri;
    EXPECT_EQ(res.body, status == 403 ? "Forbidden" : "Not Found") << uri;
  }
}

TEST_F(ServeAudio, TheAppHandleAndTheLoopbackFormServeAlike) {
  // The variable points the app's data folder at the fixture's, so both ways of serving read the
  // same take.
  ScopedEnv env(core::kUserDataDirEnv, data_.path().c_str());
  auto app = testing::make_module_app({});
  // The loopback listener hands over the same URI with its own path; only the URI counts.
  const shell::UriRequest req{"GET", take(), std::string("/entries/") + kId + "/take.wav", {{"Range", "bytes=10-19"}}};
  const auto res = serve_audio_request(app->handle(), req);
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.body, wav_.substr(10, 10));
  EXPECT_EQ(res.headers, get(take(), "bytes=10-19").headers);
}

}  // namespace
}  // namespace marglets::audio_protocol
