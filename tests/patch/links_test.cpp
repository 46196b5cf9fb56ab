// A hostile install folder: links planted where the launcher writes, walks or deletes, and
// crafted journal and state files. Whatever the launcher does with it, nothing outside the
// install folder changes.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "applog/applog.hpp"
#include "base/crypto.hpp"
#include "instdir/instdir.hpp"
#include "lockfile/lockfile.hpp"
#include "manifest/fetch.hpp"
#include "patch/fake_dist.hpp"
#include "patch/patch.hpp"
#include "support/syncer.hpp"
#include "support/testsupport.hpp"

namespace tl::patch {
namespace {

namespace fs = std::filesystem;

// Every entry below dir (links not followed) with its content, its link target or "<dir>".
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  // Entries are keyed by path relative to dir, so comparing two snapshots shows anything created,
  // deleted, rewritten or turned into a link. Timestamps and permissions are not recorded, so a
  // change in those alone goes unnoticed.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const auto rel = it->path().lexically_relative(dir).generic_string();
    // The link test comes first because is_directory() and reading a file both follow links: a
    // linked folder would otherwise be recorded as "<dir>".
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = test::ReadText(it->path());
    }
  }
  return out;
}

// What a case gets to work with. The server and both manifests are references to locals of the
// test body, so an Env must not outlive the test that built it.
struct Env {
  fs::path install, outside;
  test::FakeDist& dist;
  const manifest::Manifest &v1, &v2;

  fs::path tool() const { return Work(install); }
  // Plants a link at "at" pointing to "to", the reverse of create_symlink's argument order.
  // create_symlink throws when something already stands at "at", so cases that replace an
  // installed file or folder remove it first.
  void link(const fs::path& at, const fs::path& to) const {
    fs::create_directories(at.parent_path());
    fs::create_symlink(to, at);
  }
  // Like a fresh start of the launcher: the state comes from disk and the plan is built while the
  // planted links are still in place, so the plan may see files through them that Run then no
  // longer finds.
  Status sync(const manifest::Manifest& m) const {
    State state = LoadState(install);
    Syncer s = test::MakeSyncer(install, m);
    return s.Run({}, BuildPlan(m, install, state, false), state);
  }
};

// An ASSERT that fails inside run leaves only the lambda, so the comparison of the outside folder
// still happens afterwards.
struct LinkCase {
  const char* name;
  std::function<void(const Env&)> run;
};

// Each case checks only what should hold inside the install folder. That the outside folder is
// untouched is checked once for all of them in the test body, which is why some cases expect
// little or nothing themselves.
const LinkCase kCases[] = {
    {"linked tool folder",
     [](const Env& e) {
       e.link(e.tool(), e.outside);
       ASSERT_TRUE(e.sync(e.v1));
       EXPECT_FALSE(fs::is_symlink(e.tool()));
       EXPECT_EQ(test::ReadText(e.install / "game/a.pck"), "a1");
     }},
    {"linked download folder",
     [](const Env& e) {
       e.link(TmpPath(e.install), e.outside);
       ASSERT_TRUE(e.sync(e.v1));
     }},
    {"linked download folder at clean-up",
     [](const Env& e) {
       e.link(TmpPath(e.install), e.outside);
       Syncer s = test::MakeSyncer(e.install, e.v1);
       SyncerTestPeer(s).cleanup({});
       // symlink_status() looks at the link itself, so even a link whose target had disappeared
       // would count as still there.
       EXPECT_FALSE(fs::exists(fs::symlink_status(TmpPath(e.install))));
     }},
    {"linked part file",
     [](const Env& e) {
       // Part files are named by content hash. Files[0] is game/a.pck, since MakeRelease keeps the
       // given order, so this is the very file the download will want to write.
       e.link(TmpPath(e.install) / (e.v1.Install.Files[0].SHA256.Hex() + ".part"),
              e.outside / "victim.txt");
       ASSERT_TRUE(e.sync(e.v1));
       EXPECT_EQ(test::ReadText(e.install / "game/a.pck"), "a1");
     }},
    {"linked backup folder at pruning",
     [](const Env& e) {
       e.link(BackupPath(e.install), e.outside);
       PruneBackups(e.install, "9.9");
       e.link(BackupPath(e.install).replace_filename("backup2"), e.outside);
       // Takes away the link if pruning left it, never its target, and does nothing if it is
       // already gone. The second half needs a real backup folder with just one version inside it
       // being a link.
       fs::remove(BackupPath(e.install));
       fs::create_directories(BackupPath(e.install));
       e.link(BackupPath(e.install) / "0.9", e.outside / "dir");
       PruneBackups(e.install, "9.9");
     }},
    {"linked backup folder during an update",
     [](const Env& e) {
       ASSERT_TRUE(e.sync(e.v1));
       e.link(BackupPath(e.install), e.outside);
       ASSERT_TRUE(e.sync(e.v2));
       // This read would also succeed through a surviving link; it is the snapshot that shows the
       // backup was not written outside.
       EXPECT_EQ(test::ReadText(BackupPath(e.install) / "1.0/game/a.pck"), "a1");
     }},
    {"linked game folder",
     [](const Env& e) {
       e.link(e.install / "game", e.outside / "dir");
       // The plan trusted game/sub/b.pck through the link; once the link is replaced by a real
       // folder the file is not there, and the next start's recovery and sync fetch it.
       auto first = e.sync(e.v1);
       ASSERT_FALSE(first);
       EXPECT_EQ(first.error().message(), "game/sub/b.pck vanished after being installed");
       ASSERT_TRUE(RecoverInterruptedSwap(e.install).Outcome);
       ASSERT_TRUE(e.sync(e.v1));
       EXPECT_EQ(test::ReadText(e.install / "game/sub/b.pck"), "b1");
     }},
    {"linked game subfolder during an update",
     [](const Env& e) {
       ASSERT_TRUE(e.sync(e.v1));
       fs::remove_all(e.install / "game/sub");
       // The link leads to outside/dir, which has no b.pck directly in it, so an install written
       // through the link would show up in the snapshot as a new entry dir/b.pck.
       e.link(e.install / "game/sub", e.outside / "dir");
       ASSERT_TRUE(e.sync(e.v2));
       EXPECT_EQ(test::ReadText(e.install / "game/sub/b.pck"), "b2");
     }},
    {"linked installed file",
     [](const Env& e) {
       ASSERT_TRUE(e.sync(e.v1));
       fs::remove(e.install / "game/a.pck");
       e.link(e.install / "game/a.pck", e.outside / "victim.txt");
       ASSERT_TRUE(e.sync(e.v2));
       EXPECT_EQ(test::ReadText(e.install / "game/a.pck"), "a2");
     }},
    {"obsolete file behind a linked folder",
     [](const Env& e) {
       ASSERT_TRUE(e.sync(e.v1));
       fs::remove_all(e.install / "game/sub");
       e.link(e.install / "game/sub", e.outside / "dir");
       // The release drops only game/sub/b.pck, which the state records.
       manifest::Manifest less = e.v1;
       less.Install.Files.pop_back();
       // The sync may succeed or fail here; only the outside folder matters.
       static_cast<void>(e.sync(less));
     }},
    {"linked state, journal and manifest copies",
     [](const Env& e) {
       e.link(StatePath(e.install), e.outside / "victim.txt");
       e.link(journalPath(e.install), e.outside / "dir/inner.txt");
       e.link(e.tool() / "manifest.json", e.outside / "victim.txt");
       EXPECT_FALSE(RecoverInterruptedSwap(e.install).Outcome);  // not JSON: dropped
       ASSERT_TRUE(e.sync(e.v1));
       manifest::SaveCopies(e.tool(), "{}", "sig");
       EXPECT_EQ(test::ReadText(e.tool() / "manifest.json"), "{}");
     }},
    {"crafted state records",
     [](const Env& e) {
       State s;
       s.InstalledVersion = "0.9";
       const Sha256Digest some = Sha256Sum("a");
       // Three records lead outside: by a leading "..", by an absolute path, and by climbing back
       // out after entering game. The first two give the true sizes of their targets, 8 and 12
       // bytes, so a size check would not expose them. Loading must keep only game/a.pck; a kept
       // record that v1 does not list would count as an obsolete file to delete.
       s.Files = {{"../outside/victim.txt", 8, 0, some},
                  {(e.outside / "dir/inner.txt").string(), 12, 0, some},
                  {"game/../../outside/dir", 1, 0, some},
                  {"game/a.pck", 2, 0, some}};
       ASSERT_TRUE(s.Save(e.install));
       EXPECT_EQ(LoadState(e.install).Files.size(), 1u);
       ASSERT_TRUE(e.sync(e.v1));
     }},
    {"crafted journal",
     [](const Env& e) {
       ASSERT_TRUE(e.sync(e.v1));
       // A backup folder reached through a link is not restored from either.
       e.link(BackupPath(e.install) / "1.0", e.outside / "dir");
       // Forward slashes, because a backslash would need escaping inside the JSON text.
       const std::string abs = (e.outside / "victim.txt").generic_string();
       test::WriteText(journalPath(e.install),
                       R"({"from_version": "1.0", "to_version": "2.0", "entries": [
         {"path": "../outside/victim.txt", "backup_rel": "1.0/../outside/victim.txt"},
         {"path": "game/a.pck", "backup_rel": "../../outside/victim.txt"},
         {"path": "game/a.pck", "backup_rel": "0.9/game/a.pck"},
         {"path": ")" + abs +
                           R"(", "backup_rel": ""},
         {"path": "inner.txt", "backup_rel": "1.0/inner.txt"},
         {"path": "game/a.pck", "backup_rel": "", "sha256": "../../outside/victim"}]})");
       auto rec = RecoverInterruptedSwap(e.install);
       ASSERT_TRUE(rec.Outcome) << rec.Outcome.error().message();
       // Bad entries are passed over one by one: the recovery as a whole succeeds but puts nothing
       // back.
       EXPECT_EQ(rec.Restored, 0);
       // It would exist if the fifth entry had been restored through the linked 1.0 folder, where
       // outside/dir/inner.txt does stand.
       EXPECT_FALSE(fs::exists(e.install / "inner.txt"));
     }},
    {"linked log folder and log file",
     [](const Env& e) {
       e.link(e.install / "logs", e.outside);
       auto log = applog::Open(e.install / "logs", nullptr);
       ASSERT_TRUE(log);
       (*log)->Close();
       fs::remove(e.install / "logs/patcher.log");
       // The first Open must have turned logs into a real folder; otherwise this link would itself
       // be planted in the outside folder and fail the comparison.
       e.link(e.install / "logs/patcher.log", e.outside / "victim.txt");
       auto again = applog::Open(e.install / "logs", nullptr);
       ASSERT_TRUE(again);
       (*again)->Printf("hello");
       (*again)->Close();
       EXPECT_NE(test::ReadText(e.install / "logs/patcher.log").find("hello"), std::string::npos);
     }},
    {"linked lock file and write probe",
     [](const Env& e) {
       e.link(e.tool() / "lock", e.outside / "victim.txt");
       e.link(e.tool() / ".writetest", e.outside / "dir/inner.txt");
       EXPECT_TRUE(instdir::ProbeWritable(e.install));
       auto lock = lockfile::Acquire(e.install, "0.1.0");
       ASSERT_TRUE(lock);
       lock->Release();
     }},
};

class LinksTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinksTest, NothingOutsideTheInstallFolderChanges) {
  TL_SKIP_WITHOUT_SYMLINKS();
  test::TempDir root;
  test::FakeDist dist;
  const auto v1 = test::MakeRelease(dist, "1.0", {{"game/a.pck", "a1"}, {"game/sub/b.pck", "b1"}});
  const auto v2 = test::MakeRelease(dist, "2.0", {{"game/a.pck", "a2"}, {"game/sub/b.pck", "b2"}});
  // install and outside are siblings under one root, which is what makes "../outside" in the
  // crafted records point at the files below.
  const Env env{root / "install", root / "outside", dist, v1, v2};
  fs::create_directories(env.install);
  test::WriteText(env.outside / "victim.txt", "precious");
  test::WriteText(env.outside / "dir/inner.txt", "precious too");
  // The same bytes as v1's game/sub/b.pck, so with game linked to outside/dir the plan finds that
  // file already in place.
  test::WriteText(env.outside / "dir/sub/b.pck", "b1");
  // Taken once the outside files are complete and before the case plants anything.
  const auto before = Snapshot(env.outside);

  GetParam().run(env);
  EXPECT_EQ(Snapshot(env.outside), before);
}

INSTANTIATE_TEST_SUITE_P(Planted, LinksTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    // Test names may hold only letters, digits and underscores, so "linked part file" becomes
    // linked_part_file. Two case names must not become equal this way. The cast is needed because
    // isalnum is undefined for negative values.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
}  // namespace tl::patch
