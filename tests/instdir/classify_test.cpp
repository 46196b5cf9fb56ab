/*
 * Checks the rules that judge an install folder from its path text, its byte length and a
 * description of the machine. Classify takes the environment as an argument, so Windows paths are
 * tested here on whatever system runs the tests. The path helpers are tested on their own first,
 * then the findings Classify builds, then Blocked and ToJson, which take those findings further.
 * The last test covers the disk space asked for a download. Findings are compared whole: level,
 * code, arguments and order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "instdir/instdir.hpp"
#include "printers.hpp"

namespace tl::instdir {
namespace {

// A Windows machine as its environment describes it.
Env windowsEnv() {
  Env env;
  env.Home = "C:\\Users\\A";
  env.Temp = "C:\\Users\\A\\AppData\\Local\\Temp";
  env.ProgramFiles = {"C:\\Program Files", "C:\\Program Files (x86)"};
  env.Windows = "C:\\Windows";
  return env;
}

Finding block(std::string code, Json args = nullptr) {
  return {Level::Block, std::move(code), std::move(args)};
}
Finding warn(std::string code, Json args = nullptr) {
  return {Level::Warn, std::move(code), std::move(args)};
}

// The drive prefix takes three bytes, so n must be at least 3; a smaller n would wrap around in
// the unsigned subtraction.
std::string folderOfLength(size_t n) {
  return "C:\\" + std::string(n - 3, 'a');
}

TEST(PathTest, CleaningDriveRootsAndWholeElements) {
  struct Case {
    const char* in;
    const char* clean;
    bool root;
  };
  // A ".." removes the element before it but cannot climb above a drive root. In a relative path
  // the surplus stays: in games\..\..\x the first ".." cancels games and the second is kept,
  // giving ..\x. A share's root keeps its trailing backslash and does not count as a drive root.
  const Case cases[] = {
      {"C:\\", "C:\\", true},
      {"C:/", "C:\\", true},
      {"C:", "C:", true},
      {"\\", "\\", true},
      {"/", "\\", true},
      {"C:\\Games", "C:\\Games", false},
      {"C:\\Games\\\\.\\x\\..\\Tamberlyn\\", "C:\\Games\\Tamberlyn", false},
      {"C:/Games/../..", "C:\\", true},
      {"\\\\server\\share\\Games\\..", "\\\\server\\share\\", false},
      {"games\\..\\..\\x", "..\\x", false},
      {"", ".", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(isDriveRoot(cleanPath(c.in)), c.root) << c.in;
  }
}

TEST(PathTest, UnderOrEqualMatchesWholeElementsIgnoringLetterCase) {
  struct Case {
    const char* path;
    const char* root;
    bool want;
  };
  // A plain prefix test would put "Program Files (x86)" inside "Program Files"; the match has to
  // end at a separator or at the end of the path. An empty root contains nothing, so an unset
  // folder cannot match every path.
  const Case cases[] = {
      {"C:\\Program Files\\x", "C:\\Program Files", true},
      {"C:\\Program Files", "c:\\program files\\", true},
      {"C:\\Program Files (x86)\\x", "C:\\Program Files", false},
      {"c:\\windows\\games", "C:\\Windows", true},
      {"C:/Windows/System32", "C:\\Windows", true},
      {"D:\\x", "C:\\", false},
      {"C:\\x", "C:\\", true},
      {"C:\\x", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(underOrEqual(c.path, c.root), c.want) << c.path << " in " << c.root;
}

TEST(ClassifyTest, FindingsForTheKindsOfPlace) {
  struct Case {
    const char* folder;
    std::vector<std::string> cloudRoots;
    std::vector<Finding> want;
  };
  // A match on a configured cloud root reports that root, while a match on a known folder name
  // reports the name in lower case. The name must be a whole element, so Dropboxes does not count.
  // A folder can earn several findings, and their order is part of the expectation.
  const std::vector<Case> cases = {
      {"C:\\", {}, {block("loc.drive_root", {{"path", "C:\\"}})}},
      {"C:/", {}, {block("loc.drive_root", {{"path", "C:\\"}})}},
      {"C:", {}, {block("loc.drive_root", {{"path", "C:"}})}},
      {"\\", {}, {block("loc.drive_root", {{"path", "\\"}})}},
      {"C:\\Games", {}, {}},
      {"C:\\Games\\Tamberlyn", {}, {}},
      {"C:\\Program Files\\Tamberlyn",
       {},
       {block("loc.program_files", {{"path", "C:\\Program Files"}})}},
      {"C:\\Program Files (x86)\\Tamberlyn",
       {},
       {block("loc.program_files", {{"path", "C:\\Program Files (x86)"}})}},
      {"c:\\windows\\games", {}, {block("loc.windows_dir", {{"path", "C:\\Windows"}})}},
      {"C:\\Users\\A\\OneDrive\\Games",
       {"C:\\Users\\A\\OneDrive"},
       {block("loc.cloud_sync", {{"path", "C:\\Users\\A\\OneDrive"}})}},
      {"D:\\Sync\\Dropbox\\Games", {}, {block("loc.cloud_sync", {{"path", "dropbox"}})}},
      {"D:\\My Drive\\x\\Google Drive\\y",
       {},
       {block("loc.cloud_sync", {{"path", "google drive"}})}},
      {"D:\\iCloudDrive\\Tamberlyn", {}, {block("loc.cloud_sync", {{"path", "iclouddrive"}})}},
      {"D:\\Dropboxes\\Tamberlyn", {}, {}},
      {"C:\\Users\\A\\Downloads\\Tamberlyn", {}, {warn("loc.downloads")}},
      {"C:\\Users\\A\\Desktop", {}, {warn("loc.desktop")}},
      {"C:\\Users\\A", {}, {}},
      {"C:\\Users\\A\\AppData\\Local\\Temp\\x", {}, {warn("loc.temp")}},
      {"\\\\server\\share", {}, {warn("loc.network_drive")}},
      {"\\\\server\\share\\Games", {}, {warn("loc.network_drive")}},
      // Several at once, in the order of the checks.
      {"C:\\Users\\A\\OneDrive\\Desktop",
       {"C:\\Users\\A\\OneDrive"},
       {block("loc.cloud_sync", {{"path", "C:\\Users\\A\\OneDrive"}})}},
      {"C:\\Users\\A\\Desktop\\Dropbox",
       {},
       {block("loc.cloud_sync", {{"path", "dropbox"}}), warn("loc.desktop")}},
  };
  for (const auto& c : cases) {
    // Built afresh for each case, so one case's cloud roots cannot reach the next.
    Env env = windowsEnv();
    env.CloudRoots = c.cloudRoots;
    EXPECT_EQ(Classify(c.folder, 82, env), c.want) << c.folder;
  }
}

TEST(ClassifyTest, LengthLimitsCountBytes) {
  struct Case {
    size_t folderBytes;
    int64_t longest;
    std::vector<Finding> want;
  };
  // The full length is the folder, one separator and the longest file path inside: 172 + 1 + 82 =
  // 255 still fits, 173 gives 256 and blocks. With a longest of 0 or below that sum is skipped,
  // and a folder over 200 bytes gets a warning instead. At 201 with 82 the block stands alone,
  // without the warning.
  const std::vector<Case> cases = {
      {172, 82, {}},
      {173, 82, {block("loc.path_too_long", {{"length", 256}, {"limit", 255}})}},
      {201, 82, {block("loc.path_too_long", {{"length", 284}, {"limit", 255}})}},
      {200, 0, {}},
      {201, 0, {warn("loc.path_long", {{"length", 201}})}},
      {201, -1, {warn("loc.path_long", {{"length", 201}})}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Classify(folderOfLength(c.folderBytes), c.longest, Env{}), c.want)
        << c.folderBytes << " " << c.longest;
  }
  // "é" is two bytes in UTF-8.
  EXPECT_EQ(Classify("C:\\" + std::string(168, 'a') + "é", 82, Env{}),
            (std::vector<Finding>{block("loc.path_too_long", {{"length", 256}, {"limit", 255}})}));
}

TEST(ClassifyTest, MissingEnvironmentDropsItsTests) {
  // Both paths draw a finding under windowsEnv(); with an empty Env there is no home or Windows
  // folder to compare them with.
  EXPECT_TRUE(Classify("C:\\Users\\A\\Downloads\\x", 82, Env{}).empty());
  EXPECT_TRUE(Classify("C:\\Windows\\x", 82, Env{}).empty());
}

TEST(FindingTest, BlockedAndJson) {
  // Warnings do not block however many there are; a single Block finding among them is enough.
  EXPECT_FALSE(Blocked({}));
  EXPECT_FALSE(Blocked({warn("loc.temp"), warn("loc.desktop")}));
  EXPECT_TRUE(Blocked({warn("loc.temp"), block("loc.drive_root", {{"path", "C:"}})}));

  EXPECT_EQ(ToJson(warn("loc.downloads")).dump(), R"({"level":"warn","code":"loc.downloads"})");
  // Null arguments and an empty object give the same JSON, with the "args" key left out.
  EXPECT_EQ(ToJson(warn("loc.downloads", Json::object())).dump(),
            R"({"level":"warn","code":"loc.downloads"})");
  // The arguments are passed with limit first but come out sorted by key, while the outer object
  // keeps the order level, code, args.
  EXPECT_EQ(ToJson(block("loc.path_too_long", {{"limit", 255}, {"length", 256}})).dump(),
            R"({"level":"block","code":"loc.path_too_long","args":{"length":256,"limit":255}})");
  EXPECT_EQ(
      ToJson(std::vector<Finding>{warn("loc.foreign_files", {{"names", {"Saves", "notes.txt"}}})})
          .dump(),
      R"([{"level":"warn","code":"loc.foreign_files","args":{"names":["Saves","notes.txt"]}}])");
}

TEST(NeedForDownloadTest, TwiceTheDownloadPlus200MiB) {
  // 200 MiB is 200 * 1024 * 1024 = 209715200 bytes, needed even for an empty download; 1000 bytes
  // add 2000.
  EXPECT_EQ(NeedForDownload(0), 209715200);
  EXPECT_EQ(NeedForDownload(1000), 209717200);
  // 5 GiB doubled does not fit in 32 bits, so this fails if the sum is ever narrowed.
  EXPECT_EQ(NeedForDownload(int64_t{5} << 30), (int64_t{10} << 30) + 209715200);
}

}  // namespace
}  // namespace tl::instdir
