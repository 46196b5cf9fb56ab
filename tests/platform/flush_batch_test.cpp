#include "platform/flush_batch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/local_path.hpp"
#include "platform/durable.hpp"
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

}  // namespace
}  // namespace tl::platform
