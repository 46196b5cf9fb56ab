/*
 * Turns a folder path into a list of block and warn findings by string work alone; the disk is not
 * touched. Classify first brings the path to one cleaned form, then runs its tests on that form or
 * on a lower-case copy with "/" separators. Folder comparisons go through underOrEqual, which
 * cleans and lower-cases both sides itself. Blocked and the ToJson functions then read the
 * finished list: one for a yes or no, the others for JSON.
 */
#include <array>

#include "base/strings.hpp"
#include "instdir/instdir.hpp"

namespace tl::instdir {
namespace {

constexpr int64_t kPathLimit = 255;
constexpr int64_t kLongFolder = 200;

// Compared in lower case, "icloudDrive" included; the first listed wins only among equals.
constexpr std::array<std::string_view, 11> kCloudNames = {
    "onedrive",    "google drive", "googledrive", "my drive",   "dropbox", "icloud drive",
    "icloudDrive", "mega",         "pcloud",      "yandexdisk", "box sync"};

bool isSep(char c) {
  return c == '\\' || c == '/';
}

// Length of the volume at the start of a path with "\" separators: "C:" or "\\server\share".
size_t volumeLength(const std::string& s) {
  if (s.size() >= 2 && s[1] == ':' && s[0] != '\\') return 2;
  if (s.size() >= 3 && s[0] == '\\' && s[1] == '\\' && s[2] != '\\') {
    size_t end = s.find('\\', 2);
    if (end == std::string::npos) return s.size();
    const size_t share = s.find('\\', end + 1);
    // An empty share name leaves the volume at the server. For "\\srv\share\x" end moves from 5 to
    // 11, so the volume is "\\srv\share".
    if (share != end + 1) end = share == std::string::npos ? s.size() : share;
    return end;
  }
  return 0;
}

// The first element of `candidates` under or equal to which folder lies.
const std::string* firstContaining(const std::vector<std::string>& candidates,
                                   std::string_view folder) {
  for (const auto& c : candidates) {
    if (underOrEqual(folder, c)) return &c;
  }
  return nullptr;
}

// The deepest element of the folder (given with "/" separators, lower case) that is a cloud
// folder name; empty when none is.
std::string cloudElement(std::string_view slashLower) {
  // Later matches overwrite earlier ones, so "c:/dropbox/mega/game" gives "mega". Whole elements
  // are compared: "dropbox-old" does not match.
  std::string found;
  size_t start = 0;
  while (start <= slashLower.size()) {
    size_t end = slashLower.find('/', start);
    if (end == std::string_view::npos) end = slashLower.size();
    const std::string_view element = slashLower.substr(start, end - start);
    for (const auto name : kCloudNames) {
      if (element == ToLowerAscii(name)) found = std::string(element);
    }
    start = end + 1;
  }
  return found;
}

Finding finding(Level level, std::string code, Json args = nullptr) {
  return Finding{level, std::move(code), std::move(args)};
}

}  // namespace

// Splits off the volume, then resolves the rest element by element on a stack: "C:/a/./b/../c"
// becomes "C:\a\c". The elements are views into s, so s must stay unchanged until out is built. An
// empty path becomes ".".
std::string cleanPath(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  const size_t volLen = volumeLength(s);
  const std::string volume = s.substr(0, volLen);
  const std::string_view rest = std::string_view(s).substr(volLen);
  if (rest.empty()) return volume.empty() ? "." : volume;

  const bool rooted = rest.front() == '\\';
  std::vector<std::string_view> elements;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view e = rest.substr(start, end - start);
    if (e.empty() || e == ".") {
      // redundant
    } else if (e == "..") {
      // With nothing left to pop, a rooted path drops the "..": "C:\.." gives "C:\". A relative
      // "a\..\.." pops "a" and keeps the second "..", and a kept ".." is never popped by the next
      // one.
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(e);  // a relative path keeps the ".." it cannot resolve
      }
    } else {
      elements.push_back(e);
    }
    start = end + 1;
  }
  std::string out = volume;
  if (rooted) out.push_back('\\');
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(elements[i]);
  }
  return out.empty() ? "." : out;
}

bool isDriveRoot(std::string_view p) {
  if (p.size() == 3) return p[1] == ':' && isSep(p[2]);
  if (p.size() == 2) return p[1] == ':';
  if (p.size() == 1) return isSep(p[0]);
  return false;
}

bool underOrEqual(std::string_view path, std::string_view root) {
  // Without this an empty root would be cleaned to "." and match the current folder.
  if (root.empty()) return false;
  const std::string p = ToLowerAscii(cleanPath(path));
  std::string r = ToLowerAscii(cleanPath(root));
  if (p == r) return true;
  // A root such as "C:\" keeps its separator after cleaning, so it is taken off before one is
  // added. The closing separator keeps "C:\Temp2" from counting as under "C:\Temp".
  if (!r.empty() && r.back() == '\\') r.pop_back();
  r.push_back('\\');
  return p.starts_with(r);
}

std::vector<Finding> Classify(std::string_view folder, int64_t longest, const Env& env) {
  std::vector<Finding> out;
  const std::string clean = cleanPath(folder);
  std::string slashLower = ToLowerAscii(clean);
  for (char& c : slashLower) {
    if (c == '\\') c = '/';
  }

  if (isDriveRoot(clean)) out.push_back(finding(Level::Block, "loc.drive_root", {{"path", clean}}));
  if (const auto* pf = firstContaining(env.ProgramFiles, clean)) {
    out.push_back(finding(Level::Block, "loc.program_files", {{"path", *pf}}));
  }
  if (!env.Windows.empty() && underOrEqual(clean, env.Windows)) {
    out.push_back(finding(Level::Block, "loc.windows_dir", {{"path", env.Windows}}));
  }
  std::string cloud;
  // A configured cloud root takes precedence over a match by folder name, so at most one cloud
  // finding is made.
  if (const auto* root = firstContaining(env.CloudRoots, clean)) {
    cloud = *root;
  } else {
    cloud = cloudElement(slashLower);
  }
  if (!cloud.empty()) out.push_back(finding(Level::Block, "loc.cloud_sync", {{"path", cloud}}));
  if (!env.Home.empty()) {
    if (underOrEqual(clean, env.Home + "\\Downloads")) {
      out.push_back(finding(Level::Warn, "loc.downloads"));
    }
    if (underOrEqual(clean, env.Home + "\\Desktop")) {
      out.push_back(finding(Level::Warn, "loc.desktop"));
    }
  }
  if (!env.Temp.empty() && underOrEqual(clean, env.Temp)) {
    out.push_back(finding(Level::Warn, "loc.temp"));
  }
  if (clean.size() >= 2 && clean[0] == '\\' && clean[1] == '\\') {
    out.push_back(finding(Level::Warn, "loc.network_drive"));
  }
  const auto length = static_cast<int64_t>(clean.size());
  // The 1 is the separator between folder and relative path. With longest 60, a folder of 194
  // bytes gives 255 and passes; 195 gives 256 and blocks. The warning below is tested when this
  // does not block, even if longest is 0.
  if (longest > 0 && longest + length + 1 > kPathLimit) {
    out.push_back(finding(Level::Block, "loc.path_too_long",
                          {{"length", longest + length + 1}, {"limit", kPathLimit}}));
  } else if (length > kLongFolder) {
    out.push_back(finding(Level::Warn, "loc.path_long", {{"length", length}}));
  }
  return out;
}

bool Blocked(const std::vector<Finding>& findings) {
  for (const auto& f : findings) {
    if (f.Level == Level::Block) return true;
  }
  return false;
}

std::string_view LevelName(Level level) {
  return level == Level::Block ? "block" : "warn";
}

OrderedJson ToJson(const Finding& f) {
  OrderedJson j;
  j["level"] = LevelName(f.Level);
  j["code"] = f.Code;
  // Args keep the sorted key order of their map.
  if (f.Args.is_object() && !f.Args.empty()) j["args"] = OrderedJson(f.Args);
  return j;
}

// An empty list gives an empty array, not null.
OrderedJson ToJson(const std::vector<Finding>& findings) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& f : findings) arr.push_back(ToJson(f));
  return arr;
}

}  // namespace tl::instdir
