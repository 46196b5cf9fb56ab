/*
 * Pairs each JSON key of the manifest with the struct member that holds its value, in constant
 * tables. A nested record's row points at the table of its own type, so a walk that starts at the
 * manifest's table reaches the others through it. The three functions at the end hand out views of
 * tables that are otherwise private here.
 */
#include "manifest/fields.hpp"

#include "manifest/manifest.hpp"

namespace tl::manifest::fields {

namespace {

using record::Bool;
using record::Digest;
using record::Int;
using record::List;
using record::Map;
using record::Omit;
using record::Record;
using record::RowsOf;
using record::Text;

constexpr Field kServerFields[] = {Text<&Server::Host>("host"), Int<&Server::Port>("port")};
constexpr Field kLauncherFields[] = {Text<&Launcher::Version>("version"),
                                     Text<&Launcher::SHA256>("sha256"),
                                     Int<&Launcher::Size>("size"), Text<&Launcher::URL>("url")};
// The hash fills a Sha256Digest here, while the launcher's "sha256" above stays a string; the row
// kind has to match the member's type.
constexpr Field kFileFields[] = {Text<&File::Path>("path"), Int<&File::Size>("size"),
                                 Digest<&File::SHA256>("sha256")};
// Rows refer to kFileFields by name, so that table must stay above this one.
constexpr Field kInstallFields[] = {
    Int<&Install::TotalSize>("total_size"), Text<&Install::BlobBase>("blob_base"),
    List<&Install::Files>("files", RowsOf<kFileFields>, "install.files", "a file record")};
constexpr Field kBuildFields[] = {Text<&Build::Commit>("commit"),
                                  Text<&Build::TemplateSHA256>("template_sha256"),
                                  Text<&Build::Godot>("godot")};
constexpr Field kAnnouncementFields[] = {Text<&Announcement::ID>("id"),
                                         Text<&Announcement::Severity>("severity"),
                                         Map<&Announcement::Text>("text", "announcement.text"),
                                         Bool<&Announcement::Blocking>("blocking")};
// Row order is the order of the written JSON, so moving a row changes the output. Only
// "next_manifest_url" is marked to be left out when empty.
constexpr Field kManifestFields[] = {
    Int<&Manifest::SchemaVersion>("schema_version"),
    Text<&Manifest::Channel>("channel"),
    Text<&Manifest::Version>("version"),
    Text<&Manifest::ReleasedAt>("released_at"),
    Int<&Manifest::ProtoVer>("proto_ver"),
    Int<&Manifest::MinProtoVer>("min_proto_ver"),
    Record<&Manifest::Server>("server", RowsOf<kServerFields>),
    Record<&Manifest::Launcher>("launcher", RowsOf<kLauncherFields>),
    Record<&Manifest::Install>("install", RowsOf<kInstallFields>),
    Record<&Manifest::Build>("build", RowsOf<kBuildFields>),
    Map<&Manifest::Notes>("notes", "notes"),
    Record<&Manifest::Announcement>("announcement", RowsOf<kAnnouncementFields>),
    Text<&Manifest::NextManifestURL>("next_manifest_url", Omit::WhenEmpty),
    Bool<&Manifest::GuestAllowed>("guest_allowed"),
};

}  // namespace

// The span views a constant of static lifetime, so callers may keep it.
std::span<const Field> ManifestFields() {
  return kManifestFields;
}
std::span<const Field> FileFields() {
  return kFileFields;
}
std::span<const Field> AnnouncementFields() {
  return kAnnouncementFields;
}

}  // namespace tl::manifest::fields
