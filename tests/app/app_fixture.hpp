// A real App against a real release made with the release tool, served on loopback, installing
// into a temporary folder, with a recording window context.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "applog/applog.hpp"
#include "recording_context.hpp"
#include "release.hpp"
#include "support/loopback_server.hpp"
#include "support/syncer.hpp"
#include "support/testsupport.hpp"

namespace tl::app::test {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // manifest path -> content

}  // namespace tl::app::test

namespace tl::app {
// The one way tests reach inside App.
class AppTestPeer {
 public:
  static void Spawn(App& app, std::function<void()> fn) { app.spawn(std::move(fn)); }
  static void SetRetryPause(App& app, patch::Pause pause) { app.retryPause_ = std::move(pause); }
  static void SetRecheckPause(App& app, patch::Pause pause) {
    app.recheckPause_ = std::move(pause);
  }
  // A check, sync or game still counted as running.
  static bool Busy(App& app) {
    std::lock_guard lock(app.mu_);
    return app.busyLocked();
  }
};
}  // namespace tl::app

namespace tl::app::test {

class AppFixture : public ::testing::Test {
 public:
  AppFixture();
  ~AppFixture() override;

  // Builds a release of files into the publish folder and signs it with the development key (or
  // with keyFile). opts may adjust the build before it runs.
  void publish(const std::string& version, const Files& files,
               const std::function<void(release::BuildOptions&)>& opts = {},
               const fs::path& keyFile = {});
  // A new App for the install folder, started like the window starts it; waits for the check.
  void start();
  // The same without waiting: the App's tasks go on.
  void open();
  // Runs a command and waits until every task it started has ended.
  void run(void (App::*command)());

  Snapshot snap() const { return app->GetSnapshot(); }
  std::string phase() const { return snap().Phase; }
  std::string logText() const;
  std::string manifestURL() const { return server.url("/manifest.json"); }

  ::tl::test::TempDir dir;
  // The cloud-folder variables are cleared for every test; a test may set them again.
  ::tl::test::ScopedEnv env;
  fs::path pub, inst;
  ::tl::test::LoopbackServer server;
  // Blob responses are sent in small pieces with pauses while set, so a sync can be cancelled.
  std::atomic<bool> slowBlobs{false};
  std::atomic<int64_t> blobBytesServed{0};
  // Bytes the blob requests asked for: the rest of the file from the requested range.
  std::atomic<int64_t> blobBytesAsked{0};
  // Waits between download attempts (the game's files and the launcher's); by default at once.
  patch::Pause retryPause = ::tl::test::NoPause;
  // Waits before each look again while offline; the default never looks again, so that a test
  // ending offline ends.
  patch::Pause recheckPause = [](std::chrono::milliseconds, std::stop_token) { return false; };
  // Answers a manifest or signature request in place of the publish folder when it returns
  // true (faults of the server); runs on the server's threads.
  std::function<bool(const httplib::Request&, httplib::Response&)> intercept;
  std::mutex interceptMu;
  // The same for blob requests, under blobFaultMu.
  std::function<bool(const httplib::Request&, httplib::Response&)> blobFault;
  std::mutex blobFaultMu;
  // Passed to the next start() as the version a self-update replaced.
  std::string afterUpdate;
  RecordingContext ctx;
  std::unique_ptr<applog::Logger> log;
  std::unique_ptr<App> app;
};

}  // namespace tl::app::test
