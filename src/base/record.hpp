// Records described once: each row pairs a JSON key with the member it fills or is written from,
// so that a record's decoder and its writer walk the same table and a reordered or added row
// cannot fill another field. The rows reach members through type-erased accessors; the table a
// row belongs to says which record type the pointer handed to them is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace tl::record {

// Digest: a SHA-256 written as 64 lower-case hex digits; a text of any other form decodes as no
// digest (the manifest's own decoder keeps such a text for its validation to report).
enum class Kind { Text, Int, Bool, Digest, Record, List, Texts, Map };
// When the writer leaves a field out: never, when it is empty (""/0/an empty list), or, for a
// list, writes null in place of an empty one.
enum class Omit { Never, WhenEmpty, NullWhenEmpty };

using TextMap = std::map<std::string, std::string>;

struct Field;
using Rows = std::span<const Field> (*)();

// Only the slots of the row's kind are set.
struct Field {
  std::string_view key;
  Kind kind;
  Omit omit = Omit::Never;
  std::string* (*text)(void*) = nullptr;
  int64_t* (*integer)(void*) = nullptr;
  bool* (*flag)(void*) = nullptr;
  Sha256Digest* (*digest)(void*) = nullptr;
  TextMap* (*map)(void*) = nullptr;
  std::vector<std::string>* (*texts)(void*) = nullptr;
  // Record and List: the rows of the nested record or of each element.
  Rows rows = nullptr;
  // Record: the nested object started afresh for a decoder (open) and as it stands for a writer
  // (peek: nullptr when an optional record is absent).
  void* (*open)(void*) = nullptr;
  const void* (*peek)(const void*) = nullptr;
  // List: emptied, room made, an element appended (its address returned), and read back.
  void (*clear)(void*) = nullptr;
  void (*reserve)(void*, size_t) = nullptr;
  void* (*append)(void*) = nullptr;
  size_t (*count)(const void*) = nullptr;
  const void* (*item)(const void*, size_t) = nullptr;
  // What error messages call a nested record, list or map ("install.files"), and one element of
  // a list ("a file record").
  std::string_view path;
  std::string_view element;
};

namespace detail {

template <class T>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
  using Record = R;
  using Type = M;
};

template <auto Member>
auto* at(void* record) {
  using R = typename MemberOf<decltype(Member)>::Record;
  return &(static_cast<R*>(record)->*Member);
}
// Writers only read through what at() hands back.
template <auto Member>
const auto* at(const void* record) {
  return at<Member>(const_cast<void*>(record));
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <auto Member>
void* open(void* record) {
  auto* m = at<Member>(record);
  if constexpr (IsOptional<std::remove_pointer_t<decltype(m)>>::value) {
    return &m->emplace();
  } else {
    *m = {};
    return m;
  }
}

template <auto Member>
const void* peek(const void* record) {
  const auto* m = at<Member>(record);
  if constexpr (IsOptional<std::remove_cvref_t<decltype(*m)>>::value) {
    return m->has_value() ? &**m : nullptr;
  } else {
    return m;
  }
}

template <auto Member>
void clear(void* record) {
  at<Member>(record)->clear();
}
template <auto Member>
void reserve(void* record, size_t n) {
  at<Member>(record)->reserve(n);
}
template <auto Member>
void* append(void* record) {
  return &at<Member>(record)->emplace_back();
}
template <auto Member>
size_t count(const void* record) {
  return at<Member>(record)->size();
}
template <auto Member>
const void* item(const void* record, size_t i) {
  return &(*at<Member>(record))[i];
}

}  // namespace detail

// A table's rows as a Rows function, for the rows that nest it.
template <const auto& Table>
std::span<const Field> RowsOf() {
  return Table;
}

template <auto Member>
constexpr Field Text(std::string_view key, Omit omit = Omit::Never) {
  return {.key = key, .kind = Kind::Text, .omit = omit, .text = detail::at<Member>};
}
template <auto Member>
constexpr Field Int(std::string_view key, Omit omit = Omit::Never) {
  return {.key = key, .kind = Kind::Int, .omit = omit, .integer = detail::at<Member>};
}
template <auto Member>
constexpr Field Bool(std::string_view key) {
  return {.key = key, .kind = Kind::Bool, .flag = detail::at<Member>};
}
template <auto Member>
constexpr Field Digest(std::string_view key) {
  return {.key = key, .kind = Kind::Digest, .digest = detail::at<Member>};
}
template <auto Member>
constexpr Field Map(std::string_view key, std::string_view path) {
  return {.key = key, .kind = Kind::Map, .map = detail::at<Member>, .path = path};
}
// A list of texts; element names one of them in messages ("a shortcut").
template <auto Member>
constexpr Field Texts(std::string_view key, std::string_view element, Omit omit = Omit::Never) {
  return {.key = key,
          .kind = Kind::Texts,
          .omit = omit,
          .texts = detail::at<Member>,
          .path = key,
          .element = element};
}
template <auto Member>
constexpr Field Record(std::string_view key, Rows rows) {
  return {.key = key,
          .kind = Kind::Record,
          .rows = rows,
          .open = detail::open<Member>,
          .peek = detail::peek<Member>,
          .path = key};
}
// A list of records described by rows.
template <auto Member>
constexpr Field List(std::string_view key, Rows rows, std::string_view path,
                     std::string_view element, Omit omit = Omit::Never) {
  return {.key = key,
          .kind = Kind::List,
          .omit = omit,
          .rows = rows,
          .clear = detail::clear<Member>,
          .reserve = detail::reserve<Member>,
          .append = detail::append<Member>,
          .count = detail::count<Member>,
          .item = detail::item<Member>,
          .path = path,
          .element = element};
}

// Whether the field holds nothing: ""/0/false, no digest, no record, an empty list or map.
bool IsEmpty(const Field& f, const void* record);

// The record as a JSON object, keys in the order of its rows.
OrderedJson Encode(std::span<const Field> rows, const void* record);

// The record as the text Encode(...).dump(2) gives, end appended, written without the JSON
// object between. A text that is not UTF-8 fails.
[[nodiscard]] Result<std::string> EncodeText(std::span<const Field> rows, const void* record,
                                             std::string_view end = {});

// Fills the record from a parsed object: keys match without regard to letter case (an exact
// match preferred), absent or null leaves a field as it is, a null list element is an empty
// record, keys the rows do not name are passed over. The first value of a wrong type fails.
[[nodiscard]] Status Decode(const Json& object, std::span<const Field> rows, void* record);

// Decode's rules applied while the text is parsed, without a document tree: for the tool files,
// whose records may run to many thousands. The text holds one JSON object and nothing else
// ("<what> is not a JSON object" otherwise); on failure the record may be partly filled.
[[nodiscard]] Status DecodeText(std::string_view text, std::span<const Field> rows, void* record,
                                std::string_view what);

// DecodeText over a text that read hands over piece by piece into the buffer it is given,
// answering how many bytes it put there (0 at the end), so that only a fixed buffer of the text
// is held beside the record however long the text is. A failed read ends the decode with its
// error.
[[nodiscard]] Status DecodeStream(const std::function<Result<size_t>(std::span<char>)>& read,
                                  std::span<const Field> rows, void* record, std::string_view what);

}  // namespace tl::record
