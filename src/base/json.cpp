/*
 * Reads JSON leniently and writes it sparsely. ParseJson runs the library's parser over a builder
 * that counts nesting, and returns either a whole document or an Error. The Read functions fetch
 * members through FindKey, so they share its case-insensitive match, and they write to out only
 * after the type check. The Put functions and DumpIndented serve the output side.
 */
#include "base/json.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"

namespace tl {

const Json* FindKey(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  // Json keeps its keys sorted, so if only "NAME" and "Name" are present, a search for "name" gets
  // "NAME".
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

namespace {
Error wrongType(std::string_view key, const char* want, const Json& v) {
  return Errorf("json: cannot unmarshal {} into field {} of type {}", v.type_name(), key, want);
}
}  // namespace

Status ReadString(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return Fail(wrongType(key, "string", *v));
  out = v->get<std::string>();
  return {};
}

Status ReadInt(const Json& obj, std::string_view key, int64_t& out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return {};
  // A number such as 1.0 is held as a float and refused, even though its value is whole.
  if (!v->is_number_integer()) return Fail(wrongType(key, "int64", *v));
  out = v->get<int64_t>();
  return {};
}

Status ReadBool(const Json& obj, std::string_view key, bool& out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return Fail(wrongType(key, "bool", *v));
  out = v->get<bool>();
  return {};
}

namespace {

// The library's own document builder, stopped as soon as the nesting passes the limit. The
// parser itself keeps its nesting on the heap; the depth is counted here instead of through its
// callback interface, which builds the document more slowly.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit DepthLimitedBuilder(Json& root) : Base(root) {}

  bool tooDeep = false;

  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_object() { return --depth_, Base::end_object(); }
  bool end_array() { return --depth_, Base::end_array(); }

 private:
  // Runs before the base call, so the 65th open level is refused before it is built; returning
  // false makes sax_parse stop.
  bool enter() {
    if (++depth_ > kMaxJsonDepth) tooDeep = true;
    return !tooDeep;
  }
  int depth_ = 0;
};

}  // namespace

Result<Json> ParseJson(std::string_view text) {
  Json out;
  DepthLimitedBuilder builder(out);
  try {
    // Syntax errors throw from the base builder, so the returned bool is not needed: tooDeep marks
    // the other way to stop early.
    Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true);
  } catch (const Json::exception& e) {
    return Fail(Error(e.what()));
  }
  if (builder.tooDeep) return Fail(Errorf("json: nested deeper than {} levels", kMaxJsonDepth));
  return out;
}

void PutNonEmpty(OrderedJson& obj, const char* key, const std::string& value) {
  if (!value.empty()) obj[key] = value;
}
void PutNonZero(OrderedJson& obj, const char* key, int64_t value) {
  if (value != 0) obj[key] = value;
}
void PutTrue(OrderedJson& obj, const char* key, bool value) {
  if (value) obj[key] = true;
}

std::string DumpIndented(const OrderedJson& value) {
  // Bytes that are not valid UTF-8 become U+FFFD instead of making dump throw.
  return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tl
