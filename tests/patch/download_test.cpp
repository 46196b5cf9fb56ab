// The download engine against a fault-injecting server on loopback: resume, restarts, retries,
// hash checks, runaway and stalled bodies, cancellation, and the progress it reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "base/cancel.hpp"
#include "base/sys_error.hpp"
#include "patch/fake_dist.hpp"
#include "patch/patch.hpp"
#include "platform/durable.hpp"
#include "support/full_disk.hpp"
#include "support/syncer.hpp"
#include "support/testsupport.hpp"

namespace tl::patch {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using namespace std::chrono_literals;

// Fills n bytes with a pattern that depends on the position, so a resume at a wrong offset or a
// doubled piece changes the hash. Going by i * 7 alone, the bytes would repeat after 256; i / 251
// shifts them. With seed 'a', byte 0 is 'a', while byte 256 gets 1792 + 1 added and, modulo 256,
// comes out as 'b'.
std::string Bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
  return s;
}

// Every case runs twice: with small files fetched whole, all by one thread, and written and hashed
// by another (the other files as below), and with every file, however small, fetched by a worker,
// written as it arrives and hashed on a second thread as large files are.
class DownloadTest : public ::testing::TestWithParam<bool> {
 protected:
  test::TempDir dir;
  test::FakeDist dist;
  std::mutex mu;
  std::vector<Progress> records;  // guarded by mu

  void SetUp() override { test::ClearPatchLog(); }

  // The callback appends under mu because progress can arrive from several download threads at
  // once. It captures the fixture, so the syncer must not outlive the test body.
  Syncer make(const manifest::Manifest& m) {
    Syncer s = test::MakeSyncer(dir.path(), m, [this](Progress p) {
      std::lock_guard lock(mu);
      records.push_back(std::move(p));
    });
    if (GetParam()) s.HashThreadFromBytes = 0;
    // The tests enter at download() and not at Run(), so the folder for part files is made here.
    // Several tests also plant a part file in it before the download starts.
    fs::create_directories(TmpPath(dir.path()));
    return s;
  }
  // The empty State records nothing as installed and the install folder is empty too, so the plan
  // holds each file of the release.
  Plan plan(const manifest::Manifest& m) { return BuildPlan(m, dir.path(), State{}, false); }
  // Returns a copy, so a caller can walk the records without the lock while workers are still
  // adding to them, as the RetryPause of one test below does.
  std::vector<Progress> seen() {
    std::lock_guard lock(mu);
    return records;
  }
};

TEST_P(DownloadTest, ResumesPartFileWithRange) {
  const std::string content = Bytes(1000, 'a');
  auto m = test::MakeRelease(dist, "1.0", {{"a.bin", content}});
  Syncer s = make(m);
  const std::string hash = m.Install.Files[0].SHA256.Hex();
  test::WriteText(SyncerTestPeer(s).partPath(hash), content.substr(0, 400));

  ASSERT_TRUE(SyncerTestPeer(s).download({}, plan(m)));
  auto reqs = dist.requestsFor(hash);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].range, "bytes=400-");
  EXPECT_EQ(test::ReadText(SyncerTestPeer(s).partPath(hash)), content);
  auto recs = seen();
  ASSERT_FALSE(recs.empty());
  EXPECT_GT(recs.front().DoneBytes, 400);  // counted from the 400 held bytes on
  EXPECT_EQ(recs.back().DoneBytes, 1000);
  EXPECT_EQ(recs.front().TotalBytes, 1000);
}

// A disk that fills up mid-file ends the run at once, without another attempt: the part file
// keeps what fitted, and once there is room the next run asks only for the rest.
TEST_P(DownloadTest, AFullDiskEndsTheRunAndTheNextResumes) {
  const std::string big = Bytes(600000, 'b');
  auto m = test::MakeRelease(dist, "1.0", {{"big.bin", big}, {"small.bin", Bytes(3000, 's')}});
  Syncer s = make(m);
  const std::string hash = m.Install.Files[0].SHA256.Hex();
  {
    test::FullDisk disk(TmpPath(dir.path()), 250000);
    auto st = SyncerTestPeer(s).download({}, plan(m));
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrDiskFull)) << st.error().message();
    // Whichever of the two writes met the full disk first is the one named.
    EXPECT_THAT(st.error().message(), testing::AnyOf(testing::StartsWith("big.bin: write "),
                                                     testing::StartsWith("small.bin: write ")));
    EXPECT_EQ(dist.requestsFor(hash).size(), 1u) << "a full disk is not retried";
  }
  const auto held = static_cast<int64_t>(fs::file_size(SyncerTestPeer(s).partPath(hash)));
  EXPECT_GT(held, 0);
  // The two files arrive side by side: the small one may hold all, part or none of itself.
  std::error_code none;
  const auto small = fs::file_size(SyncerTestPeer(s).partPath(m.Install.Files[1].SHA256), none);
  EXPECT_EQ(HeldBytes(dir.path(), plan(m)), held + (none ? 0 : static_cast<int64_t>(small)));

  ASSERT_TRUE(SyncerTestPeer(s).download({}, plan(m)));
  auto reqs = dist.requestsFor(hash);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].range, fmt::format("bytes={}-", held));
  EXPECT_EQ(test::ReadText(SyncerTestPeer(s).partPath(hash)), big);
}

TEST_P(DownloadTest, ServerIgnoringRangeRestartsTheFile) {
  const std::string content = Bytes(300000, 'b');
  auto m = test::MakeRelease(dist, "1.0", {{"a.bin", content}});
  Syncer s = make(m);
  const std::string hash = m.Install.Files[0].SHA256.Hex();
  dist.script(hash, {Fault::IgnoreRange});
  test::WriteText(SyncerTestPeer(s).partPath(hash), content.substr(0, 400));

  ASSERT_TRUE(SyncerTestPeer(s).download({}, plan(m)));
  EXPECT_EQ(dist.requestsFor(hash).at(0).range, "bytes=400-");
  EXPECT_EQ(test::ReadText(SyncerTestPeer(s).partPath(hash)), content);
  auto recs = seen();
  ASSERT_GE(recs.size(), 2u);
  // The held 400 bytes are taken off before the first new piece is counted.
  EXPECT_LT(recs.front().DoneBytes, 300000);
  EXPECT_EQ(recs.back().DoneBytes, 300000);
  for (size_t i = 1; i < recs.size(); ++i) EXPECT_GT(recs[i].DoneBytes, recs[i - 1].DoneBytes);
}

// The length of a part file decides first: one that is too long or empty is fetched anew without a
// Range. One of exactly 1000 bytes is hashed, and only a match saves the request.
TEST_P(DownloadTest, PartFilesOfWrongLengthAreDiscardedAndCompleteOnesAccepted) {
  struct Case {
    std::string name;
    size_t partLen;  // bytes of a part file left behind (npos: none)
    bool corruptPart;
    int wantRequests;
    std::string wantRange;
    bool folder = false;  // an empty folder in the part file's place instead
  };
  const std::string content = Bytes(1000, 'c');
  const std::vector<Case> cases = {
      {"longer than the file", 1500, false, 1, ""},     {"empty", 0, false, 1, ""},
      {"complete and correct", 1000, false, 0, ""},     {"complete but corrupt", 1000, true, 1, ""},
      {"a folder in its place", 0, false, 1, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder and server. The content, and so the hash and the part file's
    // name, is the same throughout, and a shared server would add up the requests of earlier
    // cases.
    test::TempDir d;
    test::FakeDist server;
    auto m = test::MakeRelease(server, "1.0", {{"a.bin", content}});
    Syncer s = test::MakeSyncer(d.path(), m);
    if (GetParam()) s.HashThreadFromBytes = 0;
    fs::create_directories(TmpPath(d.path()));
    std::string part = c.partLen <= content.size() ? content.substr(0, c.partLen)
                                                   : content + std::string(c.partLen - 1000, 'x');
    // Flipping one bit keeps the length at 1000, so only hashing the part file can tell that it is
    // bad.
    if (c.corruptPart) part[10] ^= 1;
    if (c.folder) {
      fs::create_directory(SyncerTestPeer(s).partPath(m.Install.Files[0].SHA256));
    } else {
      test::WriteText(SyncerTestPeer(s).partPath(m.Install.Files[0].SHA256), part);
    }
    auto st = SyncerTestPeer(s).download({}, BuildPlan(m, d.path(), State{}, false));
    ASSERT_TRUE(st) << st.error().message();
    auto reqs = server.requests();
    ASSERT_EQ(static_cast<int>(reqs.size()), c.wantRequests);
    if (!reqs.empty()) {
      EXPECT_EQ(reqs[0].range, c.wantRange);
    }
    EXPECT_EQ(test::ReadText(SyncerTestPeer(s).partPath(m.Install.Files[0].SHA256)), content);
  }
}

TEST_P(DownloadTest, NotFoundIsTriedThreeTimesWithGrowingPauses) {
  auto m = test::MakeRelease(dist, "1.0", {{"data/a.bin", Bytes(100, 'd')}});
  const std::string hash = m.Install.Files[0].SHA256.Hex();
  dist.script(hash, {Fault::NotFound, Fault::NotFound, Fault::NotFound});
  Syncer s = make(m);
  s.Retry.Random = [] { return 0.0; };  // no spread: the pauses as they grow
  std::vector<std::chrono::milliseconds> pauses;
  s.RetryPause = [&](std::chrono::milliseconds d, std::stop_token) {
    pauses.push_back(d);
    return true;
  };

  auto st = SyncerTestPeer(s).download({}, plan(m));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "data/a.bin: data/a.bin: server answered 404 Not Found");
  EXPECT_EQ(As<HashMismatchError>(st.error()), nullptr);
  EXPECT_FALSE(Is(st.error(), ErrCancelled));
  EXPECT_EQ(dist.requestsFor(hash).size(), 3u);
  EXPECT_THAT(pauses, ::testing::ElementsAre(1s, 2s));
  EXPECT_THAT(test::PatchLogLines(),
              ::testing::ElementsAre(
                  "download: data/a.bin: attempt 1 of 3 failed: data/a.bin: server answered 404 "
                  "Not Found; trying again in 1.0 s",
                  "download: data/a.bin: attempt 2 of 3 failed: data/a.bin: server answered 404 "
                  "Not Found; trying again in 2.0 s",
                  "download: data/a.bin: attempt 3 of 3 failed: data/a.bin: server answered 404 "
                  "Not Found; giving up"));
}

TEST_P(DownloadTest, CorruptTransferIsDeletedAndRefetchedFromZero) {
  const std::string content = Bytes(5000, 'e');
  auto m = test::MakeRelease(dist, "1.0", {{"a.bin", content}});
  const std::string hash = m.Install.Files[0].SHA256.Hex();
  dist.script(hash, {Fault::CutMidway, Fault::WrongBytes});
  Syncer s = make(m);

  ASSERT_TRUE(SyncerTestPeer(s).download({}, plan(m)));
  auto reqs = dist.requestsFor(hash);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].range, "");
  EXPECT_EQ(reqs[1].range, "bytes=2500-");  // resumes after the cut
  EXPECT_EQ(reqs[2].range, "");             // the mismatch threw the part file away
  EXPECT_EQ(test::ReadText(SyncerTestPeer(s).partPath(hash)), content);
  // The cut brought bytes and used up no attempt; the mismatch did.
  std::vector<int64_t> retries;
  for (const auto& p : seen()) retries.push_back(p.Retry);
  EXPECT_EQ(retries.front(), 0);
  EXPECT_EQ(retries.back(), 1);
}

TEST_P(DownloadTest, PersistentMismatchEndsWithHashMismatchError) {
  auto m = test::MakeRelease(dist, "1.0", {{"a.bin", Bytes(2000, 'f')}});
  const std::string hash = m.Install.Files[0].SHA256.Hex();
  dist.script(hash, {Fault::WrongBytes, Fault::WrongBytes, Fault::WrongBytes});
  Syncer s = make(m);

  auto st = SyncerTestPeer(s).download({}, plan(m));
  ASSERT_FALSE(st);
  const auto* mismatch = As<HashMismatchError>(st.error());
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->Path, "a.bin");
  EXPECT_EQ(mismatch->Want, hash);
  EXPECT_EQ(mismatch->Got.size(), 64u);
  EXPECT_EQ(st.error().message(), "a.bin: a.bin: sha256 " + mismatch->Got + ", expected " + hash);
  EXPECT_FALSE(fs::exists(SyncerTestPeer(s).partPath(hash)));
  for (const auto& r : dist.requestsFor(hash)) EXPECT_EQ(r.range, "");
}

TEST_P(DownloadTest, RunawayBodyIsCutAtTheListedSize) {
  const std::string content = Bytes(70000, 'g');
  auto m = test::MakeRelease(dist, "1.0", {{"a.bin", content}});
  const std::string hash = m.Install.Files[0].SHA256.Hex();
  dist.script(hash, {Fault::Endless});
  Syncer s = make(m);

  // The first attempt stops at 70,000 bytes and fails; the second finds a complete, correct
  // part file and needs no request.
  auto st = SyncerTestPeer(s).download({}, plan(m));
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(dist.requestsFor(hash).size(), 1u);
  EXPECT_EQ(fs::file_size(SyncerTestPeer(s).partPath(hash)), 70000u);
}

// A stalled transfer fails after the stall limit and keeps what it received; while it stalls,
// progress goes on being reported. One that never brings a byte uses up its attempts.
TEST_P(DownloadTest, StalledTransferFailsAndIsRetried) {
  const std::string content = Bytes(4000, 'h');
  auto m = test::MakeRelease(dist, "1.0", {{"a.bin", content}});
  const std::string hash = m.Install.Files[0].SHA256.Hex();
  dist.script(hash, {Fault::Stall, Fault::Stall});
  Syncer s = make(m);
  auto opts = DownloadClientOptions();
  opts.StallTimeout = 500ms;
  s.HTTP = std::make_shared<HttpClient>(opts);
  s.MaxAttempts = 2;
  s.ReportEvery = 50ms;

  auto st = SyncerTestPeer(s).download({}, plan(m));
  ASSERT_TRUE(st) << st.error().message();
  auto reqs = dist.requestsFor(hash);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].range, "bytes=2000-");  // the bytes before the stall were kept
  EXPECT_EQ(reqs[2].range, "bytes=3000-");
  EXPECT_EQ(test::ReadText(SyncerTestPeer(s).partPath(hash)), content);
  int quiet = 0;  // records while the first stall held the file at 2,000 bytes
  for (const auto& r : seen()) quiet += r.DoneBytes == 2000 && r.WaitSeconds == 0 ? 1 : 0;
  EXPECT_GE(quiet, 3);
  EXPECT_EQ(test::PatchLogWith(
                {"a.bin: the transfer ended at 2000 of 4000 B", "no data received for 500 ms"})
                .size(),
            1u);
  EXPECT_EQ(test::PatchLogWith({"a.bin: resuming from 3000 of 4000 B"}).size(), 1u);
}

TEST_P(DownloadTest, TransferThatNeverBringsAByteUsesUpItsAttempts) {
  auto m = test::MakeRelease(dist, "1.0", {{"a.bin", Bytes(4000, 'h')}});
  const std::string hash = m.Install.Files[0].SHA256.Hex();
  dist.script(hash, {Fault::Silent, Fault::Silent});
  Syncer s = make(m);
  auto opts = DownloadClientOptions();
  opts.StallTimeout = 300ms;
  s.HTTP = std::make_shared<HttpClient>(opts);
  s.MaxAttempts = 2;

  auto st = SyncerTestPeer(s).download({}, plan(m));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), ::testing::HasSubstr("no data received for 300 ms"));
  EXPECT_EQ(dist.requestsFor(hash).size(), 2u);
  EXPECT_EQ(test::PatchLogWith({"attempt 1 of 2 failed", "no data received"}).size(), 1u);
  EXPECT_EQ(test::PatchLogWith({"attempt 2 of 2 failed", "giving up"}).size(), 1u);
}

// A connection cut again and again: each attempt that brings the file further is not counted,
// so three attempts are enough however often it is cut.
TEST_P(DownloadTest, CutsThatBringBytesUseUpNoAttempt) {
  const std::string content = Bytes(5000, 'q');
  auto m = test::MakeRelease(dist, "1.0", {{"a.bin", content}});
  const std::string hash = m.Install.Files[0].SHA256.Hex();
  dist.script(hash, {Fault::CutMidway, Fault::CutMidway, Fault::CutMidway, Fault::CutMidway});
  Syncer s = make(m);
  std::vector<std::chrono::milliseconds> pauses;
  s.Retry.Random = [] { return 0.0; };
  s.RetryPause = [&](std::chrono::milliseconds d, std::stop_token) {
    pauses.push_back(d);
    return true;
  };

  ASSERT_TRUE(SyncerTestPeer(s).download({}, plan(m)));
  auto reqs = dist.requestsFor(hash);
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[1].range, "bytes=2500-");
  EXPECT_EQ(reqs[4].range, fmt::format("bytes={}-", 2500 + 1250 + 625 + 312));
  EXPECT_EQ(test::ReadText(SyncerTestPeer(s).partPath(hash)), content);
  EXPECT_THAT(pauses, ::testing::Each(1s));  // each a first pause: nothing failed for good
  for (const auto& r : seen()) EXPECT_EQ(r.Retry, 0);
  EXPECT_EQ(test::PatchLogWith({"a.bin: the transfer ended at"}).size(), 4u);
  EXPECT_TRUE(test::PatchLogWith({"giving up"}).empty());
}

// A 206 from the wrong place and an answer shorter than asked are the server's faults: the held
// bytes stay, nothing lands where it does not belong, and it is never called a hash mismatch.
TEST_P(DownloadTest, ServerFaultsKeepTheHeldBytes) {
  struct Case {
    std::string name;
    std::vector<Fault> faults;
    std::string wantLog;
    std::vector<std::string> wantRanges;
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"206 from the wrong place",
       {Fault::WrongRange},
       "a.bin: the server sent bytes from 0 where 400 were asked for",
       {"bytes=400-", "bytes=400-"}},
      {"answer ends early",
       {Fault::Short},
       "a.bin: the server's answer ended after 700 of 1000 bytes",
       {"bytes=400-", "bytes=700-"}},
      {"206 from the wrong place every time",
       {Fault::WrongRange, Fault::WrongRange, Fault::WrongRange},
       "a.bin: the server sent bytes from 0 where 400 were asked for; giving up",
       {"bytes=400-", "bytes=400-", "bytes=400-"},
       true},
  };
  const std::string content = Bytes(1000, 'r');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ClearPatchLog();
    test::TempDir d;
    test::FakeDist server;
    auto m = test::MakeRelease(server, "1.0", {{"a.bin", content}});
    const std::string hash = m.Install.Files[0].SHA256.Hex();
    server.script(hash, c.faults);
    Syncer s = test::MakeSyncer(d.path(), m);
    if (GetParam()) s.HashThreadFromBytes = 0;
    fs::create_directories(TmpPath(d.path()));
    const fs::path part = SyncerTestPeer(s).partPath(hash);
    test::WriteText(part, content.substr(0, 400));

    auto st = SyncerTestPeer(s).download({}, BuildPlan(m, d.path(), State{}, false));
    std::vector<std::string> ranges;
    for (const auto& r : server.requestsFor(hash)) ranges.push_back(r.range);
    EXPECT_EQ(ranges, c.wantRanges);
    EXPECT_EQ(test::PatchLogWith({c.wantLog}).size(), 1u)
        << ::testing::PrintToString(test::PatchLogLines());
    if (c.fails) {
      ASSERT_FALSE(st);
      EXPECT_EQ(As<HashMismatchError>(st.error()), nullptr);
      EXPECT_EQ(test::ReadText(part), content.substr(0, 400));
    } else {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(test::ReadText(part), content);
    }
  }
}

// A busy server's Retry-After is waited for, spread a little, and the wait is reported.
TEST_P(DownloadTest, BusyServerIsWaitedForAsItAsks) {
  struct Case {
    Fault fault;
    std::chrono::seconds asked;
    const char* status;
  };
  const Case cases[] = {{Fault::Busy, 7s, "503 Service Unavailable"},
                        {Fault::Throttled, 3s, "429 Too Many Requests"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    test::ClearPatchLog();
    test::TempDir d;
    test::FakeDist server;
    const std::string content = Bytes(300, 's');
    auto m = test::MakeRelease(server, "1.0", {{"a.bin", content}});
    const std::string hash = m.Install.Files[0].SHA256.Hex();
    server.script(hash, {c.fault});
    std::mutex recMu;
    std::vector<Progress> recs;
    Syncer s = test::MakeSyncer(d.path(), m, [&](Progress p) {
      std::lock_guard lock(recMu);
      recs.push_back(p);
    });
    if (GetParam()) s.HashThreadFromBytes = 0;
    fs::create_directories(TmpPath(d.path()));
    std::vector<std::chrono::milliseconds> pauses;
    s.RetryPause = [&](std::chrono::milliseconds d, std::stop_token) {
      pauses.push_back(d);
      return true;
    };

    ASSERT_TRUE(SyncerTestPeer(s).download({}, BuildPlan(m, d.path(), State{}, false)));
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_GE(pauses[0], c.asked);
    EXPECT_LE(pauses[0], std::chrono::milliseconds(c.asked) * 3 / 2);
    std::lock_guard lock(recMu);
    const auto waiting =
        std::find_if(recs.begin(), recs.end(), [](const Progress& p) { return p.WaitSeconds > 0; });
    ASSERT_NE(waiting, recs.end());
    EXPECT_EQ(waiting->Retry, 1);
    EXPECT_EQ(waiting->Attempts, 3);
    EXPECT_EQ(waiting->File, "a.bin");
    EXPECT_NEAR(waiting->WaitSeconds, std::chrono::duration<double>(pauses[0]).count(), 0.5);
    EXPECT_EQ(test::PatchLogWith({std::string("a.bin: server answered ") + c.status,
                                  fmt::format("(the server asked to wait {} s)", c.asked.count())})
                  .size(),
              1u);
  }
}

// A small file whose first attempt failed goes on with its next one while every lane is held
// by a large file, rather than waiting for one of them to end.
TEST_P(DownloadTest, FailedSmallFileIsRetriedBesideStalledLargeOnes) {
  auto m = test::MakeRelease(dist, "1.0",
                             {{"small.bin", Bytes(100, 'x')},
                              {"big1.bin", Bytes(300000, 'u')},
                              {"big2.bin", Bytes(300001, 'v')},
                              {"big3.bin", Bytes(300002, 'w')}});
  const auto& f = m.Install.Files;
  dist.script(f[0].SHA256, {Fault::ServerError});
  for (size_t i = 1; i < 4; ++i) dist.script(f[i].SHA256, {Fault::Silent});
  Syncer s = make(m);
  std::stop_source stop;
  auto done = std::async(std::launch::async,
                         [&] { return SyncerTestPeer(s).download(stop.get_token(), plan(m)); });
  EXPECT_TRUE(test::WaitFor([&] { return dist.requestsFor(f[0].SHA256).size() >= 2; }));
  EXPECT_TRUE(test::WaitFor([&] {
    return fs::exists(SyncerTestPeer(s).partPath(f[0].SHA256)) &&
           fs::file_size(SyncerTestPeer(s).partPath(f[0].SHA256)) == 100;
  }));
  // The small file done, its lane takes the last large one.
  EXPECT_TRUE(test::WaitFor([&] { return dist.requests().size() == 5; }));
  stop.request_stop();
  EXPECT_TRUE(Is(done.get().error(), ErrCancelled));
}

// A small file trickling in never keeps the large ones from starting beside it.
TEST_P(DownloadTest, TricklingSmallFileHoldsUpNoLargeOne) {
  auto m = test::MakeRelease(dist, "1.0",
                             {{"small.bin", Bytes(10000, 't')},
                              {"big1.bin", Bytes(300000, 'u')},
                              {"big2.bin", Bytes(300001, 'v')},
                              {"big3.bin", Bytes(300002, 'w')}});
  const auto& f = m.Install.Files;
  dist.script(f[0].SHA256, {Fault::Trickle});
  Syncer s = make(m);

  ASSERT_TRUE(SyncerTestPeer(s).download({}, plan(m)));
  const auto ended = dist.trickleEnded();
  ASSERT_TRUE(ended);
  for (size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(f[i].Path);
    const auto reqs = dist.requestsFor(f[i].SHA256);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_LT(reqs[0].at, *ended);
  }
  for (const auto& file : f) {
    EXPECT_EQ(fs::file_size(SyncerTestPeer(s).partPath(file.SHA256)),
              static_cast<uintmax_t>(file.Size));
  }
}

TEST_P(DownloadTest, CancellationEndsTransferAndPausePromptly) {
  struct Case {
    std::string name;
    std::vector<Fault> faults;
    int requestsBeforeCancel;
  };
  const std::vector<Case> cases = {
      {"during a stalled transfer", {Fault::Stall}, 1},
      {"during the two-second pause", {Fault::NotFound, Fault::NotFound}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    test::FakeDist server;
    const std::string content = Bytes(4000, 'i');
    auto m = test::MakeRelease(server, "1.0", {{"a.bin", content}});
    const std::string hash = m.Install.Files[0].SHA256.Hex();
    server.script(hash, c.faults);
    Syncer s = test::MakeSyncer(d.path(), m);
    if (GetParam()) s.HashThreadFromBytes = 0;
    s.RetryPause = SleepFor;  // the pause itself is what is cancelled
    fs::create_directories(TmpPath(d.path()));
    std::stop_source stop;
    auto done = std::async(std::launch::async, [&] {
      return SyncerTestPeer(s).download(stop.get_token(), BuildPlan(m, d.path(), State{}, false));
    });
    ASSERT_TRUE(test::WaitFor(
        [&] { return static_cast<int>(server.requests().size()) >= c.requestsBeforeCancel; }));
    std::this_thread::sleep_for(200ms);
    const auto cancelledAt = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s);
    auto st = done.get();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "cancelled");
    EXPECT_TRUE(Is(st.error(), ErrCancelled));
    EXPECT_EQ(static_cast<int>(server.requests().size()), c.requestsBeforeCancel);
    // The stalled transfer's bytes stay for the next run.
    if (c.faults.front() == Fault::Stall) {
      EXPECT_EQ(fs::file_size(SyncerTestPeer(s).partPath(hash)), 2000u);
    }
  }
}

TEST_P(DownloadTest, FileFailingForGoodStopsTheOthersAndKeepsTheirParts) {
  auto m = test::MakeRelease(dist, "1.0",
                             {{"big1.bin", Bytes(300000, 'j')},
                              {"big2.bin", Bytes(300001, 'k')},
                              {"small.bin", Bytes(100, 'l')}});
  const auto& f = m.Install.Files;
  dist.script(f[0].SHA256, {Fault::Stall});
  dist.script(f[1].SHA256, {Fault::Stall});
  dist.script(f[2].SHA256, {Fault::ServerError, Fault::ServerError, Fault::ServerError});
  Syncer s = make(m);
  // The small file fails for good only once both stalled transfers have received their first
  // halves.
  s.RetryPause = [&](std::chrono::milliseconds, std::stop_token) {
    return test::WaitFor([&] {
      int64_t most = 0;
      for (const auto& r : seen()) most = std::max(most, r.DoneBytes);
      return most >= 300000;
    });
  };

  const auto started = std::chrono::steady_clock::now();
  auto st = SyncerTestPeer(s).download({}, plan(m));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "small.bin: small.bin: server answered 500 Internal Server Error");
  EXPECT_LT(took, 5s);  // 1 s + 2 s of pauses, then the stalled transfers end at once
  EXPECT_EQ(fs::file_size(SyncerTestPeer(s).partPath(f[0].SHA256)), 150000u);
  EXPECT_EQ(fs::file_size(SyncerTestPeer(s).partPath(f[1].SHA256)), 150000u);
}

TEST_P(DownloadTest, LargeFileCutMidwayResumesAndComesOutWhole) {
  // Several MiB: the second thread's buffers fill, wait and are handed over many times.
  const std::string content = Bytes(5 * 1024 * 1024 + 123, 'p');
  auto m = test::MakeRelease(dist, "1.0", {{"big.pck", content}});
  const std::string hash = m.Install.Files[0].SHA256.Hex();
  dist.script(hash, {Fault::CutMidway, Fault::WrongBytes});
  Syncer s = make(m);
  test::WriteText(SyncerTestPeer(s).partPath(hash), content.substr(0, 1500000));

  ASSERT_TRUE(SyncerTestPeer(s).download({}, plan(m)));
  const auto reqs = dist.requestsFor(hash);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].range, "bytes=1500000-");
  EXPECT_EQ(reqs[1].range, fmt::format("bytes={}-", 1500000 + (content.size() - 1500000) / 2));
  EXPECT_EQ(reqs[2].range, "");  // the mismatch threw the part file away
  EXPECT_TRUE(test::ReadText(SyncerTestPeer(s).partPath(hash)) == content);
}

TEST_P(DownloadTest, ProgressNamesEachFileInPlanOrder) {
  auto m = test::MakeRelease(
      dist, "1.0",
      {{"c.bin", Bytes(3000, 'm')}, {"a.bin", Bytes(1000, 'n')}, {"b.bin", Bytes(2000, 'o')}});
  Syncer s = make(m);
  s.Concurrency = 1;  // one at a time, so the records come in plan order
  const Plan p = plan(m);
  ASSERT_TRUE(SyncerTestPeer(s).download({}, p));
  auto recs = seen();
  ASSERT_EQ(recs.size(), 3u);
  const std::vector<std::string> order = {"a.bin", "b.bin", "c.bin"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recs[i].Phase, Phase::Downloading);
    EXPECT_EQ(recs[i].File, order[i]);
    EXPECT_EQ(recs[i].FileIndex, static_cast<int64_t>(i) + 1);
    EXPECT_EQ(recs[i].FileCount, 3);
    EXPECT_EQ(recs[i].TotalBytes, 6000);
    EXPECT_EQ(recs[i].Retry, 0);
  }
  EXPECT_EQ(recs.back().DoneBytes, 6000);
  auto j = ToJson(recs.back());
  EXPECT_EQ(j.dump(), R"({"phase":"downloading","file":"c.bin","file_index":3,"file_count":3,)"
                      R"("done_bytes":6000,"total_bytes":6000,"bytes_per_s":)" +
                          j["bytes_per_s"].dump() + R"(,"eta_seconds":)" + j["eta_seconds"].dump() +
                          R"(,"retry":0,"attempts":3,"wait_seconds":0.0})");
}

// Also: the part files are flushed in batches rather than each as it closes, but every one of
// them is flushed before the download returns, the swap's renames relying on it.
TEST_P(DownloadTest, ManyFilesOnAllWorkers) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 40; ++i) {
    files.emplace_back("f/" + std::to_string(i), Bytes(1000 + i * 997, static_cast<char>(i)));
  }
  auto m = test::MakeRelease(dist, "1.0", files);
  dist.script(m.Install.Files[7].SHA256, {Fault::CutMidway});
  dist.script(m.Install.Files[9].SHA256, {Fault::WrongBytes});
  Syncer s = make(m);
  const Plan p = plan(m);
  std::mutex flushMu;
  std::set<fs::path> flushed;  // guarded by flushMu
  platform::SetFsTraceForTesting([&](platform::FsEvent k, const fs::path& from, const fs::path&) {
    if (k != platform::FsEvent::FlushFile && k != platform::FsEvent::FlushedInBatch) return;
    std::lock_guard lock(flushMu);
    flushed.insert(from);
  });
  const Status done = SyncerTestPeer(s).download({}, p);
  platform::SetFsTraceForTesting(nullptr);
  ASSERT_TRUE(done);
  for (const auto& f : m.Install.Files) {
    const fs::path part = SyncerTestPeer(s).partPath(f.SHA256);
    EXPECT_EQ(fs::file_size(part), static_cast<uintmax_t>(f.Size));
    EXPECT_TRUE(flushed.contains(part)) << f.Path;
  }
  auto recs = seen();
  EXPECT_EQ(recs.back().DoneBytes <= p.DownloadBytes, true);
  int64_t most = 0;
  for (const auto& r : recs) most = std::max(most, r.DoneBytes);
  EXPECT_EQ(most, p.DownloadBytes);
}

// While no byte arrives, a record still comes every quiet second: the speed falls and the time
// left grows; a file waiting for its next attempt counts down instead.
TEST(ProgressFeedTest, QuietTimeIsReportedAsSuch) {
  std::vector<Progress> recs;
  progressTracker tracker(100000);
  progressFeed feed([&](Progress p) { recs.push_back(std::move(p)); }, tracker, 2, 3);
  const auto t0 = progressTracker::Clock::now();
  feed.received("a.bin", 0, 1000, 0, t0);
  feed.received("a.bin", 0, 1000, 0, t0 + 500ms);  // 2,000 B/s from here
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_DOUBLE_EQ(recs.back().BytesPerS, 2000);

  feed.tick(t0 + 900ms, 1s);  // reported 400 ms ago: nothing new
  EXPECT_EQ(recs.size(), 2u);
  for (int s = 2; s <= 5; ++s) feed.tick(t0 + std::chrono::seconds(s), 1s);
  ASSERT_EQ(recs.size(), 6u);
  for (size_t i = 2; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].File, "a.bin");
    EXPECT_EQ(recs[i].DoneBytes, 2000);
    EXPECT_LT(recs[i].BytesPerS, recs[i - 1].BytesPerS);
    EXPECT_GT(recs[i].ETASeconds, recs[i - 1].ETASeconds);
  }

  feed.waiting("b.bin", 1, 1, t0 + 15s, t0 + 5s);
  ASSERT_EQ(recs.size(), 7u);
  EXPECT_EQ(recs.back().File, "b.bin");
  EXPECT_EQ(recs.back().FileIndex, 2);
  EXPECT_EQ(recs.back().Retry, 1);
  EXPECT_EQ(recs.back().Attempts, 3);
  EXPECT_DOUBLE_EQ(recs.back().WaitSeconds, 10);
  feed.tick(t0 + 6s, 1s);
  EXPECT_DOUBLE_EQ(recs.back().WaitSeconds, 9);
  feed.waited(1);
  feed.tick(t0 + 7s, 1s);
  EXPECT_EQ(recs.back().WaitSeconds, 0);
}

// The names show which hashing path failed: false gives OnTheWorker, true gives OnASecondThread.
INSTANTIATE_TEST_SUITE_P(Hashing, DownloadTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "OnASecondThread" : "OnTheWorker");
});

}  // namespace
}  // namespace tl::patch
