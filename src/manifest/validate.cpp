// The rules a manifest must pass, and the lookups that rely on them.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory_resource>
#include <unordered_map>
#include <vector>

#include "base/install_names.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "manifest/manifest.hpp"
#include "manifest/refused_hash.hpp"

namespace tl::manifest {

namespace {

bool isHTTPURL(std::string_view s) {
  return s.starts_with("http://") || s.starts_with("https://");
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// A path or folder key, compared by its lower-case form without building it. An ASCII path is its
// own key; a path with other characters is keyed by its full case folding, which this leaves as
// it is. The hash is computed once for a path and all the folders above it, in one pass.
struct Key {
  std::string_view text;
  size_t hash;
};
struct KeyHash {
  size_t operator()(const Key& k) const { return k.hash; }
};
struct KeyEqual {
  bool operator()(const Key& a, const Key& b) const {
    return a.hash == b.hash && EqualFold(a.text, b.text);
  }
};

// The folders the launcher keeps beside the game in the install folder.
constexpr std::string_view kOwnFolders[] = {kToolFolderName, kLogFolderName};

// A byte Windows does not allow in a file name (":" and NUL have rules of their own).
constexpr bool isForbiddenChar(char c) {
  switch (c) {
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

constexpr bool isControl(char c) {
  return c > 0 && c < 0x20;
}

// Bytes that need a closer look in a segment: the forbidden characters and the controls.
constexpr auto kSuspectByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = isForbiddenChar(char(c)) || isControl(char(c));
  return t;
}();

// The launcher's own executable, or a leftover of it that its start-up clean-up deletes.
bool isLauncherName(std::string_view name) {
  constexpr std::string_view exe = kLauncherExeName, old = ".old";
  if (EqualFold(name, exe)) return true;
  return name.size() > exe.size() + old.size() && EqualFold(name.substr(0, exe.size()), exe) &&
         name[exe.size()] == '.' && EqualFold(name.substr(name.size() - old.size()), old);
}

Status segmentStatus(std::string_view seg) {
  if (seg.empty()) return Fail(Error("path has an empty segment"));
  if (seg == "." || seg == "..") return Fail(Error("path must not contain . or .."));
  if (seg.back() == ' ' || seg.back() == '.') {
    return Fail(Errorf("path segment {} ends with a dot or space", Quote(seg)));
  }
  if (isReservedDeviceName(seg)) {
    return Fail(Errorf("path segment {} is a reserved Windows device name", Quote(seg)));
  }
  for (char c : seg) {
    if (!kSuspectByte[static_cast<unsigned char>(c)]) continue;
    if (isForbiddenChar(c)) {
      return Fail(Errorf("path segment {} contains {}, which Windows does not allow in a name",
                         Quote(seg), Quote(std::string_view(&c, 1))));
    }
    if (isControl(c)) {
      return Fail(Errorf("path segment {} contains a control character", Quote(seg)));
    }
  }
  if (seg.size() > kMaxSegmentUnits && Utf16Length(seg) > kMaxSegmentUnits) {
    return Fail(Errorf("path segment {} is longer than {} UTF-16 code units", Quote(seg),
                       kMaxSegmentUnits));
  }
  return {};
}

// What one folded path stands for while the file list is checked: a listed file, or a folder
// that some listed file lies in (then file is the first such file).
struct Entry {
  const File* file;
  bool folder;
};
// Nodes come from one arena released whole at the end: a manifest of many files makes tens of
// thousands of them, each otherwise allocated and freed on its own.
using EntryMap = std::pmr::unordered_map<Key, Entry, KeyHash, KeyEqual>;

// Records f under its path key and every folder above it; fails when a file and a folder, or two
// files, fall on the same name. folders is scratch space kept between calls.
Status claimPath(EntryMap& entries, std::string_view key, const File& f,
                 std::vector<Key>& folders) {
  folders.clear();
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the lower-case form
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '/') folders.push_back({key.substr(0, i), static_cast<size_t>(h)});
    h = (h ^ static_cast<unsigned char>(lowerAscii(key[i]))) * 1099511628211ull;
  }
  auto [it, added] = entries.try_emplace({key, static_cast<size_t>(h)}, Entry{&f, false});
  if (!added) {
    if (!it->second.folder) return Fail(Errorf("file {} is listed twice", Quote(f.Path)));
    return Fail(Errorf("file {} is listed where file {} needs a folder", Quote(f.Path),
                       Quote(it->second.file->Path)));
  }
  // Longest folder first: once one is known, every folder above it is known too.
  for (auto dir = folders.rbegin(); dir != folders.rend(); ++dir) {
    auto [at, fresh] = entries.try_emplace(*dir, Entry{&f, true});
    if (fresh) continue;
    if (at->second.folder) break;
    return Fail(Errorf("file {} needs a folder where file {} is listed", Quote(f.Path),
                       Quote(at->second.file->Path)));
  }
  return {};
}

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
  if (stem.size() == 6 || stem.size() == 7) {
    return EqualFold(stem, "CONIN$") || EqualFold(stem, "CONOUT$");
  }
  const bool port = stem.size() >= 4 &&
                    (EqualFold(stem.substr(0, 3), "COM") || EqualFold(stem.substr(0, 3), "LPT"));
  if (!port) return false;
  const std::string_view number = stem.substr(3);
  // Windows also takes the superscript digits one to three (as in Latin-1) for port numbers.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";  // ¹ ² ³ in UTF-8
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
    if (auto st = segmentStatus(seg); !st) return st;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The launcher's own files: a game file there would overwrite the journal or the live log, or
  // be taken for the launcher itself.
  const size_t firstSlash = text.find('/');
  std::string_view top = text.substr(0, firstSlash);
  std::string folded;  // only a name with other than ASCII is folded ("logſ" is "logs" to Windows)
  if (!IsAscii(top)) {
    if (auto f = CaseFold(top)) top = folded = std::move(*f);
  }
  for (std::string_view own : kOwnFolders) {
    if (!EqualFold(top, own)) continue;
    if (firstSlash == std::string_view::npos) {
      return Fail(Errorf("path takes the name of the launcher's own folder {}", Quote(own)));
    }
    return Fail(Errorf("path lies in the launcher's own folder {}", Quote(own)));
  }
  if (firstSlash == std::string_view::npos && isLauncherName(top)) {
    return Fail(
        Errorf("path takes the name of the launcher's executable {}", Quote(kLauncherExeName)));
  }
  return {};
}

Status Manifest::Validate() const {
  return validate(*this, {});
}

Status validate(const Manifest& m, std::span<const RefusedHash> refused) {
  if (m.SchemaVersion != kSchemaVersion) {
    return Fail(Errorf("manifest schema_version {}, this launcher understands {}", m.SchemaVersion,
                       kSchemaVersion));
  }
  if (TrimSpace(m.Version).empty()) return Fail(Error("manifest has no version"));
  if (m.Install.Files.empty()) return Fail(Error("manifest lists no files"));
  if (m.Install.BlobBase.empty()) return Fail(Error("manifest has no blob_base"));
  if (!isHTTPURL(m.Install.BlobBase)) {
    return Fail(Errorf("blob_base {} is not an http(s) URL", Quote(m.Install.BlobBase)));
  }
  std::pmr::monotonic_buffer_resource arena;
  EntryMap entries(&arena);
  entries.reserve(m.Install.Files.size() * 2);
  std::deque<std::string> foldedKeys;  // a deque keeps the keys' bytes in place as it grows
  std::vector<Key> folders;
  int64_t sum = 0;
  for (const File& f : m.Install.Files) {
    if (auto st = ValidPath(f.Path); !st) {
      return Fail(Wrapf(st.error(), "file {}: {}", Quote(f.Path), st.error()));
    }
    std::string_view key = f.Path;
    if (!IsAscii(key)) {
      auto folded = CaseFold(key);
      if (!folded) return Fail(Errorf("file {}: path is not valid UTF-8", Quote(f.Path)));
      key = foldedKeys.emplace_back(std::move(*folded));
    }
    if (auto st = claimPath(entries, key, f, folders); !st) return st;
    if (f.SHA256.Empty()) {
      const auto given = std::find_if(refused.rbegin(), refused.rend(), [&](const RefusedHash& r) {
        return r.file == static_cast<size_t>(&f - m.Install.Files.data());
      });
      // A file with no text refused was given none, which reads as the empty text.
      const std::string_view text = given == refused.rend() ? "" : std::string_view(given->text);
      auto st = ValidHash(text);
      if (st) st = ValidHash("");  // a digest refuses what ValidHash refuses; the record is empty
      return Fail(Wrapf(st.error(), "file {}: {}", Quote(f.Path), st.error()));
    }
    if (f.Size < 0) return Fail(Errorf("file {} has negative size", Quote(f.Path)));
    // Held under the cap, the sum cannot overflow, nor can the sums and doubled sums made from
    // the sizes later on (the free-space check, the progress figures).
    if (f.Size > kMaxTotalSize - sum) {
      return Fail(
          Errorf("file {} takes the files past {} bytes in all", Quote(f.Path), kMaxTotalSize));
    }
    sum += f.Size;
  }
  if (sum != m.Install.TotalSize) {
    return Fail(
        Errorf("install.total_size is {} but the files add up to {}", m.Install.TotalSize, sum));
  }
  if (!m.Launcher.Version.empty()) {
    if (auto st = ValidHash(m.Launcher.SHA256); !st) {
      return Fail(Wrapf(st.error(), "launcher: {}", st.error()));
    }
    if (!isHTTPURL(m.Launcher.URL)) {
      return Fail(Errorf("launcher url {} is not an http(s) URL", Quote(m.Launcher.URL)));
    }
  }
  if (!m.NextManifestURL.empty() && !isHTTPURL(m.NextManifestURL)) {
    return Fail(Errorf("next_manifest_url {} is not an http(s) URL", Quote(m.NextManifestURL)));
  }
  return {};
}

std::string Manifest::BlobURL(const File& file) const {
  std::string_view base = Install.BlobBase;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::array<char, 64> hex;
  const std::string_view sha = file.SHA256.HexInto(hex);
  return fmt::format("{}/{}/{}", base, sha.substr(0, 2), sha);
}

std::string Manifest::Note(std::string_view lang) const {
  if (auto it = Notes.find(std::string(lang)); it != Notes.end()) return it->second;
  if (auto it = Notes.find("th"); it != Notes.end()) return it->second;
  if (!Notes.empty()) return Notes.begin()->second;
  return {};
}

}  // namespace tl::manifest
