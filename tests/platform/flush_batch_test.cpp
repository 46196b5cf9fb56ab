#include "platform/flush_batch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/local_path.hpp"
#include "platform/durable.hpp"
#include "platform/fsops.hpp"
#include "support/testsupport.hpp"

namespace tl::platform {
namespace {

namespace fs = std::filesystem;

// Files handed over from several threads, open or by name, are each made durable once by the
// next flush, which closes them and starts the next batch empty.
TEST(FlushBatchTest, EveryFileOfABatchIsFlushedOnceAndClosed) {
  test::TempDir dir;
  FlushBatch batch(dir.path());
  std::mutex mu;
  std::map<fs::path, int> flushed;  // guarded by mu
  SetFsTraceForTesting([&](FsEvent k, const fs::path& from, const fs::path&) {
    if (k != FsEvent::FlushFile && k != FsEvent::FlushedInBatch) return;
    std::lock_guard lock(mu);
    ++flushed[from];
  });
  constexpr int kThreads = 4, kEach = 40;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const fs::path p = LocalPath(dir.path(), fmt::format("{}-{}.part", t, i));
        auto f = File::OpenWrite(p, true);
        ASSERT_TRUE(f) << f.error().message();
        ASSERT_TRUE(f->WriteAll("0123456789"));
        batch.Add(std::move(*f), 10);
      }
    });
  }
  for (auto& w : writers) w.join();
  test::WriteText(dir / "left.part", "from an earlier run");
  const auto gathered = batch.Add(dir / "left.part", 19);
  EXPECT_EQ(gathered.Files, static_cast<size_t>(kThreads * kEach + 1));
  EXPECT_EQ(gathered.Bytes, kThreads * kEach * 10 + 19);

  const Status st = batch.Flush();
  const std::map<fs::path, int> once = flushed;
  EXPECT_TRUE(batch.Flush());  // nothing left to flush
  SetFsTraceForTesting(nullptr);
  ASSERT_TRUE(st) << st.error().message();

  EXPECT_EQ(once, flushed);
  EXPECT_EQ(once.size(), static_cast<size_t>(kThreads * kEach + 1));
  for (const auto& [path, n] : once) EXPECT_EQ(n, 1) << path;
  EXPECT_EQ(batch.Add(dir / "left.part", 19).Files, 1u);
  // Closed: a file still open would keep Windows from moving it.
  for (int i = 0; i < kEach; ++i) {
    const fs::path p = LocalPath(dir.path(), fmt::format("0-{}.part", i));
    fs::path moved = p;
    moved += ".moved";
    std::error_code ec;
    fs::rename(p, moved, ec);
    EXPECT_FALSE(ec) << p << ": " << ec.message();
  }
}

// A failed flush of the file system may stand for a failed write-back of any file on it, the
// ones gathered later included. So the failed batch's files are flushed each by itself, every
// later batch too however healthy the disk is again, and a file that fallback cannot flush fails
// its batch by name.
TEST(FlushBatchTest, AFailedFileSystemFlushFallsBackToEachFile) {
#ifndef __linux__
  GTEST_SKIP() << "only Linux flushes a batch through its file system; elsewhere every file of a "
                  "batch is flushed by itself";
#endif
  struct batchRound {
    bool fsFlushFails;
    bool oneRemoved;  // a file of the batch is deleted between Add and Flush
    FsEvent each;     // how each file of a batch that flushes well is made durable
  };
  struct fallbackCase {
    const char* name;
    std::vector<batchRound> rounds;
  };
  const fallbackCase cases[] = {
      {"the failed batch file by file", {{true, false, FsEvent::FlushFile}}},
      {"later batches file by file, the disk healthy again",
       {{true, false, FsEvent::FlushFile},
        {false, false, FsEvent::FlushFile},
        {false, false, FsEvent::FlushFile}}},
      {"batches before the failure flushed whole",
       {{false, false, FsEvent::FlushedInBatch}, {true, false, FsEvent::FlushFile}}},
      {"a file the fallback cannot flush", {{true, true, {}}}},
      {"a file a later batch cannot flush", {{true, false, FsEvent::FlushFile}, {false, true, {}}}},
  };
  struct seamsCleared {
    ~seamsCleared() {
      SetFsTraceForTesting(nullptr);
      SetFileSystemFlushFaultForTesting(nullptr);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    FlushBatch batch(dir.path());
    std::map<fs::path, std::vector<FsEvent>> flushed;  // one thread flushes here
    const seamsCleared cleared;
    SetFsTraceForTesting([&](FsEvent k, const fs::path& from, const fs::path&) {
      if (k == FsEvent::FlushFile || k == FsEvent::FlushedInBatch) flushed[from].push_back(k);
    });
    for (size_t r = 0; r < c.rounds.size(); ++r) {
      const batchRound& want = c.rounds[r];
      SCOPED_TRACE(fmt::format("batch {}", r));
      std::vector<fs::path> files;
      for (int i = 0; i < 3; ++i) {
        files.push_back(LocalPath(dir.path(), fmt::format("{}-{}.part", r, i)));
        test::WriteText(files.back(), "part");
      }
      // Handed over open and by name, as the download engine does both.
      auto written = File::OpenWrite(files[0], false);
      ASSERT_TRUE(written) << written.error().message();
      batch.Add(std::move(*written), 4);
      batch.Add(files[1], 4);
      batch.Add(files[2], 4);
      if (want.oneRemoved) fs::remove(files[1]);
      SetFileSystemFlushFaultForTesting(
          want.fsFlushFails ? std::function<bool()>([] { return true; }) : nullptr);

      const Status st = batch.Flush();
      if (want.oneRemoved) {
        ASSERT_FALSE(st);
        EXPECT_TRUE(Is(st.error(), ErrNotExist)) << st.error().message();
        EXPECT_NE(st.error().message().find(files[1].string()), std::string::npos)
            << st.error().message();
        for (const auto& f : files) {
          for (FsEvent k : flushed[f]) EXPECT_EQ(k, FsEvent::FlushFile) << f;
        }
        continue;
      }
      ASSERT_TRUE(st) << st.error().message();
      for (const auto& f : files) {
        EXPECT_EQ(flushed[f], std::vector<FsEvent>{want.each}) << f;
      }
    }
  }
}

}  // namespace
}  // namespace tl::platform
