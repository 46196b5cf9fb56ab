/*
 * Drives the launcher's controller through checks, installs, updates, repairs, cancels and server
 * faults, and reads the outcome from snapshots, the window context's record, the log and the files
 * on disk. The first tests look at the snapshot's JSON alone; the rest use the fixture's server
 * and folders. Such a test usually publishes a release, starts an App, which runs the first check,
 * and then gives commands through run, which returns once the App is idle. Tests that need a sync
 * in mid-flight call the App directly and slow the blobs down.
 */
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "app_fixture.hpp"
#include "base/cancel.hpp"
#include "base/crypto.hpp"
#include "base/utf8.hpp"
#include "patch/download.hpp"
#include "patch/state.hpp"
#include "platform/fs.hpp"
#include "support/held_files.hpp"
#include "support/syncer.hpp"

namespace tl::app::test {
namespace {

// 500017 bytes in all. The two large files make up nearly the whole download; the small ones are
// there to be damaged, moved or dropped.
const Files kV1 = {{"game/Tamberlyn.exe", std::string(300000, 'x')},
                   {"game/data/a.pck", std::string(200000, 'a')},
                   {"game/data/b.pck", "bbbb"},
                   {"game/data/old.txt", "goes away"},
                   {"game/data/c.txt", "cccc"}};
// Against kV1 the executable changes, old.txt disappears, new.txt is added and the other three
// files stay the same, so one update covers each kind of change.
const Files kV2 = {{"game/Tamberlyn.exe", std::string(300001, 'y')},
                   {"game/data/a.pck", std::string(200000, 'a')},
                   {"game/data/b.pck", "bbbb"},
                   {"game/data/c.txt", "cccc"},
                   {"game/data/new.txt", "brand new"}};

// Looks only at the files listed. A leftover file goes unnoticed, so a removal needs a check of
// its own.
void expectInstalled(const fs::path& inst, const Files& files) {
  for (const auto& [path, content] : files) {
    EXPECT_EQ(::tl::test::ReadText(inst / path), content) << path;
  }
}

// The contract's key order; keys that may be left out are only checked for their position.
const std::vector<std::string> kKeyOrder = {"phase",
                                            "error",
                                            "warnings",
                                            "install_dir",
                                            "game_dir",
                                            "installed_version",
                                            "installed_bytes",
                                            "available_version",
                                            "launcher_version",
                                            "findings",
                                            "download_bytes",
                                            "total_bytes",
                                            "held_bytes",
                                            "progress",
                                            "network",
                                            "free_bytes",
                                            "need_bytes",
                                            "notes",
                                            "announcement",
                                            "server",
                                            "guest_allowed",
                                            "settings_ready",
                                            "game_running",
                                            "last_exit_code",
                                            "last_log_tail",
                                            "repaired_files",
                                            "updated_to",
                                            "accounts_online",
                                            "download_limit"};

// The index only moves forward, so a key that comes too late finds its place already passed, runs
// to the end of the list and fails just like an unknown key. With "error" before "phase", the
// index stands at 1 and never meets "phase" again. Parsing into OrderedJson matters, since it
// keeps the keys in the order of the text.
void expectContractOrder(const std::string& json) {
  auto j = OrderedJson::parse(json);
  size_t at = 0;
  for (const auto& [key, value] : j.items()) {
    while (at < kKeyOrder.size() && kKeyOrder[at] != key) ++at;
    ASSERT_LT(at, kKeyOrder.size()) << "unexpected or misplaced key " << key << " in " << json;
  }
  // These keys must be present even when their value is empty, zero or false.
  for (const char* always :
       {"phase", "install_dir", "server", "accounts_online", "repaired_files", "download_limit"}) {
    EXPECT_TRUE(j.contains(always)) << always;
  }
}

TEST(SnapshotJsonTest, EmptyValuesAreLeftOut) {
  Snapshot s;
  s.Phase = "ready";
  auto j = ToJson(s);
  for (const char* gone : {"error", "findings", "notes", "progress", "network", "announcement",
                           "warnings", "last_log_tail"}) {
    EXPECT_FALSE(j.contains(gone)) << gone;
  }
  // Not every empty value is dropped: the server's empty string and the false flag stay in the
  // object.
  EXPECT_EQ(j.at("server"), "");
  EXPECT_EQ(j.at("accounts_online"), false);
  // With no detail given, "detail" is absent, and the arguments keep the order they were written
  // in.
  s.Error = UIError{.Code = "err.no_space", .Args = OrderedJson{{"need", 5}, {"free", 1}}};
  EXPECT_EQ(ToJson(s).at("error").dump(), R"({"code":"err.no_space","args":{"need":5,"free":1}})");
  s.Error = ErrorOf("err.offline", Error("boom"));
  EXPECT_EQ(ToJson(s).at("error").dump(), R"({"code":"err.offline","detail":"boom"})");
  s.Network = patch::NetworkBytes{.FetchBytes = 3, .ReusedBytes = 40};
  EXPECT_EQ(ToJson(s).at("network").dump(), R"({"fetch_bytes":3,"reused_bytes":40})");
  expectContractOrder(ToJson(s).dump());
}

// Outside text never makes the snapshot unserialisable, and a Windows exit status keeps its
// unsigned value on its way to the page.
TEST(SnapshotJsonTest, OutsideTextAndExitCodesReachThePageIntact) {
  Snapshot s;
  s.Phase = "game_crashed";
  // As a signed 32-bit number this status would read -1073741819; the page must get 3221225477.
  s.LastExitCode = 0xC0000005;
  s.Error = ErrorOf("err.download", Error("open /games/\xff\xe0\xb8: denied"));
  const std::string json = ToJson(s).dump();
  EXPECT_NE(json.find(R"("last_exit_code":3221225477)"), std::string::npos) << json;
  // Three bytes, three replacement characters: 0xFF can never start a sequence, and 0xE0 0xB8 is a
  // sequence cut short whose bytes are replaced one by one.
  EXPECT_NE(json.find("/games/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD: denied"), std::string::npos)
      << json;
}

TEST(SnapshotJsonTest, AFolderNameThatIsNotUtf8IsShownWithReplacements) {
#ifdef _WIN32
  // A Windows name is UTF-16 that may hold a lone surrogate.
  App app(fs::path(L"C:\\games\\\xD800name"), "x", "0.1.0", "http://127.0.0.1:9/m.json", nullptr);
  // Startup has not been called: the folder names are in the snapshot from construction on.
  const Snapshot s = app.GetSnapshot();
  // The lone surrogate becomes a single replacement character, and the rest of the name is
  // untouched.
  EXPECT_EQ(s.InstallDir, "C:\\games\\\xEF\xBF\xBDname");
  EXPECT_EQ(s.GameDir, "C:\\games\\\xEF\xBF\xBDname\\game");
#else
  App app(fs::path("/games/\xffname"), "x", "0.1.0", "http://127.0.0.1:9/m.json", nullptr);
  const Snapshot s = app.GetSnapshot();
  EXPECT_EQ(s.InstallDir, "/games/\xEF\xBF\xBDname");
  EXPECT_EQ(s.GameDir, "/games/\xEF\xBF\xBDname/game");
#endif
  // Writing JSON fails on text that is not valid UTF-8, so the replacement must have happened
  // before this point.
  EXPECT_NO_THROW((void)ToJson(s).dump());
}

using AppTest = AppFixture;

// An exception that escapes a background task ends the work in "failed" with its text shown; the
// process and the controller go on.
TEST_F(AppTest, AnExceptionInABackgroundTaskEndsInFailed) {
  publish("1.0.0", kV1);
  start();
  // The invalid byte in the message also checks that exception text is cleaned up before it
  // reaches the snapshot and the log.
  AppTestPeer::Spawn(*app, [] { throw std::runtime_error("boom \xff"); });
  app->WaitIdle();
  const Snapshot s = snap();
  EXPECT_EQ(s.Phase, "failed");
  ASSERT_TRUE(s.Error);
  EXPECT_EQ(s.Error->Code, "err.download");
  EXPECT_EQ(s.Error->Detail, "unexpected error: boom \xEF\xBF\xBD");
  EXPECT_NE(logText().find(" app: unexpected error: boom \xEF\xBF\xBD\n"), std::string::npos);
  // The controller still answers: a new check settles as before.
  run(&App::CheckForUpdates);
  // Nothing was installed, so the settled answer is "update" again and not "ready".
  EXPECT_EQ(phase(), "update");
}

TEST_F(AppTest, FirstInstallThenReady) {
  publish("1.0.0", kV1);
  // Nothing is emitted before the window's start-up hook.
  App early(inst.string(), "x", "0.1.0", manifestURL(), nullptr);
  EXPECT_EQ(early.GetSnapshot().Phase, "starting");

  start();
  auto s = snap();
  ASSERT_EQ(s.Phase, "update") << logText();
  EXPECT_EQ(s.AvailableVersion, "1.0.0");
  int64_t total = 0;
  for (const auto& [p, c] : kV1) total += static_cast<int64_t>(c.size());
  EXPECT_EQ(s.DownloadBytes, total);
  EXPECT_EQ(s.InstalledBytes, 0);
  // Twice the download plus a fixed reserve: 2 * 500017 + 209715200 = 210715234.
  EXPECT_EQ(s.NeedBytes, 2 * total + 209715200);
  EXPECT_EQ(s.Server, "play.example:7777");
  EXPECT_EQ(ctx.phases(), (std::vector<std::string>{"checking", "update"}));

  run(&App::StartSync);
  EXPECT_EQ(phase(), "ready") << logText();
  expectInstalled(inst, kV1);
  EXPECT_TRUE(fs::exists(inst / ".tlpatch/state.json"));
  EXPECT_EQ(snap().InstalledVersion, "1.0.0");
  EXPECT_EQ(snap().InstalledBytes, total);
  EXPECT_EQ(ctx.phases(),
            (std::vector<std::string>{"checking", "update", "downloading", "installing", "ready"}));
  // Beside every snapshot the window hears of the work, whose end it may call the player back for.
  using Stage = shell::Work::Stage;
  // Five phases but four stages, because neighbouring phases can share a stage.
  EXPECT_EQ(ctx.stages(),
            (std::vector<Stage>{Stage::Idle, Stage::Pending, Stage::Running, Stage::Finished}));
  const auto works = ctx.works();
  // One work report goes with each snapshot, so the two counts must agree.
  EXPECT_EQ(works.size(), ctx.events().size());
  // The last progress step has to be reported while the work still counts as running; otherwise
  // the window would jump to the end from an unfinished count.
  EXPECT_TRUE(std::any_of(works.begin(), works.end(), [&](const shell::Work& w) {
    return w.At == Stage::Running && w.DoneBytes == total && w.TotalBytes == total;
  })) << "the window never saw the download's last bytes";
  for (const auto& e : ctx.events()) {
    EXPECT_EQ(e.name, "snapshot");
    expectContractOrder(e.json);
  }
  EXPECT_NE(logText().find("sync: done, now at \"1.0.0\"\n"), std::string::npos);
  // The next start knows the size from the install state.
  start();
  EXPECT_EQ(snap().InstalledBytes, total);
}

TEST_F(AppTest, UpdateThenRepair) {
  publish("1.0.0", kV1);
  start();
  run(&App::StartSync);
  ASSERT_EQ(phase(), "ready");
  EXPECT_EQ(snap().UpdatedTo, "");  // a first install is no update

  publish("1.1.0", kV2);
  // The same App looks again here, without a restart, and must notice the newer manifest.
  run(&App::CheckForUpdates);
  ASSERT_EQ(phase(), "update");
  run(&App::StartSync);
  ASSERT_EQ(phase(), "ready") << logText();
  EXPECT_EQ(snap().UpdatedTo, "1.1.0");
  int64_t total = 0;
  for (const auto& [p, c] : kV2) total += static_cast<int64_t>(c.size());
  EXPECT_EQ(snap().InstalledBytes, total);
  expectInstalled(inst, kV2);
  // expectInstalled would not notice this file, which the new release no longer lists.
  EXPECT_FALSE(fs::exists(inst / "game/data/old.txt"));

  // Repair of an intact install; the update is told of once, not again after it.
  run(&App::VerifyAndRepair);
  EXPECT_EQ(phase(), "ready");
  EXPECT_EQ(snap().RepairedFiles, 0);
  EXPECT_EQ(snap().UpdatedTo, "");

  ::tl::test::WriteText(inst / "game/data/b.pck", "BBBB");  // same size, other content
  ::tl::test::WriteText(inst / "game/data/c.txt", "short");
  fs::remove(inst / "game/data/new.txt");
  run(&App::VerifyAndRepair);
  EXPECT_EQ(phase(), "ready") << logText();
  // b.pck differs only in content, c.txt also in size, and new.txt is missing. Each counts once,
  // and b.pck shows that comparing sizes is not enough.
  EXPECT_EQ(snap().RepairedFiles, 3);
  expectInstalled(inst, kV2);
  // A plain sync afterwards leaves the repair count alone.
  run(&App::StartSync);
  EXPECT_EQ(snap().RepairedFiles, 3);
}

TEST_F(AppTest, RepairRollsAnInterruptedSwapBackFirst) {
  publish("1.0.0", kV1);
  start();
  run(&App::StartSync);
  ASSERT_EQ(phase(), "ready");
  // What a swap that failed midway leaves: c.txt moved aside, another content in its place, the
  // journal naming the backup.
  const fs::path backup = inst / ".tlpatch/backup/1.0.0/game/data/c.txt";
  // The path matches the journal's backup_rel below .tlpatch/backup. The rename does not create
  // folders, so they must exist first.
  fs::create_directories(backup.parent_path());
  fs::rename(inst / "game/data/c.txt", backup);
  ::tl::test::WriteText(inst / "game/data/c.txt", "CCCC");
  ::tl::test::WriteText(inst / ".tlpatch/swap.json", R"({"from_version": "1.0.0",
    "to_version": "1.1.0", "entries": [{"path": "game/data/c.txt",
    "backup_rel": "1.0.0/game/data/c.txt"}]})");

  run(&App::VerifyAndRepair);
  EXPECT_EQ(phase(), "ready") << logText();
  // The backup came back; nothing was left for the repair to fetch.
  EXPECT_EQ(snap().RepairedFiles, 0);
  EXPECT_NE(logText().find("recovery: rolled 1 file(s) back"), std::string::npos);
  // The journal must go once it has been played back, or a later start would find the same swap to
  // undo.
  EXPECT_FALSE(fs::exists(inst / ".tlpatch/swap.json"));
  // c.txt must hold "cccc" from the backup again, not the "CCCC" that stood in its place.
  expectInstalled(inst, kV1);
}

// The repair hands the installed state to the sync it runs; when that sync fails, the state is
// the controller's again, and the sync after it backs the damaged file up under the installed
// version, as it would after any check.
TEST_F(AppTest, AFailedRepairKeepsTheInstalledStateForTheNextSync) {
  publish("1.0.0", kV1);
  start();
  run(&App::StartSync);
  ASSERT_EQ(phase(), "ready");
  ::tl::test::WriteText(inst / "game/data/c.txt", "CCCC");
  const auto hash = Sha256Hex("cccc");
  // Blobs lie under the first two digits of their hash, then the full hash. The repair has to
  // fetch c.txt from here, and the four bytes "evil" have the right size but the wrong hash.
  const fs::path blob = pub / "blobs" / hash.substr(0, 2) / hash;
  ::tl::test::WriteText(blob, "evil");
  run(&App::VerifyAndRepair);
  ASSERT_EQ(phase(), "failed") << logText();

  ::tl::test::WriteText(blob, "cccc");
  run(&App::StartSync);
  EXPECT_EQ(phase(), "ready") << logText();
  expectInstalled(inst, kV1);
  // The folder name 1.0.0 proves that the sync still knew the installed version, and the content
  // is that of the damaged file it replaced.
  EXPECT_EQ(::tl::test::ReadText(inst / ".tlpatch/backup/1.0.0/game/data/c.txt"), "CCCC");
}

TEST_F(AppTest, CancelKeepsPartFilesAndTheNextSyncResumes) {
  const Files big = {{"game/Tamberlyn.exe", std::string(600000, 'q')}};
  publish("1.0.0", big);
  start();
  slowBlobs = true;
  // Called directly, since run would wait for the sync to end and leave nothing to cancel.
  app->StartSync();
  // With pieces of 4096 bytes this holds after 25 of them, about half a second in, with most of
  // the 600000 bytes still to come.
  ASSERT_TRUE(::tl::test::WaitFor([&] { return blobBytesServed > 100000; }));
  run(&App::CancelSync);
  EXPECT_EQ(phase(), "update");
  EXPECT_FALSE(snap().Progress.has_value());
  EXPECT_EQ(ctx.stages().back(), shell::Work::Stage::Pending);
  EXPECT_NE(logText().find("sync: cancelled; "), std::string::npos);
  // The counter runs on over the whole test, so the second sync's share is the difference from
  // this value.
  const int64_t asked = blobBytesAsked;

  slowBlobs = false;
  run(&App::StartSync);
  ASSERT_EQ(phase(), "ready") << logText();
  EXPECT_EQ(snap().HeldBytes, 0);
  expectInstalled(inst, big);
  const int64_t secondRun = blobBytesAsked - asked;
  // Zero would mean that the first sync had already fetched everything and no resume took place.
  EXPECT_GT(secondRun, 0);
  // More than 100000 bytes were served, but some may not have reached the part file before the
  // cancel, so only 50000 of them are required to be saved.
  EXPECT_LT(secondRun, 600000 - 50000) << "the second sync fetched the whole file again";
  std::cout << "resume: the second sync asked for " << secondRun << " of 600000 B\n";
}

// A cancel soon after the start, before any progress was shown, still logs the bytes it keeps,
// and the snapshot counts them.
TEST_F(AppTest, CancelLogsAndShowsTheBytesItKeeps) {
  const std::string content(600000, 'q');
  publish("1.0.0", {{"game/Tamberlyn.exe", content}});
  start();
  slowBlobs = true;
  // The part file is named after the hash of the finished content, so the test can find it while
  // it grows.
  const fs::path part = patch::partPath(inst, Sha256Hex(content));
  auto kept = [&] {
    std::error_code ec;
    const auto n = fs::file_size(part, ec);
    // Counts a file that does not exist yet as 0, so that WaitFor can poll from the start.
    return ec ? 0 : static_cast<int64_t>(n);
  };
  app->StartSync();
  // Waits for bytes on disk rather than bytes served, since the log and the snapshot are compared
  // with the file's size.
  ASSERT_TRUE(::tl::test::WaitFor([&] { return kept() > 0; }));
  run(&App::CancelSync);
  // run has waited for the sync to end, so the part file no longer grows and each later kept()
  // gives the same number.
  EXPECT_NE(logText().find(fmt::format("sync: cancelled; {} B already fetched", kept())),
            std::string::npos)
      << logText();
  // The page shows what is kept, after the pause and again after a restart.
  EXPECT_EQ(snap().HeldBytes, kept());
  // The kept bytes are reported beside the download size and not subtracted from it.
  EXPECT_EQ(snap().DownloadBytes, 600000);
  slowBlobs = false;
  start();
  EXPECT_EQ(phase(), "update");
  // A new App has no memory of the cancelled sync, so this number must come from what lies in the
  // install folder.
  EXPECT_EQ(snap().HeldBytes, kept());
}

TEST_F(AppTest, CommandsWhileBusyDoNothing) {
  publish("1.0.0", {{"game/Tamberlyn.exe", std::string(400000, 'q')}});
  start();
  slowBlobs = true;
  // At the slow pace 400000 bytes take 98 pieces, about two seconds, so the three commands that
  // follow arrive while this sync is running.
  app->StartSync();
  app->StartSync();
  app->VerifyAndRepair();
  app->CheckForUpdates();
  slowBlobs = false;
  app->WaitIdle();
  EXPECT_EQ(phase(), "ready");
  const auto phases = ctx.phases();
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "downloading"), 1);
  // The one check is the one from start; the CheckForUpdates call made during the sync must not
  // add another.
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "checking"), 1);
}

TEST_F(AppTest, HashMismatchFails) {
  publish("1.0.0", {{"game/Tamberlyn.exe", "good bytes"}});
  start();
  // The blob store now holds other bytes under the manifest's address.
  const auto hash = Sha256Hex("good bytes");
  ::tl::test::WriteText(pub / "blobs" / hash.substr(0, 2) / hash, "evil bytes");
  run(&App::StartSync);
  auto s = snap();
  EXPECT_EQ(s.Phase, "failed");
  ASSERT_TRUE(s.Error);
  EXPECT_EQ(s.Error->Code, "err.hash");
  const auto stages = ctx.stages();
  // Guards the index two below the size on the next line.
  ASSERT_GE(stages.size(), 2u);
  EXPECT_EQ(stages[stages.size() - 2], shell::Work::Stage::Running);
  EXPECT_EQ(stages.back(), shell::Work::Stage::Failed);
  // The detail names the hash that was expected, which tells a maintainer which blob to look at.
  EXPECT_NE(s.Error->Detail.find(hash), std::string::npos);
  // Bytes that fail the hash must not reach the game folder.
  EXPECT_FALSE(fs::exists(inst / "game/Tamberlyn.exe"));
}

// One situation that keeps the first check from ending in "update" or "ready". arrange sets it up
// before the App exists, and phase and code are what the snapshot must then show.
struct Refusal {
  const char* name;
  std::function<void(AppFixture&)> arrange;
  const char* phase;
  const char* code;  // "" when no error is expected
};

class RefusalTest : public AppFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, EndsInItsPhase) {
  GetParam().arrange(*this);
  start();
  auto s = snap();
  EXPECT_EQ(s.Phase, GetParam().phase) << logText();
  // Such a phase stands without an error.
  if (*GetParam().code == '\0') {
    EXPECT_FALSE(s.Error.has_value());
  } else {
    ASSERT_TRUE(s.Error);
    EXPECT_EQ(s.Error->Code, GetParam().code);
  }
  platform::SetFreeSpaceForTesting(nullptr);
}

const Files kSmall = {{"game/Tamberlyn.exe", "exe"}};

INSTANTIATE_TEST_SUITE_P(
    App, RefusalTest,
    ::testing::Values(
        Refusal{"untrusted",
                [](AppFixture& f) {
                  // The signature itself is well formed, but its key is one the launcher does not
                  // know.
                  auto key = release::Keygen(f.dir / "keys", "stranger");
                  ASSERT_TRUE(key);
                  f.publish("1.0.0", kSmall, {}, key->privateKey);
                },
                "untrusted", "err.untrusted"},
        Refusal{"missing_signature",
                [](AppFixture& f) {
                  f.publish("1.0.0", kSmall);
                  // The manifest is there and correct; without its signature the result is
                  // "offline" with its own code, not "untrusted".
                  fs::remove(f.pub / "manifest.json.sig");
                },
                "offline", "err.manifest_missing"},
        Refusal{"server_down", [](AppFixture& f) { f.server.stop(); }, "offline", "err.offline"},
        Refusal{"blocked",
                [](AppFixture& f) {
                  f.publish("1.0.0", kSmall);
                  // Naming the parent as the OneDrive folder puts the install folder inside a
                  // synced one.
                  f.env.Set("OneDrive", PathToUtf8(f.inst.parent_path()));
                  ::tl::test::WriteText(f.inst / "stray.txt", "?");
                },
                "blocked", ""},
        Refusal{"not_writable",
                [](AppFixture& f) {
                  f.publish("1.0.0", kSmall);
                  ::tl::test::WriteText(f.inst / ".tlpatch", "a file where the folder goes");
                },
                "not_writable", "err.not_writable"},
        Refusal{"no_space",
                [](AppFixture& f) {
                  f.publish("1.0.0", kSmall);
                  // 1000 bytes is far below the fixed reserve alone, so even a three-byte game
                  // does not fit.
                  platform::SetFreeSpaceForTesting(
                      [](const fs::path&) -> Result<int64_t> { return 1000; });
                },
                "no_space", "err.no_space"},
        Refusal{"maintenance",
                [](AppFixture& f) {
                  // The game is already in place, so nothing is left to do.
                  ::tl::test::WriteText(f.inst / "game/Tamberlyn.exe", "exe");
                  ::tl::test::WriteText(f.dir / "ann.txt", "closed");
                  f.publish("1.0.0", kSmall, [&](release::BuildOptions& o) {
                    o.announcementID = "m1";
                    o.announcementSeverity = "warning";
                    o.announcementText = {{"th", f.dir / "ann.txt"}};
                    // The blocking flag is what this row is about: the game is complete, yet the
                    // phase is not "ready".
                    o.announcementBlocking = true;
                  });
                },
                "maintenance", ""},
        Refusal{"version_old",
                [](AppFixture& f) {
                  ::tl::test::WriteText(f.inst / "game/Tamberlyn.exe", "exe");
                  // The release asks for at least 5 while the installed version.json says 3. That
                  // file also begins with a UTF-8 byte order mark.
                  f.publish("1.0.0", kSmall, [](release::BuildOptions& o) { o.minProtoVer = 5; });
                  ::tl::test::WriteText(f.inst / "version.json", "\xEF\xBB\xBF{\"proto_ver\": 3}");
                },
                "version_old", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppTest, BlockedFolderShowsForeignFilesToo) {
  publish("1.0.0", kSmall);
  env.Set("OneDrive", PathToUtf8(inst.parent_path()));
  ::tl::test::WriteText(inst / "stray.txt", "?");
  start();
  auto s = snap();
  ASSERT_EQ(s.Phase, "blocked");
  // With fewer than two findings, front and back would be the same entry and the order would go
  // unchecked.
  ASSERT_GE(s.Findings.size(), 2u);
  EXPECT_EQ(s.Findings.front().Code, "loc.cloud_sync");
  // The foreign-files warning comes after the classification's findings.
  EXPECT_EQ(s.Findings.back().Code, "loc.foreign_files");
  EXPECT_EQ(s.Findings.back().Args.at("names"), Json::array({"stray.txt"}));
  // The check must leave no probe file behind in a folder it refuses.
  EXPECT_FALSE(fs::exists(inst / ".tlpatch/.writetest"));
}

// The game (or a scanner) keeps a file open through the whole wait: the update is undone at once
// and the player reads which file to close; once it is free, Retry completes the update.
TEST_F(AppTest, AFileHeldByAnotherProgramIsNamedAndTheUpdateUndone) {
  // The held file sorts after the executable, so a swap in path order has already moved the
  // executable when it fails, and there is something to undo.
  const Files v1 = {{"game/Tamberlyn.exe", "exe 1"}, {"game/data/z.txt", "z1"}};
  const Files v2 = {{"game/Tamberlyn.exe", "exe 2"}, {"game/data/z.txt", "z2"}};
  publish("1.0.0", v1);
  start();
  run(&App::StartSync);
  ASSERT_EQ(phase(), "ready");
  publish("1.1.0", v2);
  run(&App::CheckForUpdates);
  ASSERT_EQ(phase(), "update");

  ::tl::test::HeldFiles held;
  held.hold("z.txt");
  run(&App::StartSync);
  auto s = snap();
  EXPECT_EQ(s.Phase, "failed");
  ASSERT_TRUE(s.Error);
  EXPECT_EQ(s.Error->Code, "err.file_in_use");
  EXPECT_EQ(s.Error->Args.dump(), R"({"file":"game/data/z.txt"})");
  // Only the start is compared, because the rest is the system's own text and differs between
  // platforms.
  EXPECT_TRUE(s.Error->Detail.starts_with("cannot back up game/data/z.txt: ")) << s.Error->Detail;
  // Both files must be back at the old version; a mix of the two releases would be a broken
  // install.
  expectInstalled(inst, v1);
  // A journal left here would make a later start undo the swap a second time.
  EXPECT_FALSE(fs::exists(inst / ".tlpatch/swap.json"));
  EXPECT_NE(logText().find("sync: cannot back up game/data/z.txt: "), std::string::npos);

  held.release("z.txt");
  run(&App::CheckForUpdates);
  run(&App::StartSync);
  EXPECT_EQ(phase(), "ready") << logText();
  expectInstalled(inst, v2);
}

TEST_F(AppTest, NoSpaceCarriesNeedAndFree) {
  publish("1.0.0", kSmall);
  platform::SetFreeSpaceForTesting([](const fs::path&) -> Result<int64_t> { return 1000; });
  start();
  // The override is global to the process, so it is taken back before an assertion can leave the
  // test.
  platform::SetFreeSpaceForTesting(nullptr);
  auto s = snap();
  ASSERT_TRUE(s.Error);
  // The need is 2 * 3 + 209715200 = 209715206 for the three bytes of kSmall.
  EXPECT_EQ(s.Error->Args.dump(), R"({"need":209715206,"free":1000})");
  EXPECT_TRUE(s.Error->Detail.empty());
  EXPECT_NE(logText().find("space: need 209715206 B, have 1000 B"), std::string::npos);
}

TEST_F(AppTest, RedirectionIsStoredAndBeatsTheConfiguredURL) {
  const fs::path other = pub / "next";
  publish("1.0.0", kSmall,
          [&](release::BuildOptions& o) { o.nextManifestURL = server.url("/next/manifest.json"); });
  // The next location holds a newer release.
  fs::create_directories(other);
  start();
  EXPECT_EQ(snap().AvailableVersion, "1.0.0");
  // The new address is saved during the first check, although that check still offers the release
  // from the old one.
  EXPECT_EQ(patch::LoadState(inst).ManifestURL, server.url("/next/manifest.json"));
  EXPECT_NE(logText().find("manifest: future lookups move to "), std::string::npos);

  const fs::path keep = pub;
  // publish writes to pub, so pointing it at the subfolder for one call makes a release that the
  // server offers under /next/. It has to be set back before the next start, because the server's
  // handlers resolve their paths against pub too.
  pub = other;
  publish("2.0.0", kSmall);
  pub = keep;
  start();  // configured with the old URL; the stored one wins
  EXPECT_EQ(snap().AvailableVersion, "2.0.0") << logText();
}

// What a player sees and the log says when the server is busy or answers from the wrong place.
TEST_F(AppTest, ServerTroubleShowsOnThePageAndInTheLog) {
  const std::string content(1000, 'z');
  const auto hash = Sha256Hex(content);
  publish("1.0.0", {{"game/Tamberlyn.exe", content}});
  start();
  // Long enough for the page to be shown the wait.
  AppTestPeer::SetRetryPause(*app, [](std::chrono::milliseconds, std::stop_token stop) {
    // Ignores the requested length and waits 300 ms, which keeps the test short; the stop token
    // lets a cancel end the wait early.
    return SleepFor(std::chrono::milliseconds(300), stop);
  });

  // Launch day: the first answer asks to come back in 2 s.
  ::tl::test::ClearPatchLog();
  // Atomic because the callback that counts runs on the server's threads.
  std::atomic<int> asked{0};
  // The handler reads blobFault under this mutex, so it is replaced only while the lock is held.
  // The lock must be released before the sync runs, or the handler would wait for it and the sync
  // would never end.
  std::unique_lock fault(blobFaultMu);
  blobFault = [&](const httplib::Request&, httplib::Response& res) {
    // Only the first request meets the fault; later ones are served from the publish folder as
    // usual.
    if (asked++ > 0) return false;
    res.status = 503;
    res.set_header("Retry-After", "2");
    return true;
  };
  fault.unlock();
  run(&App::StartSync);
  EXPECT_EQ(phase(), "ready") << logText();
  bool shown = false;
  for (const auto& e : ctx.events()) {
    const auto j = Json::parse(e.json);
    if (!j.contains("progress")) continue;
    const auto& p = j["progress"];
    // The server asked for 2 s and the real pause is 0.3 s, so a value that is counting down still
    // stays above 1.5. The other two fields say that this is the first retry out of three
    // attempts.
    if (p.value("wait_seconds", 0.0) >= 1.5 && p.value("retry", 0) == 1 &&
        p.value("attempts", 0) == 3) {
      shown = true;
    }
  }
  EXPECT_TRUE(shown) << "no snapshot showed the wait";
  EXPECT_EQ(::tl::test::PatchLogWith(
                {"server answered 503 Service Unavailable", "(the server asked to wait 2 s)"})
                .size(),
            1u);

  // A server that answers every resume from byte 0: the held bytes stay, and the player is not
  // told that antivirus changed the file.
  fs::remove_all(inst / "game");
  // Without the state and the game folder the next start sees a fresh install, while the
  // launcher's own folder stays.
  fs::remove(inst / ".tlpatch/state.json");
  // This makes a new App with the fixture's pause, so the retries below follow one another at
  // once.
  start();
  ::tl::test::ClearPatchLog();
  fs::create_directories(patch::TmpPath(inst));
  ::tl::test::WriteText(patch::partPath(inst, hash), content.substr(0, 400));
  fault.lock();
  blobFault = [&](const httplib::Request& req, httplib::Response& res) {
    // A request for the whole file is served normally; only a resume meets the fault.
    if (!req.has_header("Range")) return false;
    // The resume asks for bytes from 400 on, but the answer declares and carries all 1000 from the
    // start. Appending them would spoil the part file.
    res.status = 206;
    res.set_header("Content-Range", "bytes 0-999/1000");
    res.set_content(content, "application/octet-stream");
    return true;
  };
  fault.unlock();
  run(&App::StartSync);
  auto s = snap();
  EXPECT_EQ(s.Phase, "failed");
  ASSERT_TRUE(s.Error);
  EXPECT_EQ(s.Error->Code, "err.download");
  EXPECT_NE(s.Error->Detail.find("the server sent bytes from 0 where 400 were asked for"),
            std::string::npos);
  // Neither cut short, nor extended, nor deleted: a later sync can still go on from byte 400.
  EXPECT_EQ(::tl::test::ReadText(patch::partPath(inst, hash)), content.substr(0, 400));
  // One line for each of the three attempts.
  EXPECT_EQ(
      ::tl::test::PatchLogWith({"the server sent bytes from 0 where 400 were asked for"}).size(),
      3u);
  // The callback refers to local variables of this test, while the server lives in the fixture and
  // outlasts them.
  blobFault = nullptr;
}

}  // namespace
}  // namespace tl::app::test
