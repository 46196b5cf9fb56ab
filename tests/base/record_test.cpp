// The tool files' text writer and streaming reader against the document forms they stand in for:
// the same text as the document printed with two-space indentation, the same record (or the same
// failure) as the parsed document decoded.
#include "base/record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "base/crypto.hpp"

namespace tl::record {
namespace {

// Equality is defaulted so that whole records can be compared with one EXPECT_EQ, nested leaves
// included.
struct Leaf {
  std::string Name;
  int64_t N = 0;
  bool operator==(const Leaf&) const = default;
};

struct Doc {
  std::string Text;
  int64_t Int = 0;
  bool Flag = false;
  std::string Maybe;
  std::optional<Leaf> Inner;
  std::vector<Leaf> Items;
  std::vector<Leaf> NullItems;
  std::vector<std::string> Words;
  TextMap Map;
  Sha256Digest Hash;
  bool operator==(const Doc&) const = default;
};

constexpr Field kLeafFields[] = {Text<&Leaf::Name>("name"), Int<&Leaf::N>("n", Omit::WhenEmpty)};
constexpr Field kDocFields[] = {
    Text<&Doc::Text>("text"),
    Int<&Doc::Int>("int"),
    Bool<&Doc::Flag>("flag"),
    Text<&Doc::Maybe>("maybe", Omit::WhenEmpty),
    Record<&Doc::Inner>("inner", RowsOf<kLeafFields>),
    List<&Doc::Items>("items", RowsOf<kLeafFields>, "items", "an item"),
    List<&Doc::NullItems>("null_items", RowsOf<kLeafFields>, "null_items", "an item",
                          Omit::NullWhenEmpty),
    Texts<&Doc::Words>("words", "a word", Omit::WhenEmpty),
    Map<&Doc::Map>("map", "map"),
    Digest<&Doc::Hash>("hash"),
};

TEST(RecordTest, EncodeTextPrintsWhatTheDocumentPrints) {
  const std::vector<std::pair<std::string, Doc>> cases = {
      {"empty", Doc{}},
      {"filled", Doc{.Text = "t",
                     .Int = -9223372036854775807 - 1,
                     .Flag = true,
                     .Maybe = "m",
                     .Inner = Leaf{"in", 0},
                     .Items = {{"a", 1}, {}, {"b", 2}},
                     .NullItems = {{"x", 3}},
                     .Words = {"one", ""},
                     .Map = {{"th", "สวัสดี"}, {"en", ""}},
                     .Hash = Sha256Sum("h")}},
      {"escapes", Doc{.Text = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f end",
                      .Items = {{"\xF0\x9F\x98\x80 \xE2\x82\xAC \xC3\xA9", 0}},
                      .Map = {{"k\"", "\n"}}}},
  };
  for (const auto& [name, doc] : cases) {
    SCOPED_TRACE(name);
    auto text = EncodeText(kDocFields, &doc, "\n");
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, Encode(kDocFields, &doc).dump(2) + "\n");
  }
}

TEST(RecordTest, EncodeTextRefusesTextThatIsNotUtf8) {
  // A byte that never occurs in UTF-8, a sequence cut short, a surrogate and an overlong slash.
  for (const std::string bad : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
    Doc doc;
    // The bad word comes second, so the failure has to surface after output has already begun.
    doc.Words = {"fine", bad};
    EXPECT_FALSE(EncodeText(kDocFields, &doc)) << bad;
    EXPECT_THROW((void)Encode(kDocFields, &doc).dump(2), Json::exception) << bad;
  }
}

// Documents that decode, or fail, in every way the rows allow.
std::vector<std::string> documents() {
  // Longer than the buffer a streamed text is read through, so that it is refilled mid-token.
  std::string many = R"({"items": [)";
  for (int i = 0; i < 4000; ++i) {
    many += fmt::format(R"({}{{"name": "item {}", "n": {}}})", i == 0 ? "" : ", ", i, i);
  }
  many += "]}";
  return {
      many,
      R"({})",
      R"({"text": "t", "int": 5, "flag": true, "maybe": null, "extra": {"a": [1, {"b": []}]}})",
      R"({"TEXT": "folded", "text": "exact", "Text": "folded again"})",
      R"({"text": "exact", "TEXT": "folded"})",
      R"({"text": "first", "text": "last"})",
      R"({"inner": {"name": "n", "n": 2, "other": [null]}, "items": [{"name": "a"}, null, {}]})",
      R"({"items": [], "null_items": null, "words": ["a", "b"], "map": {"th": "x", "en": null}})",
      R"({"int": 18446744073709551615, "unknown": 1.5, "items": [{"NAME": "b", "n": null}]})",
      R"({"text": 1})",
      R"({"int": "1"})",
      R"({"int": 1.0})",
      R"({"flag": 0})",
      R"({"inner": []})",
      R"({"inner": "x"})",
      R"({"items": {}})",
      R"({"items": 3})",
      R"({"items": [3]})",
      R"({"items": [[]]})",
      R"({"items": [{"name": 7}]})",
      R"({"words": [null]})",
      R"({"words": [{}]})",
      R"({"words": "a"})",
      R"({"map": []})",
      R"({"map": {"th": 1}})",
      R"({"map": {"th": {}}})",
      R"({"hash": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})",
      R"({"HASH": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})",
      R"({"hash": "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"})",
      R"({"hash": "ba7816bf"})",
      R"({"hash": ""})",
      R"({"hash": null})",
      R"({"hash": 1})",
      R"({"hash": {}})",
      R"({"hash": []})",
      R"([])",
      R"("text")",
      R"(null)",
      R"({"text": "t"} {})",
      R"({"text": "t")",
      "{\"text\": \"\xFF\"}",
      R"({"extra": )" + std::string(70, '[') + std::string(70, ']') + "}",
  };
}

// Each document read both ways from a record already holding values: the same record, or the
// same failure with the same message.
TEST(RecordTest, DecodeTextReadsAsTheParsedDocumentIsDecoded) {
  for (const auto& text : documents()) {
    SCOPED_TRACE(text);
    Doc streamed{.Text = "before", .Int = 4, .Words = {"w"}, .Hash = Sha256Sum("before")};
    Doc parsed = streamed;
    const Status got = DecodeText(text, kDocFields, &streamed, "the document");
    Status want;
    if (auto doc = ParseJson(text); !doc) {
      want = Fail(doc.error());
    } else if (!doc->is_object()) {
      want = Fail(Error("the document is not a JSON object"));
    } else {
      want = Decode(*doc, kDocFields, &parsed);
    }
    ASSERT_EQ(bool(got), bool(want)) << (got ? want.error().message() : got.error().message());
    if (want) {
      EXPECT_EQ(streamed, parsed);
    } else {
      EXPECT_EQ(got.error().message(), want.error().message());
    }
  }
}

// A read function that hands text over in pieces no longer than size(turn) for its turn-th call.
std::function<Result<size_t>(std::span<char>)> piecesOf(std::string_view text,
                                                        size_t (*size)(size_t turn)) {
  return [text, size, turn = size_t{0}](std::span<char> buffer) mutable -> Result<size_t> {
    const size_t n = std::min({text.size(), buffer.size(), size(turn++)});
    std::copy_n(text.begin(), n, buffer.begin());
    text.remove_prefix(n);
    return n;
  };
}

// However the text is cut into pieces, streamed it decodes as it does whole: the same record or
// the same failure at the same place.
TEST(RecordTest, DecodeStreamReadsPiecesAsTheWholeText) {
  const std::pair<const char*, size_t (*)(size_t)> shapes[] = {
      {"1 to 7 bytes a read", [](size_t turn) { return turn % 7 + 1; }},
      {"as much as asked", [](size_t) { return std::numeric_limits<size_t>::max(); }},
  };
  for (const auto& text : documents()) {
    for (const auto& [shape, size] : shapes) {
      SCOPED_TRACE(std::string(shape) + ": " + text.substr(0, 80));
      Doc streamed{.Text = "before", .Int = 4, .Words = {"w"}, .Hash = Sha256Sum("before")};
      Doc whole = streamed;
      const Status got = DecodeStream(piecesOf(text, size), kDocFields, &streamed, "the document");
      const Status want = DecodeText(text, kDocFields, &whole, "the document");
      ASSERT_EQ(bool(got), bool(want)) << (got ? want.error().message() : got.error().message());
      EXPECT_EQ(streamed, whole);
      if (!want) {
        EXPECT_EQ(got.error().message(), want.error().message());
      }
    }
  }
}

// A read that fails ends the decode with its own error, whether the text so far was cut
// mid-document or was a whole document whose end had not yet been seen.
TEST(RecordTest, DecodeStreamFailsWithAFailedRead) {
  const Error broken = Error::Sentinel("read the document: the disk is gone");
  const std::string text = R"({"text": "t", "items": [{"name": "a"}]} )";
  for (const size_t cut : {size_t{12}, text.size()}) {
    SCOPED_TRACE(cut);
    bool failed = false;
    auto read = [&, at = size_t{0}](std::span<char> buffer) mutable -> Result<size_t> {
      if (at == cut) {
        failed = true;
        return Fail(broken);
      }
      const size_t n = std::min({cut - at, buffer.size(), size_t{5}});
      std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
      at += n;
      return n;
    };
    Doc doc;
    const Status st = DecodeStream(read, kDocFields, &doc, "the document");
    EXPECT_TRUE(failed);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), broken)) << st.error().message();
  }
}

}  // namespace
}  // namespace tl::record
