/*
 * Checks the manifest rules and the small helpers around them, mostly by comparing exact error
 * texts. The main table starts each time from a fresh valid manifest of two files, 10 and 20 bytes
 * with a total of 30, applies one change and expects either one message or acceptance. Changes go
 * straight to Validate, except hash texts that a file record cannot hold, which are written into
 * the document and go through Parse. The later tests call the path, hash, device name, blob URL
 * and note functions directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "fixture.hpp"
#include "manifest/manifest.hpp"

namespace tl::manifest {
namespace {

using test::Digest;
using test::Document;
using test::Hash;
using test::ValidManifest;

// One row of the rule table. The change edits a fresh valid manifest, so whatever it leaves alone
// stays valid, and the expected message shows which rule spoke first.
struct RuleCase {
  const char* name;
  std::function<void(Manifest&)> change;
  const char* message;  // empty: the manifest stays acceptable
  // The second file's sha256 as the document gives it, for a text no file record can hold:
  // such a case is decoded from the document, as only Parse meets such a text.
  const char* hashText = nullptr;
};

// The rules in their order: each case breaks one rule (sometimes a later one as well, to show
// that the earlier rule wins).
const RuleCase kRuleCases[] = {
    {"valid", [](Manifest&) {}, ""},
    {"schema 2", [](Manifest& m) { m.SchemaVersion = 2; },
     "manifest schema_version 2, this launcher understands 1"},
    {"schema missing, before version",
     [](Manifest& m) {
       // Both fields are broken, and only the schema message may appear: a document of another
       // schema cannot be judged by the later rules.
       m.SchemaVersion = 0;
       m.Version = "";
     },
     "manifest schema_version 0, this launcher understands 1"},
    {"blank version", [](Manifest& m) { m.Version = " \t "; }, "manifest has no version"},
    {"no files, before blob base",
     [](Manifest& m) {
       // Two rules are broken here as well; the empty file list is reported before the missing
       // blob base.
       m.Install.Files.clear();
       m.Install.BlobBase = "";
     },
     "manifest lists no files"},
    {"no blob base", [](Manifest& m) { m.Install.BlobBase = ""; }, "manifest has no blob_base"},
    {"blob base upper-case scheme", [](Manifest& m) { m.Install.BlobBase = "HTTPS://cdn/x"; },
     R"(blob_base "HTTPS://cdn/x" is not an http(s) URL)"},
    {"blob base ftp", [](Manifest& m) { m.Install.BlobBase = "ftp://cdn/x"; },
     R"(blob_base "ftp://cdn/x" is not an http(s) URL)"},
    {"blob base http", [](Manifest& m) { m.Install.BlobBase = "http://cdn/x"; }, ""},
    {"bad path", [](Manifest& m) { m.Install.Files[1].Path = "a//b"; },
     R"(file "a//b": path has an empty segment)"},
    {"twice by letter case",
     [](Manifest& m) {
       // The two paths differ only in letter case, which would be one file on Windows. The message
       // quotes the second spelling, the one at which the clash is found.
       m.Install.Files[0].Path = "Data/a.pck";
       m.Install.Files[1].Path = "data/A.PCK";
     },
     R"(file "data/A.PCK" is listed twice)"},
    {"twice before its bad hash",
     [](Manifest& m) { m.Install.Files[1].Path = m.Install.Files[0].Path; },
     R"(file "Tamberlyn.exe" is listed twice)", "x"},
    {"twice by full Unicode case folding",
     [](Manifest& m) {
       // Folding only ASCII letters would miss this pair, as both letters lie outside ASCII.
       m.Install.Files[0].Path = "game/\xC3\x84.pck";  // Ä
       m.Install.Files[1].Path = "game/\xC3\xA4.pck";  // ä
     },
     "file \"game/\xC3\xA4.pck\" is listed twice"},
    {"twice: a non-ASCII letter that folds to ASCII",
     [](Manifest& m) {
       // U+212A folds to a plain k, so an ASCII name and a non-ASCII name can be the same file. A
       // shortcut that skips folding for ASCII paths would miss it.
       m.Install.Files[0].Path = "game/kit.pck";
       m.Install.Files[1].Path = "game/\xE2\x84\xAAit.pck";  // the Kelvin sign
     },
     "file \"game/\xE2\x84\xAAit.pck\" is listed twice"},
    {"twice: sharp s folds to ss",
     [](Manifest& m) {
       m.Install.Files[0].Path = "Strasse/a";
       // Folding can lengthen a name: both paths become "strasse/a". The literal is split because
       // a hex escape takes in every hex digit that follows, and the "e" would otherwise join
       // \x9F.
       m.Install.Files[1].Path =
           "stra\xC3\x9F"
           "e/a";
     },
     "file \"stra\xC3\x9F"
     "e/a\" is listed twice"},
    {"composed and decomposed forms are two names",
     [](Manifest& m) {
       // The first name uses the single character U+00E9, the second an e followed by U+0301. They
       // look alike, but folding does not normalise, so both may be listed.
       m.Install.Files[0].Path = "caf\xC3\xA9";
       m.Install.Files[1].Path = "cafe\xCC\x81";
     },
     ""},
    {"a file where a later file needs a folder",
     [](Manifest& m) {
       // The file comes first here and the clash appears when a later path uses the same name as a
       // folder. Folders are compared with case folded, just like files.
       m.Install.Files[0].Path = "game/Data";
       m.Install.Files[1].Path = "game/data/x.bin";
     },
     R"(file "game/data/x.bin" needs a folder where file "game/Data" is listed)"},
    {"a file where an earlier file needed a folder",
     [](Manifest& m) {
       // The reverse order: "game/data" is only a middle folder of the earlier path, so every
       // parent folder of a file has to be remembered, not just the nearest.
       m.Install.Files[0].Path = "game/data/sub/x.bin";
       m.Install.Files[1].Path = "GAME/Data";
     },
     R"(file "GAME/Data" is listed where file "game/data/sub/x.bin" needs a folder)"},
    {"a top-level file where a folder is needed",
     [](Manifest& m) {
       // The shortest form of the clash, with a single-segment path against the first folder of
       // another.
       m.Install.Files[0].Path = "game/x.bin";
       m.Install.Files[1].Path = "Game";
     },
     R"(file "Game" is listed where file "game/x.bin" needs a folder)"},
    {"a folder by Unicode folding",
     [](Manifest& m) {
       // Folder names need the same full Unicode folding as file names, or this pair would pass.
       m.Install.Files[0].Path = "\xC3\x84";
       m.Install.Files[1].Path = "\xC3\xA4/x.bin";
     },
     "file \"\xC3\xA4/x.bin\" needs a folder where file \"\xC3\x84\" is listed"},
    {"siblings and shared folders are fine",
     [](Manifest& m) {
       // "game/datab" and "game/data.pck" begin with the text "game/data" without lying inside it,
       // so comparison must go by whole segments. Folders may recur in another letter case, and
       // files may share one hash.
       m.Install.Files = {{"game/data/a", 1, Digest('a')},
                          {"game/data/b", 1, Digest('a')},
                          {"game/datab", 1, Digest('a')},
                          {"game/data.pck", 1, Digest('a')},
                          {"Game/Data/c/d", 1, Digest('a')}};
       // Five files of one byte each; the total has to follow or the sum rule would fail the case.
       m.Install.TotalSize = 5;
     },
     ""},
    {"not UTF-8", [](Manifest& m) { m.Install.Files[1].Path = "bad\xFF.bin"; },
     R"(file "bad\xff.bin": path is not valid UTF-8)"},
    {"upper-case hash", [](Manifest&) {},
     R"(file "data/main.pck": sha256 "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB" must be lower case)",
     "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"},
    {"short hash, before a negative size", [](Manifest& m) { m.Install.Files[1].Size = -1; },
     R"(file "data/main.pck": sha256 "abc" is not 64 characters)", "abc"},
    {"hash not hex", [](Manifest&) {},
     R"(file "data/main.pck": sha256 "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg" is not hex)",
     "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg"},
    {"no hash", [](Manifest& m) { m.Install.Files[1].SHA256 = {}; },
     R"(file "data/main.pck": sha256 "" is not 64 characters)"},
    {"negative size",
     [](Manifest& m) {
       m.Install.Files[0].Size = -5;
       // -5 + 20 is 15, so the total agrees with the sum and only the sign of the size can be at
       // fault.
       m.Install.TotalSize = 15;
     },
     R"(file "Tamberlyn.exe" has negative size)"},
    {"sizes up to the cap",
     [](Manifest& m) {
       // With the second file's 20 bytes the sum is exactly the cap, which is still allowed.
       m.Install.Files[0].Size = kMaxTotalSize - 20;
       m.Install.TotalSize = kMaxTotalSize;
     },
     ""},
    {"sizes past the cap",
     [](Manifest& m) {
       // One byte more than the case above: the sum reaches the cap plus 1 at the second file, so
       // that file is named. The total matches, which leaves the cap as the only broken rule.
       m.Install.Files[0].Size = kMaxTotalSize - 19;
       m.Install.TotalSize = kMaxTotalSize + 1;
     },
     R"(file "data/main.pck" takes the files past 1125899906842624 bytes in all)"},
    // Once this wrapped to a small sum that a matching total_size passed.
    {"sizes that would wrap",
     [](Manifest& m) {
       m.Install.Files[0].Size = INT64_MAX;
       m.Install.Files[1].Size = INT64_MAX;
       // Twice INT64_MAX is 2^64 - 2, which reads as -2 in a wrapped 64-bit sum. The first file
       // alone passes the cap, so the error names it before anything is added to it.
       m.Install.TotalSize = -2;
     },
     R"(file "Tamberlyn.exe" takes the files past 1125899906842624 bytes in all)"},
    {"total differs", [](Manifest& m) { m.Install.TotalSize = 31; },
     "install.total_size is 31 but the files add up to 30"},
    {"zero-size file",
     [](Manifest& m) {
       // An empty file is legal; the total drops to the 20 bytes of the other one.
       m.Install.Files[0].Size = 0;
       m.Install.TotalSize = 20;
     },
     ""},
    {"no launcher version, malformed rest",
     [](Manifest& m) {
       // With an empty version the launcher section counts as absent, and its bad hash and empty
       // URL are not looked at.
       m.Launcher = {"", "nothex", 0, ""};
     },
     ""},
    {"launcher bad hash",
     [](Manifest& m) {
       // A version is given, so the rest is checked. This hash is held as text, unlike a file's,
       // so Validate can meet a malformed one without going through Parse.
       m.Launcher = {"0.2.0", "abc", 0, "https://x/l"};
     },
     R"(launcher: sha256 "abc" is not 64 characters)"},
    {"launcher empty url",
     [](Manifest& m) {
       // The hash is valid here, so the check gets as far as the URL.
       m.Launcher = {"0.2.0", Hash('c'), 0, ""};
     },
     R"(launcher url "" is not an http(s) URL)"},
    {"launcher http url",
     [](Manifest& m) {
       // Plain http is accepted for the launcher URL, as it is for the blob base.
       m.Launcher = {"0.2.0", Hash('c'), 0, "http://x/l"};
     },
     ""},
    {"next manifest url", [](Manifest& m) { m.NextManifestURL = "Https://x/m.json"; },
     R"(next_manifest_url "Https://x/m.json" is not an http(s) URL)"},
    {"next manifest url ok", [](Manifest& m) { m.NextManifestURL = "https://x/m.json"; }, ""},
};

TEST(ValidateTest, RulesInOrderWithExactMessages) {
  for (const auto& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    Manifest m = ValidManifest();
    // The manifest is rebuilt on every pass, so no change leaks into the next case.
    c.change(m);
    Status st;
    if (c.hashText) {
      std::string doc = Document(m);
      // The second file's digest is 64 times "b" and the first file's 64 times "a", so the search
      // can only hit the second record. If the text were not found, replace would throw
      // std::out_of_range.
      const std::string given = m.Install.Files[1].SHA256.Hex();
      doc.replace(doc.find(given), given.size(), c.hashText);
      auto parsed = Parse(doc);
      // Carries Parse's error over into the Status, so that both routes share the checks below.
      if (!parsed) st = Fail(parsed.error());
    } else {
      st = m.Validate();
    }
    if (*c.message == '\0') {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      // ASSERT leaves the test at once, so error() is not read from a success; the remaining cases
      // then do not run.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.message);
    }
  }
}

TEST(ValidateTest, PathAndHashErrorsAreWrappedCauses) {
  Manifest m = ValidManifest();
  m.Install.Files[0].Path = "a\\b";
  auto st = m.Validate();
  ASSERT_FALSE(st);
  // The outer message adds which file is at fault, while cause() keeps the path rule's own text
  // without that prefix.
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_EQ(st.error().cause()->message(), "path must use forward slashes");

  // A hash the record could not hold is refused by Parse, wrapped the same way.
  Manifest bad = ValidManifest();
  std::string doc = Document(bad);
  // Swaps the 64 digits for three characters in the text itself, since Sha256Digest has no way to
  // hold "abc".
  doc.replace(doc.find(Hash('b')), 64, "abc");
  auto parsed = Parse(doc);
  ASSERT_FALSE(parsed);
  ASSERT_NE(parsed.error().cause(), nullptr);
  EXPECT_EQ(parsed.error().cause()->message(), R"(sha256 "abc" is not 64 characters)");
}

// Counts copies of the text, not bytes: 128 copies of a four-byte emoji make 512 bytes. A count of
// zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ValidPathTest, RulesAndMessages) {
  struct Case {
    // A std::string rather than a C string, because one case holds a NUL byte in the middle and
    // would otherwise be cut to "a".
    std::string path;
    std::string message;
  };
  // Some rows also fix the order of the rules: "\a" is reported for its backslash, not as an
  // absolute path. The launcher's own names are reserved at the top level only, so
  // "game/logs/a.txt" passes while "logs/patcher.log" does not. Quoted segments are escaped in the
  // message, so a tab shows as \t.
  const Case cases[] = {
      {"", "path is empty"},
      {"a\\b", "path must use forward slashes"},
      {"/a", "path must be relative"},
      {"\\a", "path must use forward slashes"},
      {"C:x", "path must not contain a drive letter or stream name"},
      {"a/b:stream", "path must not contain a drive letter or stream name"},
      {std::string("a\0b", 3), "path contains a NUL byte"},
      {"a//b", "path has an empty segment"},
      {"a/", "path has an empty segment"},
      {"a/./b", "path must not contain . or .."},
      {"../a", "path must not contain . or .."},
      {"a/b.", R"(path segment "b." ends with a dot or space)"},
      {"a/b ", R"(path segment "b " ends with a dot or space)"},
      {"x /b", R"(path segment "x " ends with a dot or space)"},
      {"prn", R"(path segment "prn" is a reserved Windows device name)"},
      {"sub/Aux.dat", R"(path segment "Aux.dat" is a reserved Windows device name)"},
      {"a/..b", ""},
      {"COM0.txt", ""},
      {"ก/ไฟล์.pck", ""},
      // Names Windows cannot create.
      {"dir/a<b", R"(path segment "a<b" contains "<", which Windows does not allow in a name)"},
      {"a>b", R"(path segment "a>b" contains ">", which Windows does not allow in a name)"},
      {"a|b/c", R"(path segment "a|b" contains "|", which Windows does not allow in a name)"},
      {"x/a?", R"(path segment "a?" contains "?", which Windows does not allow in a name)"},
      {"*.pck", R"(path segment "*.pck" contains "*", which Windows does not allow in a name)"},
      {"say\"hi\"",
       R"(path segment "say\"hi\"" contains "\"", which Windows does not allow in a name)"},
      {"a\tb", R"(path segment "a\tb" contains a control character)"},
      {"d/\x1f", R"(path segment "\x1f" contains a control character)"},
      {"a\x7f"
       "b",
       ""},  // DEL is allowed in Windows names
      {"conin$", R"(path segment "conin$" is a reserved Windows device name)"},
      {"x/CONOUT$.log", R"(path segment "CONOUT$.log" is a reserved Windows device name)"},
      {"COM\xC2\xB9", "path segment \"COM\xC2\xB9\" is a reserved Windows device name"},
      {"lpt\xC2\xB3.txt", "path segment \"lpt\xC2\xB3.txt\" is a reserved Windows device name"},
      {"COM\xE2\x81\xB4", ""},  // superscript four is no port
      {"CONIN", ""},
      {std::string(255, 'a'), ""},
      {"d/" + std::string(256, 'a'),
       "path segment \"" + std::string(256, 'a') + "\" is longer than 255 UTF-16 code units"},
      // 128 Thai letters take 384 bytes but only 128 UTF-16 code units.
      {repeat("\xE0\xB8\x81", 128), ""},
      // 128 emoji take two code units each.
      {repeat("\xF0\x9F\x8E\xAE", 128), "path segment \"" + repeat("\xF0\x9F\x8E\xAE", 128) +
                                            "\" is longer than 255 UTF-16 code units"},
      // The launcher's own names.
      {".tlpatch/swap.json", R"(path lies in the launcher's own folder ".tlpatch")"},
      {".TLPatch/state.json", R"(path lies in the launcher's own folder ".tlpatch")"},
      {"logs/patcher.log", R"(path lies in the launcher's own folder "logs")"},
      {"LOGS/x/y", R"(path lies in the launcher's own folder "logs")"},
      {"log\xC5\xBF/x", R"(path lies in the launcher's own folder "logs")"},  // ſ folds to s
      {".tlpatch", R"(path takes the name of the launcher's own folder ".tlpatch")"},
      {"Logs", R"(path takes the name of the launcher's own folder "logs")"},
      {"TamberlynPatcher.exe",
       R"(path takes the name of the launcher's executable "TamberlynPatcher.exe")"},
      {"tamberlynpatcher.EXE.3.old",
       R"(path takes the name of the launcher's executable "TamberlynPatcher.exe")"},
      {"game/logs/a.txt", ""},
      {"game/.tlpatch", ""},
      {"game/TamberlynPatcher.exe", ""},
      {"TamberlynPatcher.exe.txt", ""},
      {"logsx/a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto st = ValidPath(c.path);
    // An empty message marks a path that must be accepted.
    if (c.message.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.message);
    }
  }
}

TEST(ValidHashTest, RulesAndMessages) {
  EXPECT_TRUE(ValidHash(Hash('0')));
  EXPECT_EQ(ValidHash("abc").error().message(), R"(sha256 "abc" is not 64 characters)");
  // One digit too many, 65 in all: the length must match exactly, not just reach 64.
  EXPECT_EQ(ValidHash(Hash('a') + "0").error().message(),
            R"(sha256 ")" + Hash('a') + R"(0" is not 64 characters)");
  // Upper-case digits are valid hex, so they get a message of their own instead of "is not hex".
  EXPECT_EQ(ValidHash(Hash('A')).error().message(),
            R"(sha256 ")" + Hash('A') + R"(" must be lower case)");
  EXPECT_EQ(ValidHash(Hash('g')).error().message(), R"(sha256 ")" + Hash('g') + R"(" is not hex)");
}

TEST(ReservedNameTest, DeviceNames) {
  // Case is ignored and only the part before the first dot counts, so "com1.tar.gz" is judged as
  // "com1". Superscript one, two and three count as port digits.
  for (const char* s : {"con", "Nul.txt", "com1.tar.gz", "LPT9", "aux", "PRN.", "lpt1", "CONIN$",
                        "conout$.txt", "COM\xC2\xB2", "Lpt\xC2\xB9.x"}) {
    EXPECT_TRUE(isReservedDeviceName(s)) << s;
  }
  // A port is exactly one digit from 1 to 9 or one of those superscripts: "LPT10" and the doubled
  // superscript have two, "com" has none. The last name ends in U+00BA, which resembles a
  // superscript but is not a digit. CONIN and CONOUT are reserved only with their dollar sign.
  for (const char* s : {"COM0", "LPT10", "CONX", "aux_", "co", "com", "xcon", "CONIN", "CONOUT",
                        "COM\xC2\xB9\xC2\xB9", "COM\xC2\xBA"}) {
    EXPECT_FALSE(isReservedDeviceName(s)) << s;
  }
}

TEST(BlobURLTest, TrailingSlashesRemovedAndHashAddressed) {
  Manifest m = ValidManifest();
  // 64 digits with a recognisable start: the URL uses the first two, "ab", as a folder and then
  // repeats the whole hash.
  const std::string hex = "ab12" + std::string(60, 'c');
  // The path has no part in the URL, so files with equal content share one blob.
  const File f{"any/path.bin", 1, Sha256Digest::FromHex(hex).value()};
  // No slash, one or two at the end of the base must all give the same URL.
  for (const char* base : {"https://cdn/blobs", "https://cdn/blobs/", "https://cdn/blobs//"}) {
    m.Install.BlobBase = base;
    EXPECT_EQ(m.BlobURL(f), "https://cdn/blobs/ab/" + hex) << base;
  }
}

TEST(NoteTest, LanguageThenThaiThenAnyThenEmpty) {
  Manifest m = ValidManifest();
  EXPECT_EQ(m.Note("en"), "");
  m.Notes = {{"th", "ไทย"}};
  EXPECT_EQ(m.Note("en"), "ไทย");
  // An entry that exists but is empty still wins over the Thai one: the fallback depends on the
  // language being absent, not on its text.
  m.Notes = {{"th", "ไทย"}, {"en", ""}};
  EXPECT_EQ(m.Note("en"), "");
  // Neither the wanted language nor Thai is there. With a single entry left, "any" has just one
  // possible answer.
  m.Notes = {{"de", "Deutsch"}};
  EXPECT_EQ(m.Note("en"), "Deutsch");
}

}  // namespace
}  // namespace tl::manifest
