/*
 * These tests drive the logger against real files in a temporary folder and check what lands in
 * patcher.log, in its numbered older generations and in an optional mirror callback. Each one
 * opens a logger, usually on a folder prepared with existing content, writes through Printf, then
 * reads the files back and splits them into lines. Sizes matter throughout: a line costs 25 bytes
 * beyond its message, and the cases around rotation and a full disk are built from that sum. Time
 * zone, shared use by threads, absent loggers and use after Close are covered as well.
 */
#include "applog/applog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "support/full_disk.hpp"
#include "support/testsupport.hpp"

namespace tl::applog {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::SetTz;
using test::TempDir;
using test::WriteText;

// Matches the 23-character stamp plus the space after it. It is not anchored, so regex_search
// finds a stamp anywhere in a line.
const std::regex kStamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");

// Collects what the logger mirrors; the logger calls it under its own lock.
struct Mirror {
  // The writer captures this object's address, so a Mirror must outlive the logger it is given to;
  // the tests declare it before the logger for that reason.
  std::string text;
  Writer writer() {
    return [this](std::string_view line) { text.append(line); };
  }
};

// A line of exactly n bytes: 23 of time stamp, a space, the message and the line feed.
std::string messageForLine(size_t n) {
  // The 25 is 23 + 1 + 1, so n = 52 gives 27 letters. n must be at least 25, because the unsigned
  // subtraction would wrap below that.
  return std::string(n - 25, 'm');
}

// The line feeds are dropped and an unterminated tail still counts as a line, so a test that cares
// about the final line feed has to check the raw text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Sets the process's time zone for the test's lifetime.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The value is copied into a string because the pointer from getenv need not stay valid once
    // the environment changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    SetTz(tz);
  }
  ~ScopedTimeZone() { SetTz(old_.value_or("")); }

 private:
  std::optional<std::string> old_;
};

TEST(LoggerTest, LineIsLocalTimeSpaceMessageNewlineInFileAndMirror) {
  TempDir dir;
  Mirror mirror;
  // Neither folder exists yet, so Open has to create both levels.
  auto log = Open(dir / "logs" / "deeper", mirror.writer());
  ASSERT_TRUE(log) << log.error().message();
  EXPECT_EQ(Path(log->get()), dir / "logs" / "deeper" / "patcher.log");

  Printf(log->get(), "plan: {} files, {} B", 3, int64_t{1024});
  (*log)->Line("two\nlines");
  const std::string text = ReadText(dir / "logs" / "deeper" / "patcher.log");
  EXPECT_EQ(text, mirror.text);
  const auto got = lines(text);
  // Two calls give three lines: a line feed inside a message is written as it is, and the text
  // after it gets no stamp of its own.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      got[0], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} plan: 3 files, 1024 B)")))
      << got[0];
  EXPECT_TRUE(std::regex_search(got[1], kStamp));
  EXPECT_EQ(got[2], "lines");
  EXPECT_TRUE(text.ends_with("\n"));
}

// On a full disk the log loses lines, never the caller: it opens, the mirror gets every line,
// and what finds room in the file is whole lines, a torn one ended before the next begins.
TEST(LoggerTest, AFullDiskLosesLinesNotTheLauncher) {
  struct Case {
    const char* name;
    int64_t room;                       // bytes the file may still take after "earlier line\n"
    int64_t roomLater;                  // made free before the third line
    std::vector<std::string> messages;  // what the file holds after the stamp, in order
  };
  // Every line is 23 bytes of stamp, a space, the message and a line feed: "one" takes 28.
  const Case cases[] = {
      {"no room at all", 0, 0, {}},
      {"room for the first line only", 28, 0, {"one"}},
      {"the second line torn, then room again", 40, 1000, {"one", "", "three"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteText(dir / "patcher.log", "earlier line\n");
    Mirror mirror;
    // The disk is limited only after the earlier line is written, so the room counts new bytes
    // alone, and before Open, so opening must succeed even with no room.
    test::FullDisk disk(dir.path(), c.room);
    auto log = Open(dir.path(), mirror.writer());
    ASSERT_TRUE(log) << c.name << ": " << log.error().message();
    Printf(log->get(), "one");
    Printf(log->get(), "two");
    // In the torn case "one" uses 28 of the 40 bytes, leaving 12 for "two", which is cut inside
    // its stamp. With 1000 bytes free again, "three" must first end that fragment and then start
    // on a line of its own.
    disk.setRoom(c.roomLater);
    Printf(log->get(), "three");
    EXPECT_EQ(lines(mirror.text).size(), 3u) << c.name;

    const auto got = lines(ReadText(dir / "patcher.log"));
    // The extra one is the earlier line, which must survive in every case.
    ASSERT_EQ(got.size(), c.messages.size() + 1) << c.name << ": " << ReadText(dir / "patcher.log");
    EXPECT_EQ(got[0], "earlier line") << c.name;
    for (size_t i = 0; i < c.messages.size(); ++i) {
      if (c.messages[i].empty()) {
        // The torn line: a stamp cut short, ended by the line after it.
        EXPECT_FALSE(got[i + 1].ends_with("two")) << c.name;
      } else {
        EXPECT_TRUE(std::regex_search(got[i + 1], kStamp)) << c.name << ": " << got[i + 1];
        EXPECT_TRUE(got[i + 1].ends_with(" " + c.messages[i])) << c.name << ": " << got[i + 1];
      }
    }
  }
}

TEST(LoggerTest, TimeStampIsLocalWithThreeDigitMilliseconds) {
  ScopedTimeZone tz("XXX-7");  // seven hours east of UTC
  // 2024-05-01 06:07:09.050 UTC
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714543629050));
  // Seven hours are added to 06:07, and the 50 milliseconds are padded to "050".
  EXPECT_EQ(formatTime(t), "2024-05-01 13:07:09.050");
  // 50 + 950 milliseconds make a full second, so the carry must reach the seconds field and leave
  // "000".
  EXPECT_EQ(formatTime(t + std::chrono::milliseconds(950)), "2024-05-01 13:07:10.000");
}

TEST(LoggerTest, NewProcessAppendsToExistingLog) {
  TempDir dir;
  WriteText(dir / "patcher.log", "earlier line\n");
  auto log = Open(dir.path(), nullptr);
  ASSERT_TRUE(log);
  Printf(log->get(), "later");
  const auto got = lines(ReadText(dir / "patcher.log"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "earlier line");
  EXPECT_TRUE(got[1].ends_with(" later"));
}

// The limit is inclusive: a file may hold exactly 2 MiB, never a byte more.
TEST(LoggerTest, RotatesOnlyWhenTheLineWouldPassTwoMiB) {
  struct Case {
    size_t lineBytes;
    bool rotates;
  };
  // The file starts 52 bytes short of the limit: a line of 52 fills it exactly and stays, a line
  // of 53 would pass it by one byte and moves whole into a new file.
  for (const Case c : {Case{52, false}, Case{53, true}}) {
    SCOPED_TRACE(c.lineBytes);
    TempDir dir;
    const std::string old(kMaxSize - 52, 'o');
    WriteText(dir / "patcher.log", old);
    auto log = Open(dir.path(), nullptr);
    ASSERT_TRUE(log);
    Printf(log->get(), "{}", messageForLine(c.lineBytes));
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(dir / "patcher.1.log"), old.size());
      EXPECT_EQ(fs::file_size(dir / "patcher.log"), c.lineBytes);
    } else {
      EXPECT_FALSE(fs::exists(dir / "patcher.1.log"));
      EXPECT_EQ(fs::file_size(dir / "patcher.log"), static_cast<uintmax_t>(kMaxSize));
    }
  }
}

TEST(LoggerTest, NewProcessFindingANearlyFullLogRotatesBeforeItsFirstLine) {
  TempDir dir;
  // "first" makes a line of 30 bytes where only 10 are left, so the logger must count the bytes
  // already in the file it finds, not just those it wrote itself.
  WriteText(dir / "patcher.log", std::string(kMaxSize - 10, 'o'));
  auto log = Open(dir.path(), nullptr);
  ASSERT_TRUE(log);
  Printf(log->get(), "first");
  EXPECT_EQ(fs::file_size(dir / "patcher.1.log"), static_cast<uintmax_t>(kMaxSize - 10));
  const auto got = lines(ReadText(dir / "patcher.log"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ends_with(" first"));
}

TEST(LoggerTest, RotationShiftsGenerationsAndDropsTheOldest) {
  TempDir dir;
  // The log is exactly full, so the next line, whatever its length, forces a rotation.
  WriteText(dir / "patcher.log", std::string(kMaxSize, 'c'));
  for (int n = 1; n <= 5; ++n)
    WriteText(dir / fmt::format("patcher.{}.log", n), fmt::format("gen {}", n));
  auto log = Open(dir.path(), nullptr);
  ASSERT_TRUE(log);
  Printf(log->get(), "fresh");

  EXPECT_EQ(fs::file_size(dir / "patcher.1.log"), static_cast<uintmax_t>(kMaxSize));
  // Each generation moves up by one: "gen 1" ends in patcher.2.log and "gen 4" in patcher.5.log,
  // while "gen 5" is gone.
  for (int n = 2; n <= 5; ++n) {
    EXPECT_EQ(ReadText(dir / fmt::format("patcher.{}.log", n)), fmt::format("gen {}", n - 1));
  }
  EXPECT_FALSE(fs::exists(dir / "patcher.6.log"));
  EXPECT_TRUE(ReadText(dir / "patcher.log").ends_with(" fresh\n"));
  // Six entries are the current log and five generations, so rotation leaves no stray file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 6);
}

TEST(LoggerTest, ALineLongerThanTheLimitGoesIntoAFreshFile) {
  TempDir dir;
  auto log = Open(dir.path(), nullptr);
  ASSERT_TRUE(log);
  Printf(log->get(), "small");
  // This line rotates "small" away although no file could hold it within the limit, and it is
  // written uncut. "after" then rotates again, which leaves the long line in generation 1 and
  // "small" in generation 2.
  Printf(log->get(), "{}", messageForLine(kMaxSize + 100));
  Printf(log->get(), "after");
  EXPECT_TRUE(ReadText(dir / "patcher.2.log").ends_with(" small\n"));
  EXPECT_EQ(fs::file_size(dir / "patcher.1.log"), static_cast<uintmax_t>(kMaxSize + 100));
  EXPECT_TRUE(ReadText(dir / "patcher.log").ends_with(" after\n"));
}

TEST(LoggerTest, AbsentLoggerDoesNothing) {
  Logger* none = nullptr;
  Printf(none, "nothing {}", 1);
  Close(none);
  EXPECT_TRUE(Path(none).empty());
  // Even without a logger, Sink must return something that can be called.
  Sink(none)("discarded");
}

TEST(LoggerTest, AfterCloseLinesReachTheMirrorOnly) {
  TempDir dir;
  Mirror mirror;
  auto log = Open(dir.path(), mirror.writer());
  ASSERT_TRUE(log);
  Printf(log->get(), "before");
  Close(log->get());
  // A second Close must be harmless, and the logger object stays usable for the mirror afterwards.
  Close(log->get());
  Printf(log->get(), "after");
  EXPECT_EQ(lines(ReadText(dir / "patcher.log")).size(), 1u);
  const auto mirrored = lines(mirror.text);
  ASSERT_EQ(mirrored.size(), 2u);
  EXPECT_TRUE(mirrored[1].ends_with(" after"));
}

TEST(LoggerTest, OpenFailsWhenTheFolderCannotBeCreated) {
  TempDir dir;
  // A plain file occupies the name, so the folder cannot be made; the error must mention the path.
  WriteText(dir / "logs", "a file where the folder should be");
  auto log = Open(dir / "logs", nullptr);
  ASSERT_FALSE(log);
  EXPECT_THAT(log.error().message(), testing::HasSubstr("logs"));
}

TEST(LoggerTest, SinkWritesThroughTheLogger) {
  TempDir dir;
  auto log = Open(dir.path(), nullptr);
  ASSERT_TRUE(log);
  LogSlot slot;
  slot.Set(Sink(log->get()));
  slot.Printf("sync: {} of {}", 1, 3);
  EXPECT_TRUE(ReadText(dir / "patcher.log").ends_with(" sync: 1 of 3\n"));
}

// Writers on several threads across a rotation: every line whole, none lost, no file over 2 MiB.
TEST(LoggerTest, ConcurrentWritersAcrossARotationLoseAndSplitNothing) {
  TempDir dir;
  // About 20000 bytes are left free. The 1000 lines of 43 bytes need 43000, so roughly 465 fit
  // before the one rotation, and the rest stay far below the limit in the new file.
  std::string filler;
  while (filler.size() < static_cast<size_t>(kMaxSize) - 20000) filler += "filler\n";
  WriteText(dir / "patcher.log", filler);
  auto log = Open(dir.path(), nullptr);
  ASSERT_TRUE(log);

  constexpr int kThreads = 4, kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run; the log is captured by
    // reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) Printf(log->get(), "worker {} line {:04}", t, i);
    });
  }
  for (auto& th : threads) th.join();

  std::map<int, int> next;
  int count = 0;
  // The older file is read first, so each worker's numbers should continue from one file into the
  // next.
  for (const char* name : {"patcher.1.log", "patcher.log"}) {
    EXPECT_LE(fs::file_size(dir / name), static_cast<uintmax_t>(kMaxSize));
    for (const auto& l : lines(ReadText(dir / name))) {
      if (l == "filler") continue;
      std::smatch m;
      // The whole line has to match, so a split line or two mixed together fails here.
      ASSERT_TRUE(std::regex_match(l, m, std::regex(R"(.{23} worker (\d) line (\d{4}))"))) << l;
      const int t = std::stoi(m[1]), i = std::stoi(m[2]);
      // next[t] starts at 0 and rises by one per line, so a gap, a repeat or a swap within one
      // worker shows up at once.
      EXPECT_EQ(i, next[t]++) << "lines of one writer keep their order";
      ++count;
    }
  }
  // The order check cannot notice lines missing from a worker's end; the total does.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace tl::applog
