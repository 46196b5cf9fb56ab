// Ranges of a blob fetched from the fault-injecting server: as many at once as it takes, one at a
// time from the first answer that shows it will not, and only the bytes asked for reach the sink.
#include "patch/range_fetch.hpp"

#include <gtest/gtest.h>

#include "net/http_failure.hpp"
#include "patch/fake_dist.hpp"
#include "support/noise.hpp"

namespace tl::patch {
namespace {

using test::Fault;
// Signed, as the offsets and sizes it is multiplied with are.
constexpr int64_t K = 1024;

class RangeFetchTest : public ::testing::Test {
 protected:
  // The members below build on one another in declaration order: the blob is made, added to the
  // server, and the hash that returns forms the address. Moving url above sha would read a string
  // not yet constructed.
  test::FakeDist dist;
  HttpClient http;
  // 4 MiB, so its last offset is 4194303. Noise makes bytes delivered under a wrong offset differ
  // from the expected slice.
  const std::string blob = test::NoiseBytes(4 << 20, 9);
  const std::string sha = dist.add(blob);
  const std::string url = dist.blobBase() + sha.substr(0, 2) + "/" + sha;

  // What reached the sink, checked against the blob: in order, each byte where it belongs.
  Status fetch(rangeFetcher& f, const std::vector<ByteRange>& ranges, int64_t& got) {
    got = 0;
    // One before the first offset, so a piece at offset 0 passes the strict comparison. After
    // that, last is the final byte delivered, and a piece that repeats or overlaps it fails.
    int64_t last = -1;
    return f.fetch({}, ranges, [&](int64_t offset, std::span<const char> bytes) -> Status {
      EXPECT_GT(offset, last);
      EXPECT_EQ(std::string_view(bytes.data(), bytes.size()),
                std::string_view(blob).substr(static_cast<size_t>(offset), bytes.size()));
      last = offset + std::ssize(bytes) - 1;
      got += std::ssize(bytes);
      return {};
    });
  }
};

// n ranges of 1 KiB, gap bytes apart.
std::vector<ByteRange> spaced(size_t n, int64_t gap) {
  // With a gap of 200 * K a range starts every 205824 bytes, so three of them are 0-1023,
  // 205824-206847 and 411648-412671.
  std::vector<ByteRange> out;
  for (size_t i = 0; i < n; ++i) {
    const int64_t at = static_cast<int64_t>(i) * (K + gap);
    // Both ends are inclusive, hence the minus one for a range of exactly K bytes.
    out.push_back({at, at + K - 1});
  }
  return out;
}

TEST_F(RangeFetchTest, ManyRangesGoInFewRequestsAndOnlyTheirBytesArrive) {
  const struct {
    const char* name;
    std::vector<ByteRange> ranges;
    std::vector<Fault> faults;
    // Written as a sum where the first answer makes the fetcher change its way: the request for
    // several ranges, plus those that follow it. A whole blob in answer to three distant ranges
    // costs 1 + 3.
    int64_t requests;
    bool severalAfter;  // the server still gets several ranges a request
  } cases[] = {
      {"one range", {{100, 199}}, {}, 1, true},
      {"ranges in one request", spaced(10, 64 * K), {}, 1, true},
      {"more ranges than one request takes", spaced(kMaxRangesPerRequest + 1, 8 * K), {}, 2, true},
      // Parts a few bytes apart are asked for as one, their gap dropped.
      {"ranges closer than a part's framing", spaced(300, 100), {}, 1, true},
      {"the first range alone, then one range a request joined across short gaps",
       spaced(6, 64 * K),
       {Fault::FirstRangeOnly},
       2,
       false},
      {"the whole blob for several ranges", spaced(3, 200 * K), {Fault::IgnoreRange}, 1 + 3, false},
      {"parts framed wrongly", spaced(3, 200 * K), {Fault::BadParts}, 1 + 2, false},
      {"a Content-Range that is not the first range",
       spaced(3, 200 * K),
       {Fault::WrongRange},
       1 + 3,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dist.script(sha, c.faults);
    // The server is shared by all rows, so without this its list would still hold the requests of
    // earlier rows.
    dist.clearRequests();
    // A new fetcher for each row, because the count of requests and the finding that the server
    // takes one range at a time stay with the object.
    rangeFetcher f(http, url, std::ssize(blob), "data/game.pck");
    int64_t got = 0;
    ASSERT_TRUE(fetch(f, c.ranges, got));
    // Only the ranges count, not the gaps fetched along with them: 300 ranges 100 bytes apart span
    // 337100 bytes, of which 307200 must reach the sink.
    int64_t want = 0;
    for (const ByteRange& r : c.ranges) want += r.size();
    EXPECT_EQ(got, want);
    EXPECT_EQ(f.requests(), c.requests);
    // The server's own count confirms the one the fetcher keeps.
    EXPECT_EQ(std::ssize(dist.requestsFor(sha)), c.requests);
    EXPECT_EQ(f.severalAtOnce(), c.severalAfter);
    for (const auto& r : dist.requestsFor(sha)) {
      EXPECT_LE(r.range.size(), kMaxRangeValueBytes);
    }
  }
}

TEST_F(RangeFetchTest, OneRangeARequestJoinsRangesAcrossGapsShorterThanTheThreshold) {
  const struct {
    int64_t gap;
    // Requests after the first. That one yields the first of the four ranges; the other three come
    // in one request when joined, or in three when the gap reaches kJoinGapBytes, which itself no
    // longer joins.
    int64_t requests;
  } cases[] = {{300, 1}, {kJoinGapBytes - 1, 1}, {kJoinGapBytes, 3}, {1 << 20, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    // The first answer shows the server takes one range a request.
    dist.script(sha, {Fault::FirstRangeOnly});
    rangeFetcher f(http, url, std::ssize(blob), "data/game.pck");
    int64_t got = 0;
    const auto ranges = spaced(4, c.gap);
    ASSERT_TRUE(fetch(f, ranges, got));
    // The bytes of a joined gap are received but must not be passed on.
    EXPECT_EQ(got, 4 * K);
    EXPECT_EQ(f.requests(), 1 + c.requests);
  }
}

TEST_F(RangeFetchTest, WhatAnotherTryWouldRepeatIsRefusedAndTheRestIsTheServersToAnswer) {
  const struct {
    const char* name;
    std::vector<ByteRange> ranges;
    // One fault for each request in turn: the row with IgnoreRange twice spoils the request for
    // several ranges and then the first single one, which leaves nothing else to try.
    std::vector<Fault> faults;
    bool refused;  // carries deltaRefused: the file comes whole next
    int status;    // carries an HttpFailure of this status; 0: none
    // Empty where the wording is not checked.
    std::string text;
  } cases[] = {
      {"the whole blob for one range",
       {{10, 20}},
       {Fault::IgnoreRange},
       true,
       0,
       "data/game.pck: the server ignores ranges"},
      {"the whole blob for several, then for one",
       spaced(2, 200 * K),
       {Fault::IgnoreRange, Fault::IgnoreRange},
       true,
       0,
       "data/game.pck: the server ignores ranges"},
      {"another range for one range",
       {{10, 20}},
       {Fault::WrongRange},
       true,
       0,
       "data/game.pck: the server answered the range 10-20 with \"bytes 0-4194303/4194304\""},
      {"an answer of half the range",
       {{10, 1009}},
       {Fault::Short},
       false,
       0,
       "data/game.pck: the server's answer ended after 500 of the 1000 B asked for"},
      {"parts that end early", spaced(3, 200 * K), {Fault::CutMidway}, false, 0, ""},
      {"a server that is not found",
       {{10, 20}},
       {Fault::NotFound},
       false,
       404,
       "data/game.pck: server answered 404 Not Found"},
      {"a busy server",
       spaced(2, 200 * K),
       {Fault::Busy},
       false,
       503,
       "data/game.pck: server answered 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dist.script(sha, c.faults);
    rangeFetcher f(http, url, std::ssize(blob), "data/game.pck");
    int64_t got = 0;
    auto st = fetch(f, c.ranges, got);
    ASSERT_FALSE(st);
    // Checked both ways, so a failure that may pass, such as a short answer or a 503, must not
    // carry deltaRefused.
    EXPECT_EQ(As<deltaRefused>(st.error()) != nullptr, c.refused) << st.error().message();
    const auto* failure = As<HttpFailure>(st.error());
    // An HttpFailure of another kind counts as 0 too, so a row with 0 rules out only a failure by
    // status.
    EXPECT_EQ(
        failure != nullptr && failure->Cause == HttpFailure::Kind::Status ? failure->Status : 0,
        c.status);
    if (!c.text.empty()) {
      EXPECT_EQ(st.error().message(), c.text);
    }
  }
}

TEST_F(RangeFetchTest, TheSinksErrorEndsTheFetch) {
  rangeFetcher f(http, url, std::ssize(blob), "data/game.pck");
  // Compared by identity below, which shows that the sink's own error comes back and not a new one
  // in its place.
  const Error stop = Error::Sentinel("enough");
  int calls = 0;
  auto st = f.fetch({}, spaced(5, 64 * K), [&](int64_t, std::span<const char>) -> Status {
    ++calls;
    return Fail(stop);
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), stop));
  // Four more ranges were still to come, yet the sink is not called again once it has failed.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tl::patch
