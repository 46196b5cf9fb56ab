// The download speed limit on the whole engine against a server on loopback: three lanes, files
// fetched whole and into part files, one limit for them all, changed while the run goes on. The
// rates are measured from the progress the engine reports, with room for a loaded machine (which
// can only make a download slower); the exact hold over five seconds is a row of the bench.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "net/rate_limit.hpp"
#include "patch/fake_dist.hpp"
#include "patch/patch.hpp"
#include "support/syncer.hpp"
#include "support/testsupport.hpp"

namespace tl::patch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int64_t kMiB = 1 << 20;

std::string Bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 13 + i / 509);
  return s;
}

// The bytes held over time, as the engine reports them. Any thread.
class Meter {
 public:
  void record(const Progress& p) {
    std::lock_guard lock(mu_);
    if (p.Phase != Phase::Downloading) return;
    samples_.push_back({Clock::now(), p.DoneBytes});
  }
  // Bytes a second between the last samples at or before from and to (times after start).
  double rate(Clock::time_point start, std::chrono::milliseconds from,
              std::chrono::milliseconds to) const {
    std::lock_guard lock(mu_);
    const auto at = [&](Clock::time_point t) -> std::optional<sample> {
      std::optional<sample> last;
      for (const auto& s : samples_) {
        if (s.at > t) break;
        last = s;
      }
      return last;
    };
    const auto a = at(start + from), b = at(start + to);
    if (!a || !b || b->at <= a->at) return 0;
    return static_cast<double>(b->done - a->done) /
           std::chrono::duration<double>(b->at - a->at).count();
  }

 private:
  struct sample {
    Clock::time_point at;
    int64_t done;
  };
  mutable std::mutex mu_;
  std::vector<sample> samples_;  // guarded by mu_
};

class SpeedLimitTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::FakeDist dist;
  Meter meter;
  std::shared_ptr<RateLimit> limit = std::make_shared<RateLimit>();

  void SetUp() override { test::ClearPatchLog(); }

  Syncer make(const manifest::Manifest& m) {
    Syncer s = patch::New(
        dir.path(), std::make_shared<const manifest::Manifest>(m),
        [this](Progress p) { meter.record(p); }, limit);
    s.RetryPause = test::NoPause;
    fs::create_directories(TmpPath(dir.path()));
    return s;
  }
  void expectComplete(Syncer& s, const manifest::Manifest& m) {
    for (const auto& f : m.Install.Files) {
      EXPECT_EQ(fs::file_size(SyncerTestPeer(s).partPath(f.SHA256)), static_cast<uintmax_t>(f.Size))
          << f.Path;
    }
  }
};

// Large files in part files and small ones fetched whole, all three lanes busy: together they
// keep to the limit, and every file arrives whole.
TEST_F(SpeedLimitTest, AllLanesTogetherKeepToOneLimit) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 30; ++i)
    files.emplace_back("small/" + std::to_string(i), Bytes(20000 + i, 'a' + i));
  for (int i = 0; i < 3; ++i)
    files.emplace_back("large/" + std::to_string(i), Bytes(2 * kMiB, 'k' + i));
  auto m = test::MakeRelease(dist, "1.0", files);
  Syncer s = make(m);
  const Plan p = BuildPlan(m, dir.path(), State{}, false);
  constexpr int64_t kLimit = 2 * kMiB;
  limit->Set(kLimit);

  const auto start = Clock::now();
  ASSERT_TRUE(SyncerTestPeer(s).download({}, p));
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  expectComplete(s, m);
  const double bytes = static_cast<double>(p.DownloadBytes);
  // Never faster than the limit allows (one tenth of a second of burst, and the first pieces),
  // and, on a loaded machine, not much slower either.
  EXPECT_GE(took, bytes / kLimit - 0.25) << "took " << took << " s";
  EXPECT_LE(took, bytes / kLimit * 2 + 1) << "took " << took << " s";
  const double held =
      meter.rate(start, 500ms, std::chrono::milliseconds(static_cast<int64_t>(took * 1000) - 200));
  EXPECT_LE(held, kLimit * 1.1);
  EXPECT_GE(held, kLimit * 0.5);
}

// The limit lowered, then lifted, while the files are under way: each change shows within a
// second, and no transfer starts over.
TEST_F(SpeedLimitTest, ChangesTakeHoldWhileTheFilesAreUnderWay) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 3; ++i)
    files.emplace_back("large/" + std::to_string(i), Bytes(3 * kMiB, 'p' + i));
  auto m = test::MakeRelease(dist, "1.0", files);
  Syncer s = make(m);
  const Plan p = BuildPlan(m, dir.path(), State{}, false);
  limit->Set(3 * kMiB);

  const auto start = Clock::now();
  auto run = std::async(std::launch::async, [&] { return SyncerTestPeer(s).download({}, p); });
  std::this_thread::sleep_until(start + 1500ms);
  limit->Set(1 * kMiB);
  std::this_thread::sleep_until(start + 3500ms);
  limit->Set(0);
  const auto lifted = Clock::now();
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(run.get());
  const auto ended = Clock::now();
  expectComplete(s, m);

  const double before = meter.rate(start, 300ms, 1500ms);
  EXPECT_LE(before, 3 * kMiB * 1.15);
  EXPECT_GE(before, 3 * kMiB * 0.5);
  const double lowered = meter.rate(start, 2500ms, 3500ms);
  EXPECT_LE(lowered, 1 * kMiB * 1.15);
  EXPECT_GE(lowered, 1 * kMiB * 0.5);
  // What was left (about 4 MiB) comes at loopback speed once the limit is off.
  EXPECT_LT(ended - lifted, 3s);
  for (const auto& f : m.Install.Files) {
    // One request each: lowering and lifting the limit paused them, never cut them.
    EXPECT_EQ(dist.requestsFor(f.SHA256).size(), 1u) << f.Path;
  }
}

// A limit far below what a file needs still lets it go on, each piece in its turn, and the
// engine's stall rule does not take the limit's pauses for a server gone silent.
TEST_F(SpeedLimitTest, ATinyLimitIsNoStall) {
  auto m =
      test::MakeRelease(dist, "1.0", {{"a.bin", Bytes(40000, 'x')}, {"b.bin", Bytes(300000, 'y')}});
  Syncer s = make(m);
  HttpClientOptions options = DownloadClientOptions();
  options.StallTimeout = 300ms;
  options.Limit = limit;
  s.HTTP = std::make_shared<HttpClient>(options);
  const Plan p = BuildPlan(m, dir.path(), State{}, false);
  limit->Set(100 << 10);
  const auto start = Clock::now();
  ASSERT_TRUE(SyncerTestPeer(s).download({}, p));
  EXPECT_GE(Clock::now() - start, 2500ms);
  expectComplete(s, m);
  EXPECT_TRUE(test::PatchLogWith({"attempt"}).empty());
}

}  // namespace
}  // namespace tl::patch
