#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"
#include "manifest/manifest.hpp"

namespace tl::manifest {
namespace {

using test::Hash;
using test::ValidManifest;

struct RuleCase {
  const char* name;
  std::function<void(Manifest&)> change;
  const char* message;  // empty: the manifest stays acceptable
};

// The rules in their order: each case breaks one rule (sometimes a later one as well, to show
// that the earlier rule wins).
const RuleCase kRuleCases[] = {
    {"valid", [](Manifest&) {}, ""},
    {"schema 2", [](Manifest& m) { m.SchemaVersion = 2; },
     "manifest schema_version 2, this launcher understands 1"},
    {"schema missing, before version",
     [](Manifest& m) {
       m.SchemaVersion = 0;
       m.Version = "";
     },
     "manifest schema_version 0, this launcher understands 1"},
    {"blank version", [](Manifest& m) { m.Version = " \t "; }, "manifest has no version"},
    {"no files, before blob base",
     [](Manifest& m) {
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
       m.Install.Files[0].Path = "Data/a.pck";
       m.Install.Files[1].Path = "data/A.PCK";
     },
     R"(file "data/A.PCK" is listed twice)"},
    {"twice before its bad hash",
     [](Manifest& m) {
       m.Install.Files[1].Path = m.Install.Files[0].Path;
       m.Install.Files[1].SHA256 = "x";
     },
     R"(file "Tamberlyn.exe" is listed twice)"},
    {"upper-case hash", [](Manifest& m) { m.Install.Files[1].SHA256 = Hash('B'); },
     R"(file "data/main.pck": sha256 "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB" must be lower case)"},
    {"negative size",
     [](Manifest& m) {
       m.Install.Files[0].Size = -5;
       m.Install.TotalSize = 15;
     },
     R"(file "Tamberlyn.exe" has negative size)"},
    {"total differs", [](Manifest& m) { m.Install.TotalSize = 31; },
     "install.total_size is 31 but the files add up to 30"},
    {"zero-size file",
     [](Manifest& m) {
       m.Install.Files[0].Size = 0;
       m.Install.TotalSize = 20;
     },
     ""},
    {"no launcher version, malformed rest",
     [](Manifest& m) {
       m.Launcher = {"", "nothex", 0, ""};
     },
     ""},
    {"launcher bad hash",
     [](Manifest& m) {
       m.Launcher = {"0.2.0", "abc", 0, "https://x/l"};
     },
     R"(launcher: sha256 "abc" is not 64 characters)"},
    {"launcher empty url",
     [](Manifest& m) {
       m.Launcher = {"0.2.0", Hash('c'), 0, ""};
     },
     R"(launcher url "" is not an http(s) URL)"},
    {"launcher http url",
     [](Manifest& m) {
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
    c.change(m);
    auto st = m.Validate();
    if (*c.message == '\0') {
      EXPECT_TRUE(st) << st.error().message();
    } else {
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
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_EQ(st.error().cause()->message(), "path must use forward slashes");
}

TEST(ValidPathTest, RulesAndMessages) {
  struct Case {
    std::string path;
    const char* message;
  };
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
      {"dir/file<>|?*\".txt", ""},
      {"ก/ไฟล์.pck", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto st = ValidPath(c.path);
    if (*c.message == '\0') {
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
  EXPECT_EQ(ValidHash(Hash('a') + "0").error().message(),
            R"(sha256 ")" + Hash('a') + R"(0" is not 64 characters)");
  EXPECT_EQ(ValidHash(Hash('A')).error().message(),
            R"(sha256 ")" + Hash('A') + R"(" must be lower case)");
  EXPECT_EQ(ValidHash(Hash('g')).error().message(), R"(sha256 ")" + Hash('g') + R"(" is not hex)");
}

TEST(ReservedNameTest, DeviceNames) {
  for (const char* s : {"con", "Nul.txt", "com1.tar.gz", "LPT9", "aux", "PRN.", "lpt1"}) {
    EXPECT_TRUE(isReservedDeviceName(s)) << s;
  }
  for (const char* s : {"COM0", "LPT10", "CONX", "aux_", "co", "com", "xcon"}) {
    EXPECT_FALSE(isReservedDeviceName(s)) << s;
  }
}

TEST(BlobURLTest, TrailingSlashesRemovedAndHashAddressed) {
  Manifest m = ValidManifest();
  const File f{"any/path.bin", 1, "ab12" + std::string(60, 'c')};
  for (const char* base : {"https://cdn/blobs", "https://cdn/blobs/", "https://cdn/blobs//"}) {
    m.Install.BlobBase = base;
    EXPECT_EQ(m.BlobURL(f), "https://cdn/blobs/ab/" + f.SHA256) << base;
  }
}

TEST(NoteTest, LanguageThenThaiThenAnyThenEmpty) {
  Manifest m = ValidManifest();
  EXPECT_EQ(m.Note("en"), "");
  m.Notes = {{"th", "ไทย"}};
  EXPECT_EQ(m.Note("en"), "ไทย");
  m.Notes = {{"th", "ไทย"}, {"en", ""}};
  EXPECT_EQ(m.Note("en"), "");
  m.Notes = {{"de", "Deutsch"}};
  EXPECT_EQ(m.Note("en"), "Deutsch");
}

}  // namespace
}  // namespace tl::manifest
