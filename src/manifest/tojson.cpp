// The manifest's JSON form, keys in the record's order, as the release tool writes it and the
// snapshot carries the announcement.
#include "base/json.hpp"
#include "manifest/manifest.hpp"

namespace tl::manifest {

namespace {

OrderedJson textMap(const TextMap& m) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

}  // namespace

OrderedJson ToJson(const Announcement& a) {
  OrderedJson j = OrderedJson::object();
  j["id"] = a.ID;
  j["severity"] = a.Severity;
  j["text"] = textMap(a.Text);
  j["blocking"] = a.Blocking;
  return j;
}

OrderedJson ToJson(const Manifest& m) {
  OrderedJson j = OrderedJson::object();
  j["schema_version"] = m.SchemaVersion;
  j["channel"] = m.Channel;
  j["version"] = m.Version;
  j["released_at"] = m.ReleasedAt;
  j["proto_ver"] = m.ProtoVer;
  j["min_proto_ver"] = m.MinProtoVer;
  j["server"] = {{"host", m.Server.Host}, {"port", m.Server.Port}};
  j["launcher"] = {{"version", m.Launcher.Version},
                   {"sha256", m.Launcher.SHA256},
                   {"size", m.Launcher.Size},
                   {"url", m.Launcher.URL}};
  OrderedJson files = OrderedJson::array();
  for (const File& f : m.Install.Files) {
    files.push_back({{"path", f.Path}, {"size", f.Size}, {"sha256", f.SHA256}});
  }
  j["install"] = {{"total_size", m.Install.TotalSize},
                  {"blob_base", m.Install.BlobBase},
                  {"files", std::move(files)}};
  j["build"] = {{"commit", m.Build.Commit},
                {"template_sha256", m.Build.TemplateSHA256},
                {"godot", m.Build.Godot}};
  j["notes"] = textMap(m.Notes);
  if (m.Announcement) j["announcement"] = ToJson(*m.Announcement);
  PutNonEmpty(j, "next_manifest_url", m.NextManifestURL);
  j["guest_allowed"] = m.GuestAllowed;
  return j;
}

}  // namespace tl::manifest
