#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "gamerun/session.hpp"
#include "support/testsupport.hpp"

namespace tl::gamerun {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(TailLogTest, KeepsTheLastNonBlankLines) {
  test::TempDir dir;
  test::WriteText(dir / "g.log", "x\r\na\r\n\r\nb\r\n   \t\r\n  c \r\n");
  EXPECT_THAT(TailLog(dir / "g.log", 3), ElementsAre("a", "b", "  c "));
  EXPECT_THAT(TailLog(dir / "g.log", 2), ElementsAre("b", "  c "));
  EXPECT_THAT(TailLog(dir / "g.log", 10), ElementsAre("x", "a", "b", "  c "));
  EXPECT_THAT(TailLog(dir / "g.log", 0), IsEmpty());
  test::WriteText(dir / "cr.log", "one\rtwo\nlast");
  EXPECT_THAT(TailLog(dir / "cr.log", 5), ElementsAre("one\rtwo", "last"));
}

TEST(TailLogTest, ReadsOnlyTheLast64KiB) {
  test::TempDir dir;
  // 100 KiB: a first line of 30,000 bytes, then 1,000-byte lines numbered from 0.
  std::string text = std::string(29999, 'A') + "\n";
  for (int i = 0; text.size() < 100 * 1024; ++i) {
    std::string line = std::to_string(i);
    line.resize(999, '.');
    text += line + "\n";
  }
  text.resize(100 * 1024);
  test::WriteText(dir / "big.log", text);
  const auto lines = TailLog(dir / "big.log", 1000);
  ASSERT_FALSE(lines.empty());
  size_t total = 0;
  for (const auto& l : lines) total += l.size() + 1;
  EXPECT_LE(total, 65536u + 1);
  // The window begins inside a line, whose end counts like any other line.
  EXPECT_EQ(lines.front(), text.substr(text.size() - 65536, lines.front().size()));
  EXPECT_NE(lines.front()[0], 'A');
}

// What a crashing game leaves is outside text: the tail is valid UTF-8 whatever the file holds,
// and a window cut inside a character starts at the next one.
TEST(TailLogTest, LinesAreUtf8WhereverTheWindowStarts) {
  test::TempDir dir;
  const std::string r = "\xEF\xBF\xBD";
  const std::string thai = "ก";  // three bytes
  for (size_t k : {1, 2}) {
    // The window starts k bytes into the Thai character that opens the file.
    const size_t xs = size_t(kTailBytes) + k - thai.size() - 5;
    test::WriteText(dir / "g.log", thai + std::string(xs, 'x') + "\nend\n");
    EXPECT_THAT(TailLog(dir / "g.log", 2), ElementsAre(std::string(xs, 'x'), "end")) << k;
  }
  test::WriteText(dir / "g.log", "ok\nbad \xff\xfe\nhalf \xe0\xb8\n");
  EXPECT_THAT(TailLog(dir / "g.log", 3), ElementsAre("ok", "bad " + r + r, "half " + r + r));
}

// A last line longer than the window shows its end rather than nothing.
TEST(TailLogTest, ALineLongerThanTheWindowShowsItsEnd) {
  test::TempDir dir;
  std::string line;
  for (int i = 0; line.size() < 100 * 1024; ++i) line += "ทดสอบ " + std::to_string(i) + " ";
  line += "the end";
  test::WriteText(dir / "g.log", line);
  const auto lines = TailLog(dir / "g.log", 3);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" the end"));
  EXPECT_TRUE(line.ends_with(lines[0]));
  EXPECT_GE(lines[0].size(), size_t(kTailBytes) - 3);
}

TEST(TailLogTest, MissingOrUnreadableFileGivesNothing) {
  test::TempDir dir;
  EXPECT_THAT(TailLog(dir / "none.log", 3), IsEmpty());
  EXPECT_THAT(TailLog(dir.path(), 3), IsEmpty());
}

}  // namespace
}  // namespace tl::gamerun
