/*
 * Checks the reader and writer of the engine's config files as a pair: text goes through Parse or
 * Load into a File, Set changes it, and Bytes or Save turns it back into text in one fixed layout.
 * Many tests read that text again, since a setting that is written but cannot be read back is
 * lost. The limits on line and file size are tested on both sides of their edge. Saving goes
 * through a temporary file that then replaces the target; some tests call replaceFile with a
 * rename of their own, so that failures come in a chosen order.
 */
#include "godotcfg/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <optional>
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

// On a failed load the test is marked as failed and goes on with an empty File, so callers can use
// the result without a check.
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
  // The layout expected throughout: sections in the order first seen, a blank line after each
  // header and between sections, keys sorted by byte, no space around the first =. Where a key
  // repeats, the later value wins: x=1 and then x=4 in [a] leave x=4.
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
      // As the engine reads it: a header without a name is no header.
      {"[] keeps the section above", "k=1\n[s]\nv=2\n[]\nj=3\n", "k=1\n\n[s]\n\nj=3\nv=2\n"},
      {"[ ] and a tab between brackets too", "[s]\nv=1\n[ ]\nj=2\n[t]\nx=3\n[\t]\ny=4\n",
       "[s]\n\nj=2\nv=1\n\n[t]\n\nx=3\ny=4\n"},
      {"[] before any header keeps the keys without one", "[]\nk=1\n[s]\nv=2\n",
       "k=1\n\n[s]\n\nv=2\n"},
      {"[] after a repeated header", "[a]\nx=1\n[b]\ny=2\n[a]\n[]\nz=3\n",
       "[a]\n\nx=1\nz=3\n\n[b]\n\ny=2\n"},
      {"header names are trimmed", "[  spaced  ]\nx=1\n", "[spaced]\n\nx=1\n"},
      {"empty sections are not written", "[empty]\n[full]\nx=1\n", "[full]\n\nx=1\n"},
      {"last line without line end", "[s]\nx=1", "[s]\n\nx=1\n"},
      {"only the first = splits", "[s]\nk = a=b\n", "[s]\n\nk=a=b\n"},
  };
  TempDir dir;
  for (const auto& c : cases) EXPECT_EQ(rewrite(dir, c.in), c.want) << c.name;
}

TEST(LoadTest, UnknownValuesSurviveARewriteByteForByte) {
  TempDir dir;
  // Already in the written layout, with keys sorted and blank lines in place, so saving must give
  // back the same bytes. Text in another layout would be rearranged.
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

// What the engine writes over several lines is one value to the reader, kept byte for byte.
TEST(LoadTest, ValuesThatSpanLinesStayWhole) {
  struct Case {
    const char* name;
    const char* text;  // the value as it stands after "k=" in the file
    const char* raw;   // the raw value the reader keeps
  };
  const Case cases[] = {
      {"array of input events",
       "[ Object(InputEventKey,\"scancode\":32)\n, "
       "Object(InputEventJoypadButton,\"button_index\":3)\n ]",
       nullptr},
      {"dictionary with a nested array and a string with a line break",
       "{\n\"a\": 1,\n\"b\": [ 1, 2 ],\n\"c\": \"x\ny\"\n}", nullptr},
      {"string with line breaks, escaped quotes and brackets",
       "\"line1 [\nline2 (\n\\\"q\\\"\\\\ \t tab\"", nullptr},
      {"constructor across lines", "Vector2(\n1.5,\n2 )", nullptr},
      {"line feeds with carriage returns inside", "[ 1,\r\n2 ]", nullptr},
      {"comments and blank lines inside", "[ 1, ; a ] in a comment\n\n# 2\n3 ]", nullptr},
      {"closing bracket inside a string", "[ \"]\",\n\"[\" ]", nullptr},
      {"a backslash before the line end inside a string", "\"a\\\nb\"", nullptr},
      {"white space around it is trimmed", "  [ 1,\n 2 ]  \r", "[ 1,\n 2 ]"},
      {"an open bracket in a trailing comment opens nothing", "1 ; note (", nullptr},
      {"a stray closing bracket closes nothing", "1 ]", nullptr},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // The lines after the value are the real check: a reader that stops too early would take the
    // rest of the value for lines of their own, and one that stops too late would swallow after or
    // [t].
    WriteText(dir / "in.cfg", std::string("[s]\nk=") + c.text + "\nafter=7\n[t]\nnext=\"x\"\n");
    File f = mustLoad(dir / "in.cfg");
    const std::string raw = c.raw ? c.raw : c.text;
    EXPECT_EQ(f.Raw("s", "k"), raw) << c.name;
    EXPECT_EQ(f.Raw("s", "after"), "7") << c.name;
    EXPECT_EQ(f.Raw("t", "next"), "\"x\"") << c.name;
    ASSERT_TRUE(f.Save(dir / "out.cfg"));
    EXPECT_EQ(ReadText(dir / "out.cfg"), "[s]\n\nafter=7\nk=" + raw + "\n\n[t]\n\nnext=\"x\"\n")
        << c.name;
  }
}

// A value still open at the end of the file (a write cut short) is no value the engine reads.
// Kept, it would swallow whatever is written after it: a setting saved into a later section
// would be lost on the next read.
TEST(LoadTest, ValueOpenAtTheEndOfTheFileIsDropped) {
  TempDir dir;
  // The quote opened after k= is never closed, so k alone is given up and reading goes on with the
  // next line: j=1 and [t] are found although they stood inside the open string.
  WriteText(dir / "in.cfg", "[s]\nk=\"open\nj=1\n[t]\n");
  File f = mustLoad(dir / "in.cfg");
  EXPECT_FALSE(f.Raw("s", "k"));
  EXPECT_EQ(f.Raw("s", "j"), "1");
  // t is listed though it has no key; only the written text leaves empty sections out.
  EXPECT_EQ(f.Sections(), (std::vector<std::string>{"s", "t"}));

  // The case the fuzzer found: an array of events cut off before a value is set after it.
  auto cut = Parse("[input]\njump={\n\"events\": [Object(InputEventKey,\n");
  ASSERT_TRUE(cut);
  ASSERT_TRUE(cut->Set("video", "label", Value("say \"hi\"")));
  auto back = Parse(cut->Bytes());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Get("video", "label"), Value("say \"hi\""));
  EXPECT_EQ(back->Bytes(), cut->Bytes());
}

TEST(LoadTest, MultiLineStringDecodesWithItsLineBreaks) {
  auto f = Parse("[s]\nml=\"line1\nline2\n\\\"q\\\"\"\n");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Get("s", "ml"), Value("line1\nline2\n\"q\""));
}

TEST(LoadTest, LineLimitIsOneMebibyteWithItsLineFeed) {
  TempDir dir;
  // The longest line that fits, read across several 64 KiB chunks.
  WriteText(dir / "fits.cfg", "[s]\nk=" + std::string(kMaxLine - 3, 'x') + "\nz=1\n");
  // k= takes 2 bytes and the line feed 1, so kMaxLine - 3 x's fill the line exactly, and z shows
  // that the reader is still in step afterwards. One more x, below, is refused.
  File f = mustLoad(dir / "fits.cfg");
  EXPECT_EQ(f.Raw("s", "k")->size(), kMaxLine - 3);
  EXPECT_EQ(f.Raw("s", "z"), "1");

  WriteText(dir / "long.cfg", "[s]\nk=" + std::string(kMaxLine - 2, 'x') + "\n");
  auto r = Load(dir / "long.cfg");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("line longer than"), std::string::npos);

  // A value over several lines counts as one line: its key line through its last line end.
  const std::string half(kMaxLine / 2, 'x');
  // Apart from the x's the text has 11 bytes: 4 up to the first quote, 3 for the closing quote,
  // comma and line feed, 1 for the next quote, 3 for the last quote, bracket and line feed. Two
  // halves less 11 plus 11 make exactly kMaxLine; the next check cuts only 10 and is one byte
  // over.
  EXPECT_TRUE(Parse("k=[\"" + half + "\",\n\"" + half.substr(11) + "\"]\n"));
  EXPECT_FALSE(Parse("k=[\"" + half + "\",\n\"" + half.substr(10) + "\"]\n"));
}

TEST(ReadBytesTest, OnlyARegularFileOfBoundedSizeIsRead) {
  TempDir dir;
  // The result has two layers: the outer one tells of an error, the inner optional whether the
  // file exists. An absent file holds no string and an empty one holds "", so the two stay
  // distinct.
  auto missing = ReadBytes(dir / "absent.cfg");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  WriteText(dir / "empty.cfg", "");
  auto empty = ReadBytes(dir / "empty.cfg");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, std::optional<std::string>(""));

  fs::create_directory(dir / "dir.cfg");
  auto d = Load(dir / "dir.cfg");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "read " + (dir / "dir.cfg").string() + ": not a regular file");
#ifndef _WIN32
  // A pipe would block the reader until a writer comes; it is refused without opening it.
  ASSERT_EQ(mkfifo((dir / "pipe.cfg").c_str(), 0600), 0);
  EXPECT_FALSE(Load(dir / "pipe.cfg"));
#endif

  WriteText(dir / "cap.cfg", std::string(kMaxFile, '\n'));
  auto atCap = ReadBytes(dir / "cap.cfg");
  ASSERT_TRUE(atCap);
  EXPECT_EQ((*atCap)->size(), kMaxFile);
  // The file holds only line feeds, so no line comes near the line limit and the size is the only
  // reason left to refuse it.
  WriteText(dir / "big.cfg", std::string(kMaxFile + 1, '\n'));
  auto big = Load(dir / "big.cfg");
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message().find("larger than"), std::string::npos);
}

// Sections keep the order of their first Set, display before audio; only the keys inside them are
// sorted. Setting window/size/mode twice leaves one line with the later value, 4.
TEST(FileTest, SetEncodesAndOrdersBySorting) {
  File f = New();
  ASSERT_TRUE(f.Set("display", "window/size/mode", int64_t{3}));
  ASSERT_TRUE(f.Set("audio", "bus/master", 0.8));
  ASSERT_TRUE(f.Set("display", "fullscreen", true));
  ASSERT_TRUE(f.Set("display", "window/size/mode", int64_t{4}));
  ASSERT_TRUE(f.Set("player", "name", "Ann \"A\""));
  EXPECT_EQ(f.Bytes(),
            "[display]\n\nfullscreen=true\nwindow/size/mode=4\n\n[audio]\n\nbus/master=0.8\n\n"
            "[player]\n\nname=\"Ann \\\"A\\\"\"\n");
  EXPECT_EQ(f.Keys("display"), (std::vector<std::string>{"fullscreen", "window/size/mode"}));
  EXPECT_EQ(f.Get("display", "window/size/mode"), Value(int64_t{4}));
}

TEST(FileTest, SetRefusesWhatCouldNotBeReadBack) {
  struct Case {
    const char* name;
    Value value;
    const char* error;
  };
  // In the last case k, =, two quotes and the line feed add 5 bytes, so kMaxLine - 4 x's make a
  // line of kMaxLine + 1.
  const Case cases[] = {
      {"infinity", std::numeric_limits<double>::infinity(), "inf is not a finite number"},
      {"minus infinity", -std::numeric_limits<double>::infinity(), "-inf is not a finite number"},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), "nan is not a finite number"},
      {"a line one byte too long", std::string(kMaxLine - 4, 'x'),
       "more than a line of 1048576 bytes can hold"},
  };
  for (const auto& c : cases) {
    File f = New();
    ASSERT_TRUE(f.Set("s", "k", int64_t{1}));
    auto st = f.Set("s", "k", c.value);
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().message().find(c.error), std::string::npos)
        << c.name << ": " << st.error().message();
    EXPECT_EQ(f.Raw("s", "k"), "1") << c.name;
  }
  // The longest line that fits is written and reads back.
  TempDir dir;
  File f = New();
  const std::string longest(kMaxLine - 5, 'x');  // k="..." and the line feed make kMaxLine
  ASSERT_TRUE(f.Set("s", "k", longest));
  ASSERT_TRUE(f.Save(dir / "s.cfg"));
  EXPECT_EQ(mustLoad(dir / "s.cfg").Get("s", "k"), Value(longest));
}

// The format has no way back to "no section" once a header has been written, so these keys must
// come first in the file even when set last. Written after [display], top would be read as a key
// of display.
TEST(FileTest, EmptyNamedSectionSetLateStillReadsBackIntoItself) {
  TempDir dir;
  File f = New();
  ASSERT_TRUE(f.Set("display", "x", int64_t{1}));
  ASSERT_TRUE(f.Set("", "top", int64_t{2}));
  ASSERT_TRUE(f.Save(dir / "s.cfg"));
  File back = mustLoad(dir / "s.cfg");
  EXPECT_EQ(back.Raw("", "top"), "2");
  EXPECT_FALSE(back.Raw("display", "top"));
  EXPECT_EQ(back.Sections(), (std::vector<std::string>{"", "display"}));
}

TEST(SaveTest, CreatesFoldersAndLeavesNoTemporaryFile) {
  TempDir dir;
  File f = New();
  ASSERT_TRUE(f.Set("s", "k", "v"));
  const fs::path target = dir / "a" / "b" / "override.cfg";
  ASSERT_TRUE(f.Save(target));
  EXPECT_EQ(ReadText(target), "[s]\n\nk=\"v\"\n");
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "override.cfg.tmp"));
  // A stale temporary file from a crash is reused.
  WriteText(dir / "a" / "b" / "override.cfg.tmp", std::string(5000, 'z'));
  ASSERT_TRUE(f.Set("s", "k", "w"));
  ASSERT_TRUE(f.Save(target));
  // The stale file's 5,000 bytes are far more than the new text, so a temporary file opened
  // without truncating it would leave z's at the end here.
  EXPECT_EQ(ReadText(target), "[s]\n\nk=\"w\"\n");
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "override.cfg.tmp"));
}

TEST(SaveTest, SecondRenameReplacesATargetTheFirstCouldNot) {
  TempDir dir;
  fs::create_directory(dir / "s.cfg");  // renaming a file over a directory fails
  File f = New();
  ASSERT_TRUE(f.Set("s", "k", int64_t{1}));
  // The folder s.cfg is empty, so the delete between the two renames can remove it and the second
  // rename succeeds.
  ASSERT_TRUE(f.Save(dir / "s.cfg"));
  EXPECT_EQ(ReadText(dir / "s.cfg"), "[s]\n\nk=1\n");
}

TEST(SaveTest, TargetThatCannotBeDeletedKeepsItsContentAndTheTemporaryGoes) {
  TempDir dir;
  // This makes s.cfg a folder with a file in it: neither the rename nor the delete gets it out of
  // the way, so Save has to give up.
  WriteText(dir / "s.cfg" / "inside", "x");
  File f = New();
  ASSERT_TRUE(f.Set("s", "k", int64_t{1}));
  auto st = f.Save(dir / "s.cfg");
  ASSERT_FALSE(st);
  const fs::path tmp = dir / "s.cfg.tmp";
  // The reason is the system's own text: "Is a directory" here, access denied on Windows.
  const std::string reason =
      fs::path::preferred_separator == '/' ? "Is a directory" : std::string();
  // On Windows the reason is empty, so the comparison ends after the colon and the system's text
  // behind it is left open.
  EXPECT_TRUE(st.error().message().starts_with("cannot replace " + (dir / "s.cfg").string() +
                                               ": rename " + tmp.string() + ": " + reason))
      << st.error().message();
  EXPECT_EQ(ReadText(dir / "s.cfg" / "inside"), "x");
  // The temporary file may go here because the target is still whole. In the next test the target
  // is already deleted, and the temporary must stay.
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(SaveTest, BothRenamesFailingAfterTheDeleteKeepTheOnlyCopy) {
  TempDir dir;
  WriteText(dir / "s.cfg", "old");
  WriteText(dir / "s.cfg.tmp", "new");
  int calls = 0;
  // Fails without touching any file, so whatever is gone afterwards was removed by replaceFile
  // itself.
  auto failing = [&](const fs::path&, const fs::path&) {
    ++calls;
    return std::make_error_code(std::errc::permission_denied);
  };
  auto st = replaceFile(dir / "s.cfg.tmp", dir / "s.cfg", failing);
  ASSERT_FALSE(st);
  // One try before the delete and one after it; there is no third.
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
  // A key without a slash is both its own section and its inner key. A slash at either end gives
  // an empty part on that side: /x has an empty section, a/ an empty key. Later slashes stay in
  // the key.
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
