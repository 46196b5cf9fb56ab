// Strict decoding of the manifest document: every object key must belong to its record (the
// language maps excepted), keys match without regard to letter case with an exact match
// preferred, and absent or null leaves a field empty.
#include <fmt/format.h>

#include <limits>
#include <optional>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "manifest/manifest.hpp"

namespace tl::manifest {

namespace {

// Decoding state shared by the readers of one document: the first failure sticks, and every
// reader does nothing once there is one.
struct Decoder {
  std::optional<std::string> failure;

  bool failed() const { return failure.has_value(); }
  void fail(std::string message) {
    if (!failure) failure = std::move(message);
  }
  void wrongType(const Json& v, const std::string& field, std::string_view want) {
    fail(fmt::format("json: cannot unmarshal {} into field {} of type {}", v.type_name(), field,
                     want));
  }
};

std::string joinField(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

// One JSON object being decoded into a record: refuses keys outside the record's key table and
// reads each field's value.
class ObjectReader {
 public:
  ObjectReader(Decoder& d, const Json& obj, std::string parent,
               std::initializer_list<std::string_view> keys)
      : d_(d), obj_(obj), parent_(std::move(parent)) {
    for (auto it = obj.begin(); it != obj.end() && !d_.failed(); ++it) {
      bool known = false;
      for (std::string_view k : keys) known = known || EqualFold(it.key(), k);
      if (!known) d_.fail(fmt::format("json: unknown field {}", Quote(field(it.key()))));
    }
  }

  // The value of key, or nullptr when it is absent or null or decoding has failed.
  const Json* get(std::string_view key) const {
    if (d_.failed()) return nullptr;
    const Json* v = FindKey(obj_, key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }
  std::string field(std::string_view key) const { return joinField(parent_, key); }

  void text(std::string_view key, std::string& out) const {
    const Json* v = get(key);
    if (v == nullptr) return;
    if (!v->is_string()) return d_.wrongType(*v, field(key), "string");
    out = v->get_ref<const std::string&>();
  }
  void integer(std::string_view key, int64_t& out) const {
    const Json* v = get(key);
    if (v == nullptr) return;
    // Integers above the 64-bit signed range arrive as unsigned and would wrap.
    const bool fits = v->is_number_integer() &&
                      !(v->is_number_unsigned() &&
                        v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()));
    if (!fits) return d_.wrongType(*v, field(key), "int64");
    out = v->get<int64_t>();
  }
  void boolean(std::string_view key, bool& out) const {
    const Json* v = get(key);
    if (v == nullptr) return;
    if (!v->is_boolean()) return d_.wrongType(*v, field(key), "bool");
    out = v->get<bool>();
  }
  // A language map: any key, text values.
  void textMap(std::string_view key, TextMap& out) const {
    const Json* v = get(key);
    if (v == nullptr) return;
    if (!v->is_object()) return d_.wrongType(*v, field(key), "map of string");
    for (auto it = v->begin(); it != v->end(); ++it) {
      if (it->is_null()) {
        out[it.key()];
      } else if (it->is_string()) {
        out[it.key()] = it->get_ref<const std::string&>();
      } else {
        return d_.wrongType(*it, joinField(field(key), it.key()), "string");
      }
    }
  }
  // The object at key for a nested record; nullptr when absent, null or not an object.
  const Json* object(std::string_view key) const {
    const Json* v = get(key);
    if (v == nullptr || v->is_object()) return v;
    d_.wrongType(*v, field(key), "object");
    return nullptr;
  }

 private:
  Decoder& d_;
  const Json& obj_;
  std::string parent_;
};

void decodeServer(Decoder& d, const Json& j, Server& s) {
  ObjectReader r(d, j, "server", {"host", "port"});
  r.text("host", s.Host);
  r.integer("port", s.Port);
}

void decodeLauncher(Decoder& d, const Json& j, Launcher& l) {
  ObjectReader r(d, j, "launcher", {"version", "sha256", "size", "url"});
  r.text("version", l.Version);
  r.text("sha256", l.SHA256);
  r.integer("size", l.Size);
  r.text("url", l.URL);
}

void decodeFile(Decoder& d, const Json& j, File& f) {
  if (j.is_null()) return;
  if (!j.is_object()) return d.wrongType(j, "install.files", "object");
  ObjectReader r(d, j, "install.files", {"path", "size", "sha256"});
  r.text("path", f.Path);
  r.integer("size", f.Size);
  r.text("sha256", f.SHA256);
}

void decodeInstall(Decoder& d, const Json& j, Install& in) {
  ObjectReader r(d, j, "install", {"total_size", "blob_base", "files"});
  r.integer("total_size", in.TotalSize);
  r.text("blob_base", in.BlobBase);
  const Json* files = r.get("files");
  if (files == nullptr) return;
  if (!files->is_array()) return d.wrongType(*files, "install.files", "array");
  in.Files.resize(files->size());
  for (size_t i = 0; i < files->size() && !d.failed(); ++i) decodeFile(d, (*files)[i], in.Files[i]);
}

void decodeBuild(Decoder& d, const Json& j, Build& b) {
  ObjectReader r(d, j, "build", {"commit", "template_sha256", "godot"});
  r.text("commit", b.Commit);
  r.text("template_sha256", b.TemplateSHA256);
  r.text("godot", b.Godot);
}

void decodeAnnouncement(Decoder& d, const Json& j, Announcement& a) {
  ObjectReader r(d, j, "announcement", {"id", "severity", "text", "blocking"});
  r.text("id", a.ID);
  r.text("severity", a.Severity);
  r.textMap("text", a.Text);
  r.boolean("blocking", a.Blocking);
}

void decodeManifest(Decoder& d, const Json& j, Manifest& m) {
  // A top-level null decodes into the empty manifest, which validation then refuses.
  if (j.is_null()) return;
  if (!j.is_object()) {
    return d.fail(fmt::format("json: cannot unmarshal {} into a manifest", j.type_name()));
  }
  ObjectReader r(d, j, "",
                 {"schema_version", "channel", "version", "released_at", "proto_ver",
                  "min_proto_ver", "server", "launcher", "install", "build", "notes",
                  "announcement", "next_manifest_url", "guest_allowed"});
  r.integer("schema_version", m.SchemaVersion);
  r.text("channel", m.Channel);
  r.text("version", m.Version);
  r.text("released_at", m.ReleasedAt);
  r.integer("proto_ver", m.ProtoVer);
  r.integer("min_proto_ver", m.MinProtoVer);
  if (const Json* v = r.object("server")) decodeServer(d, *v, m.Server);
  if (const Json* v = r.object("launcher")) decodeLauncher(d, *v, m.Launcher);
  if (const Json* v = r.object("install")) decodeInstall(d, *v, m.Install);
  if (const Json* v = r.object("build")) decodeBuild(d, *v, m.Build);
  r.textMap("notes", m.Notes);
  if (const Json* v = r.object("announcement")) decodeAnnouncement(d, *v, m.Announcement.emplace());
  r.text("next_manifest_url", m.NextManifestURL);
  r.boolean("guest_allowed", m.GuestAllowed);
}

// Reads the first JSON value of the document and nothing after it.
Result<Json> parseFirstValue(std::string_view document) {
  Json root;
  try {
    nlohmann::detail::json_sax_dom_parser<Json> sax(root, true);
    Json::sax_parse(document.begin(), document.end(), &sax, nlohmann::detail::input_format_t::json,
                    /*strict=*/false);
  } catch (const Json::exception& e) {
    return Fail(Error(e.what()));
  }
  return root;
}

}  // namespace

Result<Manifest> Parse(std::string_view document) {
  auto root = parseFirstValue(document);
  if (!root) return Fail(Wrapf(root.error(), "manifest is not valid JSON: {}", root.error()));
  Manifest m;
  Decoder d;
  decodeManifest(d, *root, m);
  if (d.failure) {
    const Error cause(*d.failure);
    return Fail(Wrapf(cause, "manifest is not valid JSON: {}", cause));
  }
  if (auto st = m.Validate(); !st) return Fail(st.error());
  return m;
}

}  // namespace tl::manifest
