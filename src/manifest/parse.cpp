// Strict decoding of the manifest document, streamed straight into the records: every object
// key must belong to its record (the language maps excepted), keys match without regard to
// letter case with an exact match preferred, and absent or null leaves a field empty. No
// document tree is built, which keeps a manifest at the size limit well within its time budget.
#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "manifest/fields.hpp"
#include "manifest/manifest.hpp"
#include "manifest/refused_hash.hpp"

namespace tl::manifest {

namespace {

using fields::Field;
using fields::Kind;

std::string joinPath(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

const char* wantOf(Kind k) {
  switch (k) {
    case Kind::Text:
    case Kind::Digest:
      return "string";
    case Kind::Int:
      return "int64";
    case Kind::Bool:
      return "bool";
    case Kind::Record:
      return "object";
    case Kind::List:
    case Kind::Texts:
      return "array";
    case Kind::Map:
      return "map of string";
  }
  return "";
}

// A scalar JSON value as the parser hands it over.
struct Scalar {
  const char* type;  // the JSON type's name for messages
  std::optional<int64_t> integer;
  std::optional<bool> boolean;
  const std::string* text = nullptr;
  bool null = false;
};

constexpr int kIgnored = -2;  // a letter-case variant of a key already given exactly

// What is being filled: a record by its rows, a list of records, a language map, or a value
// passed over.
enum class Into { Record, List, Map, Skip };

struct Frame {
  Into into;
  void* obj = nullptr;  // the record (for a list, the record holding it) or the TextMap
  std::span<const Field> fields;
  const Field* list = nullptr;  // the row of the list being filled
  std::string_view path;        // for error messages ("install.files")
  int field = -1;
  size_t index = 0;       // a list element's place in its list
  uint32_t exactSet = 0;  // fields given under their exact key
  int skipDepth = 0;
  std::string mapKey;
};

// The SAX consumer that fills a Manifest. The first failure stops the parse.
class Decoder {
 public:
  explicit Decoder(Manifest& m) : m_(m) {}

  std::optional<std::string> failure;
  // The manifest's only digest rows are the files' hashes: a place is one in install.files.
  std::vector<RefusedHash> refused;

  bool null() { return scalar({.type = "null", .null = true}); }
  bool boolean(bool v) { return scalar({.type = "boolean", .boolean = v}); }
  bool number_integer(int64_t v) { return scalar({.type = "number", .integer = v}); }
  bool number_unsigned(uint64_t v) {
    // Above the signed range the value cannot be held; it stays a bare number and is refused.
    if (v > uint64_t(std::numeric_limits<int64_t>::max())) return scalar({.type = "number"});
    return scalar({.type = "number", .integer = static_cast<int64_t>(v)});
  }
  bool number_float(double, const std::string&) { return scalar({.type = "number"}); }
  bool string(std::string& v) { return scalar({.type = "string", .text = &v}); }
  bool binary(Json::binary_t&) { return fail("json: binary values are not JSON"); }

  bool start_object(std::size_t) {
    if (!enter()) return false;
    if (stack_.empty()) return pushRecord(fields::ManifestFields(), &m_, "");
    Frame& top = stack_.back();
    switch (top.into) {
      case Into::Skip:
        return ++top.skipDepth, true;
      case Into::List: {
        void* element = top.list->append(top.obj);
        return pushRecord(top.list->rows(), element, top.path, top.list->count(top.obj) - 1);
      }
      case Into::Map:
        return wrongType("object", joinPath(top.path, top.mapKey), "string");
      case Into::Record:
        break;
    }
    if (top.field == kIgnored) return push({.into = Into::Skip});
    const Field& f = top.fields[top.field];
    if (f.kind == Kind::Record) return pushRecord(f.rows(), f.open(top.obj), f.path);
    if (f.kind == Kind::Map) {
      TextMap* map = f.map(top.obj);
      map->clear();
      return push({.into = Into::Map, .obj = map, .path = f.path});
    }
    return wrongType("object", joinPath(top.path, f.key), wantOf(f.kind));
  }

  bool end_object() { return --depth_, pop(); }

  bool start_array(std::size_t) {
    if (!enter()) return false;
    if (stack_.empty()) return fail("json: cannot unmarshal array into a manifest");
    Frame& top = stack_.back();
    switch (top.into) {
      case Into::Skip:
        return ++top.skipDepth, true;
      case Into::List:
        return wrongType("array", std::string(top.path), "object");
      case Into::Map:
        return wrongType("array", joinPath(top.path, top.mapKey), "string");
      case Into::Record:
        break;
    }
    if (top.field == kIgnored) return push({.into = Into::Skip});
    const Field& f = top.fields[top.field];
    if (f.kind != Kind::List) {
      return wrongType("array", joinPath(top.path, f.key), wantOf(f.kind));
    }
    f.clear(top.obj);
    return push({.into = Into::List, .obj = top.obj, .list = &f, .path = f.path});
  }

  bool end_array() { return --depth_, pop(); }

  bool key(std::string& k) {
    Frame& top = stack_.back();
    if (top.into == Into::Skip) return true;
    if (top.into == Into::Map) {
      top.mapKey = k;
      return true;
    }
    const auto fields = top.fields;
    int exact = -1, folded = -1;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key == k) {
        exact = static_cast<int>(i);
        break;
      }
      if (folded < 0 && EqualFold(fields[i].key, k)) folded = static_cast<int>(i);
    }
    if (exact >= 0) {
      top.field = exact;
      top.exactSet |= 1u << exact;
    } else if (folded >= 0) {
      top.field = (top.exactSet & (1u << folded)) ? kIgnored : folded;
    } else {
      return fail(fmt::format("json: unknown field {}", Quote(joinPath(top.path, k))));
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

 private:
  // The bound on nesting every document we read has; only a value passed over can get near it.
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    return fail(fmt::format("json: nested deeper than {} levels", kMaxJsonDepth));
  }
  bool fail(std::string message) {
    if (!failure) failure = std::move(message);
    return false;
  }
  bool wrongType(std::string_view type, const std::string& field, std::string_view want) {
    return fail(
        fmt::format("json: cannot unmarshal {} into field {} of type {}", type, field, want));
  }
  bool push(Frame f) {
    stack_.push_back(std::move(f));
    return true;
  }
  bool pushRecord(std::span<const Field> rows, void* obj, std::string_view path, size_t index = 0) {
    return push({.into = Into::Record, .obj = obj, .fields = rows, .path = path, .index = index});
  }
  bool pop() {
    Frame& top = stack_.back();
    if (top.into == Into::Skip && top.skipDepth > 0) {
      --top.skipDepth;
    } else {
      stack_.pop_back();
    }
    return true;
  }

  bool scalar(const Scalar& v) {
    if (stack_.empty()) {
      // A top-level null decodes into the empty manifest, which validation then refuses.
      if (v.null) return true;
      return fail(fmt::format("json: cannot unmarshal {} into a manifest", v.type));
    }
    Frame& top = stack_.back();
    switch (top.into) {
      case Into::Skip:
        return true;
      case Into::List:
        if (!v.null) return wrongType(v.type, std::string(top.path), "object");
        top.list->append(top.obj);
        return true;
      case Into::Map: {
        auto& map = *static_cast<TextMap*>(top.obj);
        if (v.null) {
          map[top.mapKey];
        } else if (v.text) {
          map[top.mapKey] = *v.text;
        } else {
          return wrongType(v.type, joinPath(top.path, top.mapKey), "string");
        }
        return true;
      }
      case Into::Record:
        break;
    }
    if (top.field == kIgnored || v.null) return true;
    const Field& f = top.fields[top.field];
    switch (f.kind) {
      case Kind::Text:
        if (!v.text) break;
        *f.text(top.obj) = *v.text;
        return true;
      case Kind::Int:
        if (!v.integer) break;
        *f.integer(top.obj) = *v.integer;
        return true;
      case Kind::Bool:
        if (!v.boolean) break;
        *f.flag(top.obj) = *v.boolean;
        return true;
      case Kind::Digest: {
        if (!v.text) break;
        const auto digest = Sha256Digest::FromHex(*v.text);
        *f.digest(top.obj) = digest.value_or(Sha256Digest{});
        if (!digest) refused.push_back({top.index, *v.text});
        return true;
      }
      default:
        break;
    }
    return wrongType(v.type, joinPath(top.path, f.key), wantOf(f.kind));
  }

  Manifest& m_;
  std::vector<Frame> stack_;
  int depth_ = 0;
};

}  // namespace

Result<Manifest> Parse(std::string_view document) {
  Manifest m;
  Decoder d(m);
  try {
    // Not strict: only the first JSON value is read and what follows it is not examined.
    Json::sax_parse(document.begin(), document.end(), &d, nlohmann::detail::input_format_t::json,
                    /*strict=*/false);
  } catch (const Json::exception& e) {
    d.failure = e.what();
  }
  if (d.failure) {
    const Error cause(*d.failure);
    return Fail(Wrapf(cause, "manifest is not valid JSON: {}", cause));
  }
  // Grown by doubling as it was decoded, the list has room for up to twice its files: fitted
  // before the validation, whose index of every path is the largest thing made beside it.
  m.Install.Files.shrink_to_fit();
  if (auto st = validate(m, d.refused); !st) return Fail(st.error());
  return m;
}

}  // namespace tl::manifest
