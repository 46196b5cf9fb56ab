/*
 * Builds the surroundings of a launcher test: a publish folder, a loopback server that reads from
 * it, and an App that installs into a second folder. publish puts a signed release in place, open
 * or start replaces the App, and run gives it a command and waits for its tasks. The blob route is
 * registered before the catch-all because the server takes the first pattern that matches.
 * Handlers run on server threads, so the fault callbacks are read under their mutexes and the
 * counters are atomic.
 */
#include "app_fixture.hpp"

#include <thread>

#include "platform/fileio.hpp"
#include "support/syncer.hpp"

namespace tl::app::test {

AppFixture::AppFixture() : pub(dir / "pub"), inst(dir / "inst") {
  fs::create_directories(pub);
  fs::create_directories(inst);
  // A OneDrive variable naming a parent of the install folder ends a check in "blocked", so the
  // values of the machine running the tests must not leak in.
  for (const char* var : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) env.Unset(var);
  // Blobs are served by hand so that ranges and pacing are under the test's control.
  server.srv.Get(R"(/blobs/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(blobFaultMu);
      // The callback runs with the lock held, and true means that it has filled in the response
      // itself.
      if (blobFault && blobFault(req, res)) return;
    }
    auto data = ReadFile(pub / req.path.substr(1));
    if (!data) {
      res.status = 404;
      return;
    }
    // The server library answers a Range request itself (206, Content-Range) by asking the
    // provider for the bytes from the range's start.
    size_t from = 0;
    // Dropping the six characters of "bytes=" leaves "400-", where stoull stops at the dash and
    // gives 400.
    if (req.has_header("Range")) from = std::stoull(req.get_header_value("Range").substr(6));
    // The min keeps the unsigned subtraction from wrapping: of 1000 bytes, a start at 400 counts
    // 600 and a start at 1200 counts 0.
    blobBytesAsked += static_cast<int64_t>(data->size() - std::min(from, data->size()));
    // The provider is called after this handler has returned, so it shares ownership of the bytes.
    auto body = std::make_shared<std::string>(std::move(*data));
    res.set_content_provider(body->size(), "application/octet-stream",
                             [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                               // The flag is read again for each piece, so clearing it
                               // mid-transfer sends all the rest at once. While set, 600000 bytes
                               // take 147 pieces, about three seconds.
                               const size_t piece = slowBlobs ? 4096 : body->size() - offset;
                               if (slowBlobs)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               const size_t n = std::min(piece, body->size() - offset);
                               blobBytesServed += static_cast<int64_t>(n);
                               return sink.write(body->data() + offset, n);
                             });
  });
  // Everything else (manifests, signatures) is served whole. A mount point would shadow the
  // blob handler above.
  server.srv.Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(interceptMu);
      if (intercept && intercept(req, res)) return;
    }
    auto data = ReadFile(pub / req.path.substr(1));
    if (!data) {
      res.status = 404;
      return;
    }
    res.set_content(*data, "application/octet-stream");
  });
  server.start();
}

AppFixture::~AppFixture() {
  // Pacing ends first so that a transfer still under way does not draw out the App's end.
  slowBlobs = false;
  app.reset();
}

void AppFixture::publish(const std::string& version, const Files& files,
                         const std::function<void(release::BuildOptions&)>& opts,
                         const fs::path& keyFile) {
  const fs::path game = dir / ("game-" + version);
  fs::remove_all(game);
  fs::create_directories(game);
  for (const auto& [path, content] : files) ::tl::test::WriteText(game / path, content);
  release::BuildOptions o;
  o.gameDir = game;
  o.outDir = pub;
  o.version = version;
  o.blobBase = server.url("/blobs");
  o.channel = "stable";
  o.server = "play.example:7777";
  // Runs after the defaults are set, so a test can override each of them.
  if (opts) opts(o);
  auto built = release::BuildRelease(o);
  ASSERT_TRUE(built) << built.error().message();
  const fs::path key =
      keyFile.empty() ? fs::path(TL_SOURCE_DIR) / "tools/release/dev-keys/dev-1.key" : keyFile;
  auto signedPath = release::SignManifest(key, built->manifestPath, {.allowReadableKey = true});
  ASSERT_TRUE(signedPath) << signedPath.error().message();
}

void AppFixture::start() {
  open();
  // A failed assertion in open returns only from open, so there may be no App here.
  if (app) app->WaitIdle();
}

void AppFixture::open() {
  app.reset();
  // The log is opened once and kept across restarts, so logText covers all of a test's Apps.
  if (!log) {
    auto opened = applog::Open(inst / "logs", nullptr);
    ASSERT_TRUE(opened);
    log = std::move(*opened);
  }
  app = std::make_unique<App>(inst, inst / "TamberlynPatcher", "0.1.0", manifestURL(), log.get(),
                              afterUpdate);
  // Retried downloads go on at once: no test waits for the seconds a launcher pauses.
  AppTestPeer::SetRetryPause(*app, retryPause);
  AppTestPeer::SetRecheckPause(*app, recheckPause);
  app->Startup(ctx);
}

void AppFixture::run(void (App::*command)()) {
  (app.get()->*command)();
  app->WaitIdle();
}

std::string AppFixture::logText() const {
  return ::tl::test::ReadText(inst / "logs/patcher.log");
}

}  // namespace tl::app::test
