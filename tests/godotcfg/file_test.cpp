#include "godotcfg/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "godotcfg/replace.hpp"
#include "support/testsupport.hpp"

namespace tl::godotcfg {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::TempDir;
using test::WriteText;

File mustLoad(const fs::path& p) {
  auto f = Load(p);
  EXPECT_TRUE(f) << (f ? "" : f.error().message());
  return f ? *f : New();
}

std::string rewrite(const TempDir& dir, std::string_view text) {
  WriteText(dir / "in.cfg", text);
  return mustLoad(dir / "in.cfg").Bytes();
}

TEST(LoadTest, MissingFileIsEmpty) {
  TempDir dir;
  File f = mustLoad(dir / "absent.cfg");
  EXPECT_TRUE(f.Keys("display").empty());
  EXPECT_TRUE(f.Keys("").empty());
  EXPECT_EQ(f.Bytes(), "");
  EXPECT_FALSE(f.Get("display", "x"));
}

TEST(LoadTest, RewritesOnlySectionsAndKeyLines) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"sections in first-seen order, keys sorted",
       "[display]\nwindow/size/mode = 3\n[audio]\nbus/master=0.8\n",
       "[display]\n\nwindow/size/mode=3\n\n[audio]\n\nbus/master=0.8\n"},
      {"comments, blanks and junk dropped; CRLF read",
       "; head\r\n# hash\r\n\r\n[a]\r\njunk line\r\n  k  =  v w  \r\n", "[a]\n\nk=v w\n"},
      {"trailing comment stays in the value", "[s]\na = 1 ; note\n", "[s]\n\na=1 ; note\n"},
      {"keys before any header have no header", "top=1\n[display]\nx=2\n",
       "top=1\n\n[display]\n\nx=2\n"},
      {"byte order puts capitals first", "[s]\nb=1\na=2\nC=3\n", "[s]\n\nC=3\na=2\nb=1\n"},
      {"a repeated header joins its first place", "[a]\nx=1\n[b]\ny=2\n[a]\nz=3\nx=4\n",
       "[a]\n\nx=4\nz=3\n\n[b]\n\ny=2\n"},
      {"[] is the section before any header", "k=1\n[s]\nv=2\n[]\nj=3\n",
       "j=3\nk=1\n\n[s]\n\nv=2\n"},
      {"header names are trimmed", "[  spaced  ]\nx=1\n", "[spaced]\n\nx=1\n"},
      {"empty sections are not written", "[empty]\n[full]\nx=1\n", "[full]\n\nx=1\n"},
      {"only the first line of a multi-line value survives", "[s]\narr=[\n1,\n2 ]\nnext=\"a=b\"\n",
       "[s]\n\narr=[\nnext=\"a=b\"\n"},
      {"last line without line end", "[s]\nx=1", "[s]\n\nx=1\n"},
      {"only the first = splits", "[s]\nk = a=b\n", "[s]\n\nk=a=b\n"},
  };
  TempDir dir;
  for (const auto& c : cases) EXPECT_EQ(rewrite(dir, c.in), c.want) << c.name;
}

TEST(LoadTest, UnknownValuesSurviveARewriteByteForByte) {
  TempDir dir;
  const std::string text =
      "[display]\n\nsize=Vector2i(1280, 720)\ntitle=\"Tam\\\"ber\\\\lyn\\n\"\n\n"
      "[input]\n\njump=[Object(InputEventKey,\"scancode\":32)]\nratio=1.5e3\n";
  WriteText(dir / "a.cfg", text);
  File f = mustLoad(dir / "a.cfg");
  ASSERT_TRUE(f.Save(dir / "b.cfg"));
  EXPECT_EQ(ReadText(dir / "b.cfg"), text);
  EXPECT_EQ(f.Get("display", "title"), Value("Tam\"ber\\lyn\n"));
  EXPECT_EQ(f.Raw("display", "size"), "Vector2i(1280, 720)");
}

TEST(LoadTest, LineLimitIsOneMebibyteWithItsLineFeed) {
  TempDir dir;
  // The longest line that fits, read across several 64 KiB chunks.
  WriteText(dir / "fits.cfg", "[s]\nk=" + std::string(kMaxLine - 3, 'x') + "\nz=1\n");
  File f = mustLoad(dir / "fits.cfg");
  EXPECT_EQ(f.Raw("s", "k")->size(), kMaxLine - 3);
  EXPECT_EQ(f.Raw("s", "z"), "1");

  WriteText(dir / "long.cfg", "[s]\nk=" + std::string(kMaxLine - 2, 'x') + "\n");
  auto r = Load(dir / "long.cfg");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("line longer than"), std::string::npos);
}

TEST(LoadTest, UnreadableFileIsAnError) {
  TempDir dir;
  fs::create_directory(dir / "dir.cfg");
  EXPECT_FALSE(Load(dir / "dir.cfg"));
}

TEST(FileTest, SetEncodesAndOrdersBySorting) {
  File f = New();
  f.Set("display", "window/size/mode", int64_t{3});
  f.Set("audio", "bus/master", 0.8);
  f.Set("display", "fullscreen", true);
  f.Set("display", "window/size/mode", int64_t{4});
  f.Set("player", "name", "Ann \"A\"");
  EXPECT_EQ(f.Bytes(),
            "[display]\n\nfullscreen=true\nwindow/size/mode=4\n\n[audio]\n\nbus/master=0.8\n\n"
            "[player]\n\nname=\"Ann \\\"A\\\"\"\n");
  EXPECT_EQ(f.Keys("display"), (std::vector<std::string>{"fullscreen", "window/size/mode"}));
  EXPECT_EQ(f.Get("display", "window/size/mode"), Value(int64_t{4}));
}

TEST(FileTest, EmptyNamedSectionSetLateStillReadsBackIntoItself) {
  TempDir dir;
  File f = New();
  f.Set("display", "x", int64_t{1});
  f.Set("", "top", int64_t{2});
  ASSERT_TRUE(f.Save(dir / "s.cfg"));
  File back = mustLoad(dir / "s.cfg");
  EXPECT_EQ(back.Raw("", "top"), "2");
  EXPECT_FALSE(back.Raw("display", "top"));
  EXPECT_EQ(back.Sections(), (std::vector<std::string>{"", "display"}));
}

TEST(SaveTest, CreatesFoldersAndLeavesNoTemporaryFile) {
  TempDir dir;
  File f = New();
  f.Set("s", "k", "v");
  const fs::path target = dir / "a" / "b" / "override.cfg";
  ASSERT_TRUE(f.Save(target));
  EXPECT_EQ(ReadText(target), "[s]\n\nk=\"v\"\n");
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "override.cfg.tmp"));
  // A stale temporary file from a crash is reused.
  WriteText(dir / "a" / "b" / "override.cfg.tmp", std::string(5000, 'z'));
  f.Set("s", "k", "w");
  ASSERT_TRUE(f.Save(target));
  EXPECT_EQ(ReadText(target), "[s]\n\nk=\"w\"\n");
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "override.cfg.tmp"));
}

TEST(SaveTest, SecondRenameReplacesATargetTheFirstCouldNot) {
  TempDir dir;
  fs::create_directory(dir / "s.cfg");  // renaming a file over a directory fails
  File f = New();
  f.Set("s", "k", int64_t{1});
  ASSERT_TRUE(f.Save(dir / "s.cfg"));
  EXPECT_EQ(ReadText(dir / "s.cfg"), "[s]\n\nk=1\n");
}

TEST(SaveTest, TargetThatCannotBeDeletedKeepsItsContentAndTheTemporaryGoes) {
  TempDir dir;
  WriteText(dir / "s.cfg" / "inside", "x");
  File f = New();
  f.Set("s", "k", int64_t{1});
  auto st = f.Save(dir / "s.cfg");
  ASSERT_FALSE(st);
  const fs::path tmp = dir / "s.cfg.tmp";
  // The reason is the system's own text: "Is a directory" here, access denied on Windows.
  const std::string reason =
      fs::path::preferred_separator == '/' ? "Is a directory" : std::string();
  EXPECT_TRUE(st.error().message().starts_with("cannot replace " + (dir / "s.cfg").string() +
                                               ": rename " + tmp.string() + ": " + reason))
      << st.error().message();
  EXPECT_EQ(ReadText(dir / "s.cfg" / "inside"), "x");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(SaveTest, BothRenamesFailingAfterTheDeleteKeepTheOnlyCopy) {
  TempDir dir;
  WriteText(dir / "s.cfg", "old");
  WriteText(dir / "s.cfg.tmp", "new");
  int calls = 0;
  auto failing = [&](const fs::path&, const fs::path&) {
    ++calls;
    return std::make_error_code(std::errc::permission_denied);
  };
  auto st = replaceFile(dir / "s.cfg.tmp", dir / "s.cfg", failing);
  ASSERT_FALSE(st);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(st.error().message(), "cannot replace " + (dir / "s.cfg").string() + ": rename " +
                                      (dir / "s.cfg.tmp").string() + ": Permission denied");
  EXPECT_FALSE(fs::exists(dir / "s.cfg"));
  EXPECT_EQ(ReadText(dir / "s.cfg.tmp"), "new");
}

TEST(SaveTest, FirstRenameFailingIsRetriedAfterTheDelete) {
  TempDir dir;
  WriteText(dir / "s.cfg", "old");
  WriteText(dir / "s.cfg.tmp", "new");
  int calls = 0;
  auto flaky = [&](const fs::path& from, const fs::path& to) {
    if (++calls == 1) return std::make_error_code(std::errc::permission_denied);
    return renameFile(from, to);
  };
  ASSERT_TRUE(replaceFile(dir / "s.cfg.tmp", dir / "s.cfg", flaky));
  EXPECT_EQ(ReadText(dir / "s.cfg"), "new");
  EXPECT_FALSE(fs::exists(dir / "s.cfg.tmp"));
}

TEST(SplitKeyTest, FirstSlashSeparatesSectionAndKey) {
  struct Case {
    const char* key;
    const char* section;
    const char* inner;
  };
  const Case cases[] = {
      {"display/window/size/mode", "display", "window/size/mode"},
      {"fullscreen", "fullscreen", "fullscreen"},
      {"/x", "", "x"},
      {"a/", "a", ""},
  };
  for (const auto& c : cases) {
    auto [section, key] = SplitKey(c.key);
    EXPECT_EQ(section, c.section) << c.key;
    EXPECT_EQ(key, c.inner) << c.key;
  }
}

}  // namespace
}  // namespace tl::godotcfg
