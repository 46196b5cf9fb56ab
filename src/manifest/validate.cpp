// The rules a manifest must pass, and the lookups that rely on them.
#include <fmt/format.h>

#include <unordered_set>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "manifest/manifest.hpp"

namespace tl::manifest {

namespace {

bool isHTTPURL(std::string_view s) {
  return s.starts_with("http://") || s.starts_with("https://");
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isBlank(std::string_view s) {
  for (char c : s) {
    if (!isSpace(c)) return false;
  }
  return true;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Paths compared as their lower-case forms without building them.
struct FoldHash {
  size_t operator()(std::string_view s) const {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (char c : s) h = (h ^ static_cast<unsigned char>(lowerAscii(c))) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};
struct FoldEqual {
  bool operator()(std::string_view a, std::string_view b) const { return EqualFold(a, b); }
};

}  // namespace

Status ValidHash(std::string_view text) {
  if (text.size() != 64) return Fail(Errorf("sha256 {} is not 64 characters", Quote(text)));
  // One pass for both tests; the letter-case rule is reported first.
  bool upper = false, hex = true;
  for (char c : text) {
    upper = upper || (c >= 'A' && c <= 'Z');
    hex = hex && isHexDigit(c);
  }
  if (upper) return Fail(Errorf("sha256 {} must be lower case", Quote(text)));
  if (!hex) return Fail(Errorf("sha256 {} is not hex", Quote(text)));
  return {};
}

bool isReservedDeviceName(std::string_view segment) {
  std::string_view stem = segment.substr(0, segment.find('.'));
  if (stem.size() == 3) {
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
      if (EqualFold(stem, name)) return true;
    }
    return false;
  }
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
    return EqualFold(stem.substr(0, 3), "COM") || EqualFold(stem.substr(0, 3), "LPT");
  }
  return false;
}

Status ValidPath(std::string_view text) {
  if (text.empty()) return Fail(Error("path is empty"));
  if (text.find('\\') != std::string_view::npos) {
    return Fail(Error("path must use forward slashes"));
  }
  if (text.starts_with('/')) return Fail(Error("path must be relative"));
  if (text.find(':') != std::string_view::npos) {
    return Fail(Error("path must not contain a drive letter or stream name"));
  }
  if (text.find('\0') != std::string_view::npos) return Fail(Error("path contains a NUL byte"));
  size_t start = 0;
  for (;;) {
    const size_t slash = text.find('/', start);
    const std::string_view seg = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty()) return Fail(Error("path has an empty segment"));
    if (seg == "." || seg == "..") return Fail(Error("path must not contain . or .."));
    if (seg.back() == ' ' || seg.back() == '.') {
      return Fail(Errorf("path segment {} ends with a dot or space", Quote(seg)));
    }
    if (isReservedDeviceName(seg)) {
      return Fail(Errorf("path segment {} is a reserved Windows device name", Quote(seg)));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

Status Manifest::Validate() const {
  if (SchemaVersion != kSchemaVersion) {
    return Fail(Errorf("manifest schema_version {}, this launcher understands {}", SchemaVersion,
                       kSchemaVersion));
  }
  if (isBlank(Version)) return Fail(Error("manifest has no version"));
  if (Install.Files.empty()) return Fail(Error("manifest lists no files"));
  if (Install.BlobBase.empty()) return Fail(Error("manifest has no blob_base"));
  if (!isHTTPURL(Install.BlobBase)) {
    return Fail(Errorf("blob_base {} is not an http(s) URL", Quote(Install.BlobBase)));
  }
  std::unordered_set<std::string_view, FoldHash, FoldEqual> seen;
  seen.reserve(Install.Files.size());
  int64_t sum = 0;
  for (const File& f : Install.Files) {
    if (auto st = ValidPath(f.Path); !st) {
      return Fail(Wrapf(st.error(), "file {}: {}", Quote(f.Path), st.error()));
    }
    if (!seen.insert(f.Path).second) {
      return Fail(Errorf("file {} is listed twice", Quote(f.Path)));
    }
    if (auto st = ValidHash(f.SHA256); !st) {
      return Fail(Wrapf(st.error(), "file {}: {}", Quote(f.Path), st.error()));
    }
    if (f.Size < 0) return Fail(Errorf("file {} has negative size", Quote(f.Path)));
    // Sizes near the 64-bit limit wrap rather than overflow (undefined for signed integers).
    sum = static_cast<int64_t>(static_cast<uint64_t>(sum) + static_cast<uint64_t>(f.Size));
  }
  if (sum != Install.TotalSize) {
    return Fail(
        Errorf("install.total_size is {} but the files add up to {}", Install.TotalSize, sum));
  }
  if (!Launcher.Version.empty()) {
    if (auto st = ValidHash(Launcher.SHA256); !st) {
      return Fail(Wrapf(st.error(), "launcher: {}", st.error()));
    }
    if (!isHTTPURL(Launcher.URL)) {
      return Fail(Errorf("launcher url {} is not an http(s) URL", Quote(Launcher.URL)));
    }
  }
  if (!NextManifestURL.empty() && !isHTTPURL(NextManifestURL)) {
    return Fail(Errorf("next_manifest_url {} is not an http(s) URL", Quote(NextManifestURL)));
  }
  return {};
}

std::string Manifest::BlobURL(const File& file) const {
  std::string_view base = Install.BlobBase;
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/{}/{}", base, std::string_view(file.SHA256).substr(0, 2), file.SHA256);
}

std::string Manifest::Note(std::string_view lang) const {
  if (auto it = Notes.find(std::string(lang)); it != Notes.end()) return it->second;
  if (auto it = Notes.find("th"); it != Notes.end()) return it->second;
  if (!Notes.empty()) return Notes.begin()->second;
  return {};
}

}  // namespace tl::manifest
