/*
 * Checks how a multipart/byteranges body is read against the ranges asked for, and how the header
 * values around it are written and parsed. Most reader tests build bodies with part() and pass
 * them to readIn(), which feeds them in pieces and gathers what the sink receives by part number.
 * Running a body at several piece sizes shows that neither the data nor the error text depends on
 * where it was cut.
 */
#include "net/byteranges.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tl {
namespace {

// Both ends are included, so these ask for 4 bytes and 2 bytes, the lengths of "abcd" and "xy".
// Order matters: each part is checked against the range at its own position.
const std::vector<ByteRange> kAsked = {{0, 3}, {10, 11}};
constexpr int64_t kTotal = 20;

// The line break before a delimiter belongs to the delimiter, not to the data it follows. With
// first set it is left out, so the caller decides whether the body opens with one.
std::string part(std::string_view range, std::string_view data, bool first = false) {
  return std::string(first ? "" : "\r\n") + "--B\r\nContent-Type: application/octet-stream\r\n" +
         "Content-Range: " + std::string(range) + "\r\n\r\n" + std::string(data);
}
const std::string kGood =
    "\r\n" + part("bytes 0-3/20", "abcd", true) + part("bytes 10-11/20", "xy") + "\r\n--B--\r\n";

struct read {
  Status status;
  std::vector<std::string> parts;
  bool done = false;
};

// The piece size must be above zero, or the loop would not advance. Feeding stops at the first
// error, which is the status returned; parts may still hold data delivered before it.
read readIn(std::string_view body, size_t piece) {
  ByteRangesReader reader("B", kAsked, kTotal);
  read out;
  for (size_t at = 0; at < body.size() && out.status; at += piece) {
    out.status = reader.Feed(body.substr(at, std::min(piece, body.size() - at)),
                             [&](size_t p, std::span<const char> bytes) -> Status {
                               if (out.parts.size() <= p) out.parts.resize(p + 1);
                               out.parts[p].append(bytes.data(), bytes.size());
                               return {};
                             });
  }
  out.done = reader.done();
  return out;
}

TEST(ByteRangesTest, PartsArriveWholeWhateverThePiecesTheBodyCameIn) {
  // Four forms must read alike: with and without the opening line break, with text after the end,
  // and with a lower-case header name, no space after its colon and no final line break.
  for (const std::string& body : {kGood, kGood.substr(2), kGood + "epilogue",
                                  "\r\n" + part("bytes 0-3/20", "abcd", true) +
                                      "\r\n--B\r\ncontent-range:bytes 10-11/20"
                                      "\r\n\r\nxy\r\n--B--"}) {
    // Single bytes split each delimiter and header line, so the reader has to carry its state from
    // one Feed to the next.
    for (size_t piece : {size_t{1}, size_t{3}, body.size()}) {
      SCOPED_TRACE(::testing::Message() << piece << " " << body);
      const read r = readIn(body, piece);
      ASSERT_TRUE(r.status) << r.status.error().message();
      EXPECT_TRUE(r.done);
      EXPECT_EQ(r.parts, (std::vector<std::string>{"abcd", "xy"}));
    }
  }
}

TEST(ByteRangesTest, EveryOtherFormIsRefusedWithItsReason) {
  const std::string first = "\r\n" + part("bytes 0-3/20", "abcd", true);
  const struct {
    const char* name;
    std::string body;
    std::string error;  // empty: accepted so far, but not done
  } cases[] = {
      {"another boundary", "\r\n--C\r\n", "the parts of the answer: no delimiter before part 0"},
      {"text before the first delimiter", "preamble\r\n--B",
       "the parts of the answer: no delimiter before part 0"},
      {"a part of another range", "\r\n" + part("bytes 1-4/20", "abcd", true),
       "the parts of the answer: part 0 is \"bytes 1-4/20\" where bytes 0-3/20 was asked for"},
      {"a part of another total", "\r\n" + part("bytes 0-3/21", "abcd", true),
       "the parts of the answer: part 0 is \"bytes 0-3/21\" where bytes 0-3/20 was asked for"},
      {"a part without a range", "\r\n--B\r\nContent-Type: x\r\n\r\nabcd",
       "the parts of the answer: part 0 is without a range where bytes 0-3/20 was asked for"},
      {"a part without headers", "\r\n--B\r\n\r\nabcd",
       "the parts of the answer: part 0 is without a range where bytes 0-3/20 was asked for"},
      {"the parts out of order", "\r\n" + part("bytes 10-11/20", "xy", true),
       "the parts of the answer: part 0 is \"bytes 10-11/20\" where bytes 0-3/20 was asked for"},
      {"data longer than its range", first + "e\r\n--B",
       "the parts of the answer: no delimiter before part 1"},
      {"a delimiter followed by other text", "\r\n--Bxx",
       "the parts of the answer: a delimiter followed by other text"},
      {"an end before every part", first + "\r\n--B--",
       "the parts of the answer: they end after 1 of 2"},
      {"more parts than asked for",
       first + part("bytes 10-11/20", "xy") + part("bytes 12-12/20", "z"),
       "the parts of the answer: more than the 2 asked for"},
      {"headers without end", "\r\n--B\r\n" + std::string(2000, 'h'),
       "the parts of the answer: more than 1024 B between two parts"},
      {"an endless epilogue", kGood + std::string(2000, 'e'),
       "the parts of the answer: it goes on after its end"},
      {"a body that stops between parts", first, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {size_t{1}, c.body.size()}) {
      const read r = readIn(c.body, piece);
      // A body cut short is no error to Feed: after part 0 the status is still good, and only
      // done() tells that part 1 never came.
      if (c.error.empty()) {
        EXPECT_TRUE(r.status);
        EXPECT_FALSE(r.done);
        continue;
      }
      ASSERT_FALSE(r.status);
      EXPECT_EQ(r.status.error().message(), c.error);
    }
  }
}

TEST(ByteRangesTest, TheSinksErrorEndsTheReading) {
  ByteRangesReader reader("B", kAsked, kTotal);
  const Error stop = Error::Sentinel("stop");
  // The sink refuses its first bytes, and Is must find that same error in what Feed returns.
  auto st = reader.Feed(kGood, [&](size_t, std::span<const char>) -> Status { return Fail(stop); });
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), stop));
}

TEST(ByteRangesTest, TheBoundaryComesFromAByteRangesTypeOnly) {
  // Names match in any letter case and quotes are taken off, but the boundary stays text, leading
  // zeros included. An empty one is refused, as is one of 71 characters, since MIME allows at most
  // 70.
  const struct {
    std::string type;
    std::optional<std::string> boundary;
  } cases[] = {
      {"multipart/byteranges; boundary=00000000001", "00000000001"},
      {"Multipart/ByteRanges;BOUNDARY=\"a b\"", "a b"},
      {"multipart/byteranges; charset=x; boundary=z", "z"},
      {"multipart/byteranges", std::nullopt},
      {"multipart/byteranges; boundary=", std::nullopt},
      {"multipart/byteranges; boundary=" + std::string(71, 'b'), std::nullopt},
      {"multipart/mixed; boundary=x", std::nullopt},
      {"application/octet-stream", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ByteRangesBoundary(c.type), c.boundary);
  }
}

TEST(ByteRangesTest, RangeValuesAndContentRanges) {
  EXPECT_EQ(RangeValue(kAsked), "bytes=0-3,10-11");
  EXPECT_EQ(ContentRangeValue({5, 9}, 10), "bytes 5-9/10");
  // The last byte must lie below the total: 9 of 10 passes, 10 of 10 does not. An unknown total or
  // a trailing space refuses the whole value.
  const struct {
    std::string value;
    std::optional<std::pair<ByteRange, int64_t>> parsed;
  } cases[] = {
      {"bytes 5-9/10", std::pair{ByteRange{5, 9}, int64_t{10}}},
      {"bytes 0-0/1", std::pair{ByteRange{0, 0}, int64_t{1}}},
      {"bytes 5-9/*", std::nullopt},
      {"bytes 9-5/10", std::nullopt},
      {"bytes 5-10/10", std::nullopt},
      {"bytes -1-9/10", std::nullopt},
      {"bytes 5-9/10 ", std::nullopt},
      {"items 5-9/10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto got = ParseContentRange(c.value);
    ASSERT_EQ(got.has_value(), c.parsed.has_value());
    if (got) {
      EXPECT_EQ(got->Range, c.parsed->first);
      EXPECT_EQ(got->Total, c.parsed->second);
    }
  }
}

}  // namespace
}  // namespace tl
