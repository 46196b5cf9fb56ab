// The installed state's file format and the file primitives under it.
#include "patch/state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/crypto.hpp"
#include "base/file_caps.hpp"
#include "support/testsupport.hpp"

namespace tl::patch {
namespace {

namespace fs = std::filesystem;
const std::string kHashA(64, 'a');
const Sha256Digest kDigestA = Sha256Digest::FromHex(kHashA).value();

TEST(StateTest, SaveWritesTheDocumentedFormatAndLoadsBack) {
  test::TempDir dir;
  State s;
  s.SchemaVersion = 7;
  s.InstalledVersion = "1.0";
  s.Files = {{"data/a.pck", 10, 1700000000, kDigestA}};
  ASSERT_TRUE(s.Save(dir.path()));
  EXPECT_EQ(test::ReadText(StatePath(dir.path())),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"installed_version\": \"1.0\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"data/a.pck\",\n"
            "      \"size\": 10,\n"
            "      \"mtime_unix\": 1700000000,\n"
            "      \"sha256\": \"" +
                kHashA +
                "\"\n"
                "    }\n"
                "  ]\n"
                "}\n");
  EXPECT_EQ(StatePath(dir.path()), dir.path() / ".tlpatch" / "state.json");

  s.ManifestURL = "https://example.test/m.json";
  s.Shortcuts = {"desktop"};
  s.LauncherVersion = "0.0.9";
  ASSERT_TRUE(s.Save(dir.path()));
  const State back = LoadState(dir.path());
  EXPECT_EQ(back.SchemaVersion, 1);
  EXPECT_EQ(back.InstalledVersion, "1.0");
  EXPECT_EQ(back.Files, s.Files);
  EXPECT_EQ(back.ManifestURL, s.ManifestURL);
  EXPECT_EQ(back.Shortcuts, s.Shortcuts);
  EXPECT_EQ(back.LauncherVersion, "0.0.9");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(Work(dir.path())), fs::directory_iterator()), 1);
}

// A state many times longer than the buffer it is read through loads back whole.
TEST(StateTest, ALargeStateLoadsBackWhole) {
  test::TempDir dir;
  State s;
  s.InstalledVersion = "1.0";
  for (int64_t i = 0; i < 2000; ++i) {
    s.Files.push_back({"data/" + std::to_string(i) + ".pck", i, 1700000000 + i, kDigestA});
  }
  ASSERT_TRUE(s.Save(dir.path()));
  const State back = LoadState(dir.path());
  EXPECT_EQ(back.InstalledVersion, "1.0");
  EXPECT_EQ(back.Files, s.Files);
}

// A damaged state is no error for the caller: LoadState returns one with schema 1, no version and
// no files. The two rows with a wrong or absent schema carry the version "1.0", which must not
// come through.
TEST(StateTest, LoadStateFallsBackToAFreshState) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "{"},
      {"another schema", R"({"schema_version": 2, "installed_version": "1.0"})"},
      {"no schema", R"({"installed_version": "1.0"})"},
      {"files of the wrong type", R"({"schema_version": 1, "files": "x"})"},
      {"a size that is text", R"({"schema_version": 1, "files": [{"path": "a", "size": "1"}]})"},
      {"an array", "[]"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    test::WriteText(StatePath(dir.path()), text);
    const State s = LoadState(dir.path());
    EXPECT_EQ(s.SchemaVersion, 1);
    EXPECT_EQ(s.InstalledVersion, "");
    EXPECT_TRUE(s.Files.empty());
  }
  // A folder without a state file gives the same result.
  test::TempDir empty;
  EXPECT_TRUE(LoadState(empty.path()).Files.empty());
}

TEST(StateTest, LoadStateIsLenientAboutKeys) {
  test::TempDir dir;
  test::WriteText(StatePath(dir.path()),
                  R"({"Schema_Version": 1, "INSTALLED_VERSION": "2.0", "extra": {"x": 1},
                      "files": [{"Path": "a", "SIZE": 3, "mtime_unix": null, "sha256": "h"}],
                      "manifest_url": null})");
  const State s = LoadState(dir.path());
  EXPECT_EQ(s.InstalledVersion, "2.0");
  ASSERT_EQ(s.Files.size(), 1u);
  // A text that is no hash vouches for nothing.
  EXPECT_EQ(s.Files[0], (StateFile{"a", 3, 0, {}}));
}

// A state.json as launchers write it reads back into the records and out again byte for byte;
// a record whose text is no hash still loads, holding none, beside the others.
TEST(StateTest, HashesReadAndWriteAsTheirHexDigits) {
  test::TempDir dir;
  const std::string hex = Sha256Hex("a");
  const std::string written =
      "{\n"
      "  \"schema_version\": 1,\n"
      "  \"installed_version\": \"1.0\",\n"
      "  \"files\": [\n"
      "    {\n"
      "      \"path\": \"a\",\n"
      "      \"size\": 1,\n"
      "      \"mtime_unix\": 5,\n"
      "      \"sha256\": \"" +
      hex +
      "\"\n"
      "    }\n"
      "  ]\n"
      "}\n";
  test::WriteText(StatePath(dir.path()), written);
  State s = LoadState(dir.path());
  ASSERT_EQ(s.Files.size(), 1u);
  EXPECT_EQ(s.Files[0].SHA256, Sha256Sum("a"));
  EXPECT_EQ(s.Files[0].SHA256.Hex(), hex);
  EXPECT_EQ(fmt::format("{}", s.Files[0].SHA256), hex);
  ASSERT_TRUE(s.Save(dir.path()));
  EXPECT_EQ(test::ReadText(StatePath(dir.path())), written);
  EXPECT_EQ(ToJson(s).dump(2) + "\n", written);

  const std::string upper = "A" + hex.substr(1);
  for (const std::string& text :
       {std::string(), std::string("h"), hex.substr(1), upper, hex.substr(1) + "g", hex + "0"}) {
    SCOPED_TRACE(text);
    test::WriteText(StatePath(dir.path()),
                    R"({"schema_version": 1, "files": [{"path": "a", "sha256": ")" + text +
                        R"("}, {"path": "b", "sha256": ")" + hex + R"("}]})");
    const State loaded = LoadState(dir.path());
    ASSERT_EQ(loaded.Files.size(), 2u);
    EXPECT_TRUE(loaded.Files[0].SHA256.Empty());
    EXPECT_EQ(loaded.Files[1].SHA256.Hex(), hex);
  }
}

// The installed release's channel and time follow its version in the file; a state written
// before they were kept loads with both empty.
TEST(StateTest, ChannelAndReleaseTimeAreKeptWhenSet) {
  test::TempDir dir;
  State s;
  s.InstalledVersion = "1.0";
  s.Channel = "stable";
  s.ReleasedAt = "2024-05-01T06:07:09Z";
  ASSERT_TRUE(s.Save(dir.path()));
  // Unlike the optional fields, an empty file list is written, as [].
  EXPECT_EQ(test::ReadText(StatePath(dir.path())),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"installed_version\": \"1.0\",\n"
            "  \"channel\": \"stable\",\n"
            "  \"released_at\": \"2024-05-01T06:07:09Z\",\n"
            "  \"files\": []\n"
            "}\n");
  const State back = LoadState(dir.path());
  EXPECT_EQ(back.Channel, "stable");
  EXPECT_EQ(back.ReleasedAt, "2024-05-01T06:07:09Z");

  // Overwrites the file with one that lacks both keys, as an older state would.
  test::WriteText(StatePath(dir.path()),
                  R"({"schema_version": 1, "installed_version": "0.9", "files": []})");
  const State old = LoadState(dir.path());
  EXPECT_EQ(old.InstalledVersion, "0.9");
  EXPECT_EQ(old.Channel, "");
  EXPECT_EQ(old.ReleasedAt, "");
}

TEST(StateTest, WithoutFilesCarriesEveryOtherField) {
  State s;
  s.InstalledVersion = "1.0";
  s.Channel = "beta";
  s.ReleasedAt = "2026-01-01T00:00:00Z";
  s.Files = {{"data/a.pck", 10, 1700000000, kDigestA}};
  s.ManifestURL = "https://example.test/m.json";
  s.Shortcuts = {"desktop"};
  s.LauncherVersion = "0.0.9";
  State bare = s;
  bare.Files.clear();
  // Compared as written: a field that state.json holds and the copy forgot shows here.
  const auto got = EncodeState(s.WithoutFiles());
  const auto want = EncodeState(bare);
  ASSERT_TRUE(got && want);
  EXPECT_EQ(*got, *want);
  EXPECT_TRUE(s.WithoutFiles().Files.empty());
}

TEST(StateTest, LookupFindsTheFirstRecordByExactPath) {
  State s;
  s.Files = {{"a", 1, 1, Sha256Sum("x")}, {"A", 2, 2, Sha256Sum("y")}, {"a", 3, 3, Sha256Sum("z")}};
  ASSERT_NE(s.Lookup("a"), nullptr);
  EXPECT_EQ(s.Lookup("a")->Size, 1);
  EXPECT_EQ(s.Lookup("A")->Size, 2);
  EXPECT_EQ(s.Lookup("b"), nullptr);
}

TEST(StateTest, WriteFileAtomicReplacesOrLeavesTheTargetUntouched) {
  test::TempDir dir;
  const fs::path target = dir / "deep/er/file.json";
  // The parent folders do not exist yet; the write creates them. The second call shows that an
  // existing file is replaced.
  ASSERT_TRUE(writeFileAtomic(target, "one"));
  ASSERT_TRUE(writeFileAtomic(target, "two"));
  EXPECT_EQ(test::ReadText(target), "two");
  // One entry in the folder means that neither write left its temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);
  // A link at the target is replaced, never written through.
  test::WriteText(dir / "elsewhere", "keep");
  // Creating links can be refused by the system, and then this part is skipped.
  if (test::SymlinksWork()) {
    fs::remove(target);
    fs::create_symlink(dir / "elsewhere", target);
    ASSERT_TRUE(writeFileAtomic(target, "three"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(test::ReadText(dir / "elsewhere"), "keep");
  }

  // A folder in the way: the rename fails, the temporary file goes, the folder stays.
  const fs::path blocked = dir / "blocked";
  test::WriteText(blocked / "inside", "keep");
  EXPECT_FALSE(writeFileAtomic(blocked, "new"));
  // The three entries are "deep", "elsewhere" and "blocked"; a temporary file left by the failed
  // write would be a fourth.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
  EXPECT_EQ(test::ReadText(blocked / "inside"), "keep");
}

TEST(StateTest, HashFileAndStatFile) {
  test::TempDir dir;
  test::WriteText(dir / "abc", "abc");
  auto h = HashFile(dir / "abc");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->SHA256.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(h->Bytes, 3);
  EXPECT_FALSE(HashFile(dir / "missing"));
  // A file of several reads, and one after a failure, hash as their content alone: the buffer a
  // thread reuses carries nothing from one file over to the next.
  std::string big(600 << 10, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  test::WriteText(dir / "big", big);
  EXPECT_EQ(HashFile(dir / "big")->SHA256, Sha256Sum(big));
  fs::create_directories(dir / "folder");
  EXPECT_FALSE(HashFile(dir / "folder"));
  EXPECT_EQ(HashFile(dir / "abc")->SHA256, h->SHA256);

  const auto when = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(900));
  fs::last_write_time(dir / "abc", when);
  auto st = statFile(dir / "abc");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Size, 3);
  EXPECT_EQ(st->MTimeUnix, 1700000000);  // the fraction dropped
  EXPECT_FALSE(statFile(dir / "folder"));
  EXPECT_FALSE(statFile(dir / "missing"));
}

// A planted state.json is read only as far as a small regular file goes: a link to an endless
// device, a file past the cap or a document nested without end is taken for no state at all.
TEST(StateTest, LoadStateReadsOnlyABoundedRegularFile) {
  // Would load as version "1.0" by itself. The oversized document starts with it and the nested
  // one carries the same fields, so an empty version below means that the document as a whole was
  // turned down.
  const std::string valid = R"({"schema_version": 1, "installed_version": "1.0"})";
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
#ifndef _WIN32
      {"link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
#endif
      {"past the cap",
       [&](const fs::path& p) {
         // JSON allows trailing spaces, so only the length, the cap plus the document itself, can
         // be the reason for rejecting it.
         test::WriteText(p, valid + std::string(static_cast<size_t>(kMaxStateFileBytes), ' '));
       }},
      {"nested without end",
       [](const fs::path& p) {
         // Balanced brackets make this valid JSON, 100000 levels deep; a parser that recursed once
         // for each level could run out of stack.
         test::WriteText(p, R"({"schema_version": 1, "installed_version": "1.0", "x": )" +
                                std::string(100000, '[') + std::string(100000, ']') + "}");
       }},
  };
  for (const auto& [name, plant] : cases) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    // Creating a link does not create its parent folders.
    fs::create_directories(StatePath(dir.path()).parent_path());
    plant(StatePath(dir.path()));
    // With the link in place, a reader without a limit would never get here, since the device has
    // no end.
    EXPECT_EQ(LoadState(dir.path()).InstalledVersion, "");
  }
}

}  // namespace
}  // namespace tl::patch
