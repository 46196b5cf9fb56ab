#include "manifest/fields.hpp"

namespace tl::manifest::fields {

namespace {

constexpr Field kRootFields[] = {
    Int<&Manifest::SchemaVersion>("schema_version"),
    Text<&Manifest::Channel>("channel"),
    Text<&Manifest::Version>("version"),
    Text<&Manifest::ReleasedAt>("released_at"),
    Int<&Manifest::ProtoVer>("proto_ver"),
    Int<&Manifest::MinProtoVer>("min_proto_ver"),
    Record<&Manifest::Server>("server", Rec::Server),
    Record<&Manifest::Launcher>("launcher", Rec::Launcher),
    Record<&Manifest::Install>("install", Rec::Install),
    Record<&Manifest::Build>("build", Rec::Build),
    Map<&Manifest::Notes>("notes", "notes"),
    Record<&Manifest::Announcement>("announcement", Rec::Announcement),
    Text<&Manifest::NextManifestURL>("next_manifest_url", Omit::WhenEmpty),
    Bool<&Manifest::GuestAllowed>("guest_allowed"),
};
constexpr Field kServerFields[] = {Text<&Server::Host>("host"), Int<&Server::Port>("port")};
constexpr Field kLauncherFields[] = {Text<&Launcher::Version>("version"),
                                     Text<&Launcher::SHA256>("sha256"),
                                     Int<&Launcher::Size>("size"), Text<&Launcher::URL>("url")};
constexpr Field kInstallFields[] = {Int<&Install::TotalSize>("total_size"),
                                    Text<&Install::BlobBase>("blob_base"),
                                    Files<&Install::Files>("files", "install.files")};
constexpr Field kFileFields[] = {Text<&File::Path>("path"), Int<&File::Size>("size"),
                                 Text<&File::SHA256>("sha256")};
constexpr Field kBuildFields[] = {Text<&Build::Commit>("commit"),
                                  Text<&Build::TemplateSHA256>("template_sha256"),
                                  Text<&Build::Godot>("godot")};
constexpr Field kAnnouncementFields[] = {Text<&Announcement::ID>("id"),
                                         Text<&Announcement::Severity>("severity"),
                                         Map<&Announcement::Text>("text", "announcement.text"),
                                         Bool<&Announcement::Blocking>("blocking")};

}  // namespace

std::span<const Field> FieldsOf(Rec r) {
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
  }
  return {};
}

}  // namespace tl::manifest::fields
