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
#include "base/strings.hpp"
#include "base/quote.hpp"
#include "manifest/manifest.hpp"

namespace tl::manifest {

namespace {

enum class Rec {
  Root,
  Server,
  Launcher,
  Install,
  File,
  Build,
  Announcement,
  Notes,
  Text,
  Files,
  Skip
};
enum class Kind { Text, Int, Bool, Record, Files, Map };

struct Field {
  std::string_view key;
  Kind kind;
  Rec child = Rec::Skip;
};

constexpr Field kRootFields[] = {
    {"schema_version", Kind::Int},
    {"channel", Kind::Text},
    {"version", Kind::Text},
    {"released_at", Kind::Text},
    {"proto_ver", Kind::Int},
    {"min_proto_ver", Kind::Int},
    {"server", Kind::Record, Rec::Server},
    {"launcher", Kind::Record, Rec::Launcher},
    {"install", Kind::Record, Rec::Install},
    {"build", Kind::Record, Rec::Build},
    {"notes", Kind::Map, Rec::Notes},
    {"announcement", Kind::Record, Rec::Announcement},
    {"next_manifest_url", Kind::Text},
    {"guest_allowed", Kind::Bool},
};
constexpr Field kServerFields[] = {{"host", Kind::Text}, {"port", Kind::Int}};
constexpr Field kLauncherFields[] = {
    {"version", Kind::Text}, {"sha256", Kind::Text}, {"size", Kind::Int}, {"url", Kind::Text}};
constexpr Field kInstallFields[] = {
    {"total_size", Kind::Int}, {"blob_base", Kind::Text}, {"files", Kind::Files, Rec::Files}};
constexpr Field kFileFields[] = {{"path", Kind::Text}, {"size", Kind::Int}, {"sha256", Kind::Text}};
constexpr Field kBuildFields[] = {
    {"commit", Kind::Text}, {"template_sha256", Kind::Text}, {"godot", Kind::Text}};
constexpr Field kAnnouncementFields[] = {{"id", Kind::Text},
                                         {"severity", Kind::Text},
                                         {"text", Kind::Map, Rec::Text},
                                         {"blocking", Kind::Bool}};

std::span<const Field> fieldsOf(Rec r) {
  switch (r) {
    case Rec::Root:
      return kRootFields;
    case Rec::Server:
      return kServerFields;
    case Rec::Launcher:
      return kLauncherFields;
    case Rec::Install:
      return kInstallFields;
    case Rec::File:
      return kFileFields;
    case Rec::Build:
      return kBuildFields;
    case Rec::Announcement:
      return kAnnouncementFields;
    default:
      return {};
  }
}

// The field path that error messages name ("install.files.size").
std::string_view pathOf(Rec r) {
  switch (r) {
    case Rec::Server:
      return "server";
    case Rec::Launcher:
      return "launcher";
    case Rec::Install:
      return "install";
    case Rec::File:
    case Rec::Files:
      return "install.files";
    case Rec::Build:
      return "build";
    case Rec::Announcement:
      return "announcement";
    case Rec::Notes:
      return "notes";
    case Rec::Text:
      return "announcement.text";
    default:
      return "";
  }
}

std::string joinPath(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

const char* wantOf(Kind k) {
  switch (k) {
    case Kind::Text:
      return "string";
    case Kind::Int:
      return "int64";
    case Kind::Bool:
      return "bool";
    case Kind::Record:
      return "object";
    case Kind::Files:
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

struct Frame {
  Rec rec;
  int field = -1;
  uint32_t exactSet = 0;  // fields given under their exact key
  int skipDepth = 0;
  std::string mapKey;
};

// The SAX consumer that fills a Manifest. The first failure stops the parse.
class Decoder {
 public:
  explicit Decoder(Manifest& m) : m_(m) {}

  std::optional<std::string> failure;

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
    if (stack_.empty()) return push(Rec::Root);
    Frame& top = stack_.back();
    switch (top.rec) {
      case Rec::Skip:
        return ++top.skipDepth, true;
      case Rec::Files:
        m_.Install.Files.emplace_back();
        return push(Rec::File);
      case Rec::Notes:
      case Rec::Text:
        return wrongType("object", joinPath(pathOf(top.rec), top.mapKey), "string");
      default:
        break;
    }
    if (top.field == kIgnored) return push(Rec::Skip);
    const Field& f = fieldsOf(top.rec)[top.field];
    if (f.kind == Kind::Record) {
      reset(f.child);
      return push(f.child);
    }
    if (f.kind == Kind::Map) {
      map(f.child).clear();
      return push(f.child);
    }
    return wrongType("object", joinPath(pathOf(top.rec), f.key), wantOf(f.kind));
  }

  bool end_object() { return --depth_, pop(); }

  bool start_array(std::size_t) {
    if (!enter()) return false;
    if (stack_.empty()) return fail("json: cannot unmarshal array into a manifest");
    Frame& top = stack_.back();
    switch (top.rec) {
      case Rec::Skip:
        return ++top.skipDepth, true;
      case Rec::Files:
        return wrongType("array", "install.files", "object");
      case Rec::Notes:
      case Rec::Text:
        return wrongType("array", joinPath(pathOf(top.rec), top.mapKey), "string");
      default:
        break;
    }
    if (top.field == kIgnored) return push(Rec::Skip);
    const Field& f = fieldsOf(top.rec)[top.field];
    if (f.kind != Kind::Files) {
      return wrongType("array", joinPath(pathOf(top.rec), f.key), wantOf(f.kind));
    }
    m_.Install.Files.clear();
    return push(Rec::Files);
  }

  bool end_array() { return --depth_, pop(); }

  bool key(std::string& k) {
    Frame& top = stack_.back();
    if (top.rec == Rec::Skip) return true;
    if (top.rec == Rec::Notes || top.rec == Rec::Text) {
      top.mapKey = k;
      return true;
    }
    const auto fields = fieldsOf(top.rec);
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
      return fail(fmt::format("json: unknown field {}", Quote(joinPath(pathOf(top.rec), k))));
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
  bool push(Rec r) {
    stack_.push_back({.rec = r});
    return true;
  }
  bool pop() {
    Frame& top = stack_.back();
    if (top.rec == Rec::Skip && top.skipDepth > 0) {
      --top.skipDepth;
    } else {
      stack_.pop_back();
    }
    return true;
  }

  // A nested record starts afresh each time its key appears.
  void reset(Rec r) {
    switch (r) {
      case Rec::Server:
        m_.Server = {};
        break;
      case Rec::Launcher:
        m_.Launcher = {};
        break;
      case Rec::Install:
        m_.Install = {};
        break;
      case Rec::Build:
        m_.Build = {};
        break;
      case Rec::Announcement:
        m_.Announcement.emplace();
        break;
      default:
        break;
    }
  }
  TextMap& map(Rec r) { return r == Rec::Notes ? m_.Notes : m_.Announcement->Text; }

  std::string* text(Rec r, int f) {
    switch (r) {
      case Rec::Root:
        return f == 1   ? &m_.Channel
               : f == 2 ? &m_.Version
               : f == 3 ? &m_.ReleasedAt
                        : &m_.NextManifestURL;
      case Rec::Server:
        return &m_.Server.Host;
      case Rec::Launcher:
        return f == 0 ? &m_.Launcher.Version : f == 1 ? &m_.Launcher.SHA256 : &m_.Launcher.URL;
      case Rec::Install:
        return &m_.Install.BlobBase;
      case Rec::File:
        return f == 0 ? &m_.Install.Files.back().Path : &m_.Install.Files.back().SHA256;
      case Rec::Build:
        return f == 0 ? &m_.Build.Commit : f == 1 ? &m_.Build.TemplateSHA256 : &m_.Build.Godot;
      case Rec::Announcement:
        return f == 0 ? &m_.Announcement->ID : &m_.Announcement->Severity;
      default:
        return nullptr;
    }
  }
  int64_t* integer(Rec r, int f) {
    switch (r) {
      case Rec::Root:
        return f == 0 ? &m_.SchemaVersion : f == 4 ? &m_.ProtoVer : &m_.MinProtoVer;
      case Rec::Server:
        return &m_.Server.Port;
      case Rec::Launcher:
        return &m_.Launcher.Size;
      case Rec::Install:
        return &m_.Install.TotalSize;
      case Rec::File:
        return &m_.Install.Files.back().Size;
      default:
        return nullptr;
    }
  }
  bool* flag(Rec r) { return r == Rec::Root ? &m_.GuestAllowed : &m_.Announcement->Blocking; }

  bool scalar(const Scalar& v) {
    if (stack_.empty()) {
      // A top-level null decodes into the empty manifest, which validation then refuses.
      if (v.null) return true;
      return fail(fmt::format("json: cannot unmarshal {} into a manifest", v.type));
    }
    Frame& top = stack_.back();
    switch (top.rec) {
      case Rec::Skip:
        return true;
      case Rec::Files:
        if (!v.null) return wrongType(v.type, "install.files", "object");
        m_.Install.Files.emplace_back();
        return true;
      case Rec::Notes:
      case Rec::Text:
        if (v.null) {
          map(top.rec)[top.mapKey];
        } else if (v.text) {
          map(top.rec)[top.mapKey] = *v.text;
        } else {
          return wrongType(v.type, joinPath(pathOf(top.rec), top.mapKey), "string");
        }
        return true;
      default:
        break;
    }
    if (top.field == kIgnored || v.null) return true;
    const Field& f = fieldsOf(top.rec)[top.field];
    switch (f.kind) {
      case Kind::Text:
        if (!v.text) break;
        *text(top.rec, top.field) = *v.text;
        return true;
      case Kind::Int:
        if (!v.integer) break;
        *integer(top.rec, top.field) = *v.integer;
        return true;
      case Kind::Bool:
        if (!v.boolean) break;
        *flag(top.rec) = *v.boolean;
        return true;
      default:
        break;
    }
    return wrongType(v.type, joinPath(pathOf(top.rec), f.key), wantOf(f.kind));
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
  if (auto st = m.Validate(); !st) return Fail(st.error());
  return m;
}

}  // namespace tl::manifest
