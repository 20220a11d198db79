/*
 * Pins down the path rules of the files code: which entry ids and filenames are accepted, how dots
 * are folded as text, and when a path counts as inside a folder or as a temporary file with a
 * given prefix. The string checks run on literals, while the others build real folders, files and
 * symbolic links in a TempDir, because their answers depend on what is on disk. Where a refusal
 * carries an error, its full text is compared, so rewording a message breaks these tests. Expected
 * paths start from the canonical folder, since the temporary folder may itself be reached through
 * a link.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/files.h"
#include "support/temp_dir.h"

namespace marglets::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_all;

// The first digit of the third group is the version (4 here) and the first of the fourth is the
// variant (8 here). Most ids in the two tests below are this one with a single property changed.
constexpr const char* kId = "3f2b8c1e-9d4a-4e6b-8a7c-1d2e3f4a5b6c";
constexpr const char* kOtherId = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";

TEST(ValidateEntryId, AcceptsUuidsOfVersionsOneToFiveInEitherCase) {
  // In order: version 4, the same in capitals, version 1 and version 5. The last also mixes a
  // capital B as its variant into lower-case text.
  for (const char* id : {kId, "3F2B8C1E-9D4A-4E6B-8A7C-1D2E3F4A5B6C", "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                         "3f2b8c1e-9d4a-5e6b-Bf7c-1d2e3f4a5b6c"}) {
    EXPECT_TRUE(validate_entry_id(id)) << id;
  }
}

TEST(ValidateEntryId, RefusesMalformedIdsNamingThem) {
  // The two ids with a moved hyphen still have 36 bytes and four hyphens, so counting alone would
  // accept them; the positions must be checked.
  for (const char* id : {
           "3f2b8c1e-9d4a-4e6b-8a7c-1d2e3f4a5b6",    // 35 bytes
           "3f2b8c1e-9d4a-4e6b-8a7c-1d2e3f4a5b6c0",  // 37 bytes
           "3f2b8c1e9-d4a-4e6b-8a7c-1d2e3f4a5b6c",   // hyphen moved
           "3f2b8c1e-9d4a-4e6b-8a7c1-d2e3f4a5b6c",
           "3f2b8c1e-9d4a-4e6b-8a7c-1d2e3f4a5b6g",  // not hexadecimal
           "3f2b8c1e-9d4a-0e6b-8a7c-1d2e3f4a5b6c",  // version 0
           "3f2b8c1e-9d4a-6e6b-8a7c-1d2e3f4a5b6c",  // version 6
           "3f2b8c1e-9d4a-4e6b-ca7c-1d2e3f4a5b6c",  // variant c
           "",
       }) {
    auto r = validate_entry_id(id);
    // Stops at an id that was wrongly accepted, because the next line reads an error that only a
    // refusal has.
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), std::string("Invalid entry ID: ") + id);
  }
}

TEST(ValidateFilename, RefusesOnlyEmptyDotsAndSeparators) {
  // Three dots form an ordinary name, as only exactly one or two are special. Spaces, brackets,
  // capitals and an empty stem pass as well.
  for (const char* name : {"a.wav", "...", ".wav", "take one (2).WAV", "x"})
    EXPECT_TRUE(validate_filename(name)) << name;
  // The last name gets its length of 3 explicitly, since a plain literal would end at the NUL and
  // arrive as the valid name "a". Backslashes are refused like slashes.
  const std::string bad[] = {"", ".", "..", "a/b.wav", "/", "a\\b.wav", "\\", std::string("a\0b", 3)};
  for (const auto& name : bad) {
    auto r = validate_filename(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Invalid filename: " + name);
  }
}

TEST(NormalizePathLexically, AppliesDotsWithoutLeavingTheRoot) {
  // In "a/../../b" the first ".." removes a and the second has nothing left to remove, so it is
  // dropped and b remains; std::filesystem's lexically_normal would keep "../b". A trailing slash
  // is dropped too.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b/../c", "/a/c"}, {"/../a", "/a"}, {"/a/b/", "/a/b"}, {"a/../../b", "b"}, {"./a//b", "a/b"}, {"/", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path_lexically(in), fs::path(out)) << in;
}

TEST(PathWithin, ComparesByComponentAndResolvesLinks) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "in");
  fs::create_directories(dir.path() / "rootx");
  write_all(dir.path() / "secret", "s");
  // By its text this link lies inside root, but its target is a sibling of root.
  fs::create_symlink(dir.path() / "secret", root / "in" / "link");

  // The folder counts as within itself, and the answer is the canonical path, not the text that
  // was passed in.
  EXPECT_EQ(path_within(root, root), fs::canonical(root));
  // The last name need not exist: the folder before it is resolved on disk and the name is then
  // appended.
  EXPECT_EQ(path_within(root, root / "in" / ".." / "in" / "missing.wav"), fs::canonical(root) / "in" / "missing.wav");
  EXPECT_FALSE(path_within(root, dir.path() / "rootx" / "a.wav"));  // a text prefix is not a folder prefix
  EXPECT_FALSE(path_within(root, root / ".." / "secret"));
  EXPECT_FALSE(path_within(root, root / "in" / "link"));
  // Nothing exists: a missing name resolves in the folder that holds it.
  EXPECT_FALSE(path_within("/a/b", "/a/bc"));
  EXPECT_EQ(path_within("/a/b", "/a/b/d"), fs::path("/a/b/d"));
}

TEST(PathWithin, ResolvesOrRefusesNeverFallingBackToTheText) {
  TempDir dir;
  TempDir elsewhere;
  const fs::path root = fs::canonical(dir.path());
  write_all(elsewhere.path() / "secret", "s");
  write_all(root / "file", "f");
  fs::create_directories(root / "linked");
  fs::create_symlink(elsewhere.path() / "secret", root / "linked" / "out");
  fs::create_symlink(elsewhere.path() / "gone", root / "dangling");
  // A link to a whole folder, so names below it look local but live in the other temporary folder.
  fs::create_directory_symlink(elsewhere.path(), root / "dir-link");

  // Folded as text, these would all land under root. "missing/../linked/out" becomes "linked/out",
  // for instance, yet it must be refused because "missing" cannot be walked through.
  for (const fs::path& path : {
           root / "missing" / ".." / "linked" / "out",  // ".." after a folder that is not there
           root / "missing" / ".." / "file",
           root / "file" / ".",  // through a file
           root / "file" / "x",
           root / "dangling",  // a link that leads nowhere, even as a new name
           root / "dangling" / "x",
           root / "dir-link" / "secret" / ".",
       }) {
    EXPECT_FALSE(path_within(root, path)) << path;
  }
  // The counterpart to "missing/..": linked is a real folder, so ".." steps back from it to root
  // and the new name is accepted there.
  EXPECT_EQ(path_within(root, root / "linked" / ".." / "new"), root / "new");
}

// Gives each test a fresh data folder holding entries/<kId>/a.wav, so a test may add links or move
// the entries folder without affecting another.
class ResolveEntryAudioPath : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(entry());
    write_all(entry() / "a.wav", "a");
  }
  // Results are compared against this canonical form, while the resolver is handed the path as
  // TempDir gives it.
  fs::path data() const { return fs::canonical(dir_.path()); }
  // Left uncanonical on purpose of the error checks, which expect the path text exactly as it was
  // passed.
  fs::path entry() const { return dir_.path() / "entries" / kId; }
  TempDir dir_;
};

TEST_F(ResolveEntryAudioPath, RelativeFormsResolveToTheSameFile) {
  const fs::path expected = data() / "entries" / kId / "a.wav";
  EXPECT_EQ(resolve_entry_audio_path_in(dir_.path(), std::string("./entries/") + kId + "/a.wav"), expected);
  EXPECT_EQ(resolve_entry_audio_path_in(dir_.path(), std::string("entries/") + kId + "/a.wav"), expected);
  // A take that does not exist yet still resolves (by its lexical form).
  EXPECT_EQ(resolve_entry_audio_path_in(dir_.path(), std::string("entries/") + kId + "/new.wav"),
            data() / "entries" / kId / "new.wav");
}

TEST_F(ResolveEntryAudioPath, RefusesMalformedRelativePathsWithTheGivenText) {
  const std::string id = kId;
  // A path shaped entries/<id>/<name>, after at most one leading "./", gets the error of its bad
  // id or name. Other shapes get the general error with the text as given, so "././entries/..."
  // fails although it would fold to a valid path.
  const std::pair<std::string, std::string> cases[] = {
      {"./entries/" + id + "/", "Invalid filename: "},
      {"entries/" + id + "/..", "Invalid filename: .."},
      {"entries/not-an-id/a.wav", "Invalid entry ID: not-an-id"},
      {"entries/" + id + "/x/a.wav", "Invalid app audio path: entries/" + id + "/x/a.wav"},
      {"audio/" + id + "/a.wav", "Invalid app audio path: audio/" + id + "/a.wav"},
      {"../entries/" + id + "/a.wav", "Invalid app audio path: ../entries/" + id + "/a.wav"},
      {"././entries/" + id + "/a.wav", "Invalid app audio path: ././entries/" + id + "/a.wav"},
      {"./", "Invalid app audio path: ./"},
      {"", "Invalid app audio path: "},
  };
  for (const auto& [path, error] : cases) {
    auto r = resolve_entry_audio_path_in(dir_.path(), path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), error);
  }
}

TEST_F(ResolveEntryAudioPath, AbsolutePathsMustStayInsideTheEntriesFolder) {
  fs::create_directories(dir_.path() / "entries" / "not-an-id");
  write_all(dir_.path() / "outside.wav", "o");
  // Shares the text prefix "entries" with the real folder, to catch a comparison by characters.
  fs::create_directories(dir_.path() / "entriesx");
  fs::create_symlink(dir_.path() / "outside.wav", entry() / "link.wav");
  fs::create_symlink(entry() / "a.wav", entry() / "inner.wav");

  // Inside: accepted without any id or name check.
  EXPECT_EQ(resolve_entry_audio_path_in(dir_.path(), (dir_.path() / "entries" / "not-an-id" / "x").string()),
            data() / "entries" / "not-an-id" / "x");
  // A link that stays inside is accepted, but the answer is its target a.wav, not the link.
  EXPECT_EQ(resolve_entry_audio_path_in(dir_.path(), (entry() / "inner.wav").string()),
            data() / "entries" / kId / "a.wav");

  for (const fs::path& path : {dir_.path() / "outside.wav", dir_.path() / "entries" / ".." / "outside.wav",
                               dir_.path() / "entriesx" / "a.wav", entry() / "link.wav"}) {
    auto r = resolve_entry_audio_path_in(dir_.path(), path.string());
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "Audio path escapes entries directory: " + path.string());
  }
  // An entries folder that is itself a link leads out of the data folder.
  TempDir other;
  // The id and filename stay valid here; only the place the folder leads to changes. fs::rename
  // cannot cross file systems, so both temporary folders must be on the same one.
  fs::rename(dir_.path() / "entries", other.path() / "entries");
  fs::create_directory_symlink(other.path() / "entries", dir_.path() / "entries");
  for (const std::string& path : {std::string("./entries/") + kId + "/a.wav", (entry() / "a.wav").string()}) {
    auto refused = resolve_entry_audio_path_in(dir_.path(), path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "Audio path escapes entries directory: " + path);
  }
  // Removes only the link, not the folder it points to, which frees the name for the real folder
  // to move back.
  fs::remove(dir_.path() / "entries");
  fs::rename(other.path() / "entries", dir_.path() / "entries");

  // The relative form of a link that points out is refused the same way.
  const std::string relative = std::string("./entries/") + kId + "/link.wav";
  auto r = resolve_entry_audio_path_in(dir_.path(), relative);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Audio path escapes entries directory: " + relative);
}

TEST(ScopedTempPath, AcceptsOnlyPrefixedFilesOfTheTemporaryFolderThatAreNotLinks) {
  TempDir tmp;
  TempDir elsewhere;
  const fs::path t = fs::canonical(tmp.path());
  write_all(t / "marglets-recording-real.webm", "r");
  write_all(t / "other.webm", "o");
  write_all(elsewhere.path() / "marglets-recording-x.webm", "x");
  // Both the name and the target of this link would pass alone, so a refusal can only come from
  // its being a link.
  fs::create_symlink(t / "marglets-recording-real.webm", t / "marglets-recording-link.webm");
  fs::create_symlink(elsewhere.path() / "marglets-recording-x.webm", t / "marglets-recording-out.webm");
  fs::create_directories(t / "sub");

  const std::string prefix(kRecordingPrefix);
  EXPECT_EQ(scoped_temp_path(tmp.path(), (t / "marglets-recording-real.webm").string(), prefix),
            t / "marglets-recording-real.webm");
  // The file does not exist, but sub does, so "sub/.." can be walked and the name is accepted in
  // its cleaned form.
  EXPECT_EQ(scoped_temp_path(tmp.path(), (t / "sub" / ".." / "marglets-recording-gone.wav").string(), prefix),
            t / "marglets-recording-gone.wav");
  EXPECT_EQ(scoped_temp_path(tmp.path(), (t / "marglets-convert-1.wav").string(), kConvertPrefix),
            t / "marglets-convert-1.wav");

  for (const fs::path& path : {
           t / "other.webm",                                // wrong prefix
           t / "Marglets-recording-real.webm",              // prefix is case-sensitive
           elsewhere.path() / "marglets-recording-x.webm",  // outside
           t / "marglets-recording-link.webm",              // a link, even to a scoped file
           t / "marglets-recording-out.webm",               // a link out
           t / ("marglets-recording-\xff.wav"),             // not UTF-8
           t,                                               // the folder itself
       }) {
    EXPECT_FALSE(scoped_temp_path(tmp.path(), path.string(), prefix)) << path;
  }
  // A file accepted above is refused under the other prefix, so a caller reaches only the kind it
  // asks for.
  EXPECT_FALSE(scoped_temp_path(tmp.path(), (t / "marglets-recording-real.webm").string(), kConvertPrefix));

  // The name is looked up in the folder it resolves to, so no spelling reaches a link's target.
  fs::create_symlink(elsewhere.path() / "marglets-recording-x.webm", t / "marglets-recording-link.wav");
  fs::create_symlink(elsewhere.path() / "gone.wav", t / "marglets-recording-dangling.wav");
  // The first two spellings name a link with the right prefix through a detour, and the last two
  // go through a regular file as if it were a folder.
  for (const fs::path& path : {
           t / "x" / ".." / "marglets-recording-link.wav",  // x does not exist
           t / "sub" / ".." / "marglets-recording-link.wav",
           t / "marglets-recording-dangling.wav",
           t / "marglets-recording-real.webm" / ".",
           t / "marglets-recording-real.webm" / "..",
       }) {
    EXPECT_FALSE(scoped_temp_path(tmp.path(), path.string(), prefix)) << path;
  }
}

}  // namespace
}  // namespace marglets::files
