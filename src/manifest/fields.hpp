// The manifest's records described once: each row pairs a JSON key with the member it fills or
// is written from, so that the streaming decoder and the JSON writer walk the same table and a
// reordered or added row cannot fill another field.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "manifest/manifest.hpp"

namespace tl::manifest::fields {

enum class Rec { Root, Server, Launcher, Install, File, Build, Announcement };
enum class Kind { Text, Int, Bool, Record, Files, Map };
// When the writer leaves a field out.
enum class Omit { Never, WhenEmpty };

// A row's way to its member from the record object it belongs to (the table says which record
// that is). Only the slot of the row's kind is set.
struct Field {
  std::string_view key;
  Kind kind;
  Omit omit = Omit::Never;
  std::string* (*text)(void*) = nullptr;
  int64_t* (*integer)(void*) = nullptr;
  bool* (*flag)(void*) = nullptr;
  TextMap* (*map)(void*) = nullptr;
  std::vector<File>* (*files)(void*) = nullptr;
  // Record: the nested record's rows, its object started afresh for the decoder (open) and as
  // it stands for the writer (peek: nullptr when an optional record is absent).
  Rec child = Rec::Root;
  void* (*open)(void*) = nullptr;
  const void* (*peek)(const void*) = nullptr;
  // What error messages call a nested record, list or map ("install.files").
  std::string_view path;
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
  const auto* m = at<Member>(const_cast<void*>(record));
  if constexpr (IsOptional<std::remove_cvref_t<decltype(*m)>>::value) {
    return m->has_value() ? &**m : nullptr;
  } else {
    return m;
  }
}

}  // namespace detail

template <auto Member>
constexpr Field Text(std::string_view key, Omit omit = Omit::Never) {
  return {.key = key, .kind = Kind::Text, .omit = omit, .text = detail::at<Member>};
}
template <auto Member>
constexpr Field Int(std::string_view key) {
  return {.key = key, .kind = Kind::Int, .integer = detail::at<Member>};
}
template <auto Member>
constexpr Field Bool(std::string_view key) {
  return {.key = key, .kind = Kind::Bool, .flag = detail::at<Member>};
}
template <auto Member>
constexpr Field Map(std::string_view key, std::string_view path) {
  return {.key = key, .kind = Kind::Map, .map = detail::at<Member>, .path = path};
}
template <auto Member>
constexpr Field Record(std::string_view key, Rec child) {
  return {.key = key,
          .kind = Kind::Record,
          .child = child,
          .open = detail::open<Member>,
          .peek = detail::peek<Member>,
          .path = key};
}
template <auto Member>
constexpr Field Files(std::string_view key, std::string_view path) {
  return {.key = key,
          .kind = Kind::Files,
          .files = detail::at<Member>,
          .child = Rec::File,
          .path = path};
}

// The rows of each record, in the order the writer puts them.
std::span<const Field> FieldsOf(Rec r);

}  // namespace tl::manifest::fields
