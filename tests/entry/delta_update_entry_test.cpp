// An update of a large pack through the real launcher, with releases made by the release tool and
// served by nginx: the launcher builds the new pack from the installed one and fetches little
// more than what changed, which nginx's own account of the bytes it sent shows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "base/crypto.hpp"
#include "entry/launcher.hpp"
#include "release.hpp"
#include "support/nginx.hpp"
#include "support/noise.hpp"

namespace tl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kKiB = 1024, kMiB = 1024 * kKiB;

struct Served {
  int64_t bytes = 0;
  int64_t requests = 0;
};

// What nginx sent for each path, from an access log of "$body_bytes_sent $uri" lines. nginx logs
// a request once it has finished it, which can be just after the client has it: the log is read
// once it has stopped growing.
std::map<std::string, Served> ServedByPath(const fs::path& log) {
  std::string seen = test::ReadText(log);
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string now = test::ReadText(log);
    if (now == seen) break;
    seen = std::move(now);
  }
  std::map<std::string, Served> out;
  std::ifstream in(log);
  int64_t bytes = 0;
  for (std::string uri; in >> bytes >> uri;) {
    out[uri].bytes += bytes;
    ++out[uri].requests;
  }
  return out;
}

// The new pack from the old one: each step works on the result of the steps before it, at
// offsets spread over the whole pack. Answers the bytes that no part of the old pack holds.
size_t Edit(std::string& pack) {
  enum Kind { Overwrite, Insert, Delete, Move };
  struct Step {
    Kind kind;
    size_t at;
    size_t n;
    size_t to = 0;  // where a moved block goes, counted after it was cut out
  };
  std::vector<Step> steps;
  for (size_t i = 0; i < 20; ++i) {
    steps.push_back({Overwrite, (3 * i + 1) * kMiB + 777 * i, 4 * kKiB});
  }
  const Step rest[] = {
      {Insert, 5 * kMiB + 12345, 1000},
      {Insert, 23 * kMiB + 1, 3 * kKiB},
      {Insert, 41 * kMiB + 999, 5000},
      {Insert, 60 * kMiB + 4321, 8 * kKiB},
      {Delete, 9 * kMiB + 100, 2 * kKiB},
      {Delete, 30 * kMiB + 7, 6000},
      {Delete, 47 * kMiB + 55, 700},
      {Delete, 63 * kMiB, 10 * kKiB},
      {Move, 12 * kMiB + 3333, 1 * kMiB, 52 * kMiB + 111},
  };
  steps.insert(steps.end(), std::begin(rest), std::end(rest));
  size_t fresh = 0;
  uint64_t seed = 100;
  for (const Step& s : steps) {
    switch (s.kind) {
      case Overwrite:
        pack.replace(s.at, s.n, NoiseBytes(s.n, ++seed));
        fresh += s.n;
        break;
      case Insert:
        pack.insert(s.at, NoiseBytes(s.n, ++seed));
        fresh += s.n;
        break;
      case Delete:
        pack.erase(s.at, s.n);
        break;
      case Move: {
        const std::string block = pack.substr(s.at, s.n);
        pack.erase(s.at, s.n);
        pack.insert(s.to, block);
        break;
      }
    }
  }
  return fresh;
}

void Publish(const fs::path& game, const Nginx& web, const std::string& version,
             const std::string& releasedAt) {
  WriteText(game / "version.json", "{\"version\": \"" + version + "\", \"proto_ver\": 1}\n");
  release::BuildOptions o;
  o.gameDir = game;
  o.outDir = web.root();
  o.version = version;
  o.blobBase = web.url("/blobs");
  o.channel = "stable";
  o.releasedAt = releasedAt;
  auto built = release::BuildRelease(o);
  ASSERT_TRUE(built) << built.error().message();
  auto signed_ = release::SignManifest(fs::path(TL_SOURCE_DIR) / "tools/release/dev-keys/dev-1.key",
                                       built->manifestPath, {.allowReadableKey = true});
  ASSERT_TRUE(signed_) << signed_.error().message();
}

// Waits until the launcher rests in phase, answering its last snapshot; keeps every network
// figure the snapshots showed on the way.
Json WaitForPhase(const ShellPage& page, const std::string& phase, std::vector<Json>* network) {
  Json snap;
  WaitFor(
      [&] {
        snap = page.Snapshot();
        if (network != nullptr && snap.contains("network")) network->push_back(snap["network"]);
        return snap.value("phase", "") == phase;
      },
      120s);
  return snap;
}

TEST(EntryDeltaUpdate, AnUpdateOfAPackFetchesLittleMoreThanItsChangedBytes) {
  if (!HaveNginx()) GTEST_SKIP() << "nginx is not installed";
  TempDir work;
  Nginx web(work / "nginx", {.AccessLogFormat = "$body_bytes_sent $uri"});
  ASSERT_TRUE(web.start()) << ReadText(web.errorLog());

  const fs::path v1 = work / "v1", v2 = work / "v2";
  const std::string pack = NoiseBytes(64 * kMiB, 29);
  WriteText(v1 / "game/Tamberlyn.exe", "exe 1");
  WriteText(v1 / "game/data/main.pck", pack);
  Publish(v1, web, "1.0.0", "2026-01-01T00:00:00Z");
  if (HasFatalFailure()) return;

  LauncherFolder f;
  auto s =
      f.Start("launcher", {},
              {"TAMBERLYN_SHELL=browser", "TAMBERLYN_MANIFEST_URL=" + web.url("/manifest.json")});
  ShellPage page(s);
  // Ends the launcher on every way out of the test.
  struct Stop {
    const LauncherFolder::Started& s;
    ~Stop() {
      LauncherFolder::Signal(s, "TERM");
      LauncherFolder::Wait(s, 30s);
    }
  } stop{s};
  ASSERT_TRUE(page.ok()) << ReadText(s.err);

  ASSERT_EQ(WaitForPhase(page, "update", nullptr)["phase"], "update") << f.Log();
  page.Call("StartSync");
  Json snap = WaitForPhase(page, "ready", nullptr);
  ASSERT_EQ(snap["installed_version"], "1.0.0") << snap.dump() << f.Log();

  std::string next = pack;
  const size_t fresh = Edit(next);
  fs::copy(v1, v2, fs::copy_options::recursive);
  WriteText(v2 / "game/Tamberlyn.exe", "exe 2");
  WriteText(v2 / "game/data/main.pck", next);
  Publish(v2, web, "2.0.0", "2026-02-01T00:00:00Z");
  if (HasFatalFailure()) return;
  const std::string hash = Sha256Hex(next);
  const std::string blob = "/blobs/" + hash.substr(0, 2) + "/" + hash;
  const int64_t indexSize =
      static_cast<int64_t>(fs::file_size(web.root() / (blob.substr(1) + ".chunks")));

  page.Call("CheckForUpdates");
  ASSERT_EQ(WaitForPhase(page, "update", nullptr)["available_version"], "2.0.0") << f.Log();
  page.Call("StartSync");
  std::vector<Json> network;
  snap = WaitForPhase(page, "ready", &network);
  ASSERT_EQ(snap["installed_version"], "2.0.0") << snap.dump() << f.Log();

  for (const auto& e : fs::recursive_directory_iterator(v2)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), v2).generic_string();
    EXPECT_TRUE(ReadText(f / rel) == ReadText(e.path())) << rel;
  }

  // The delta path built the pack: most of it from the installed copy.
  std::smatch m;
  const std::string log = f.Log();
  ASSERT_TRUE(std::regex_search(
      log, m,
      std::regex(R"(download: game/data/main\.pck: (\d+) of (\d+) B found in local copies, \d+ B )"
                 R"(held, fetching (\d+) B and (\d+) B of its chunk index in (\d+) request\(s\))")))
      << log;
  const int64_t copied = std::stoll(m[1]), planned = std::stoll(m[3]);
  EXPECT_EQ(std::stoll(m[2]), static_cast<int64_t>(next.size()));

  // Every site may cost its neighbourhood, never the pack.
  constexpr int64_t kSites = 20 + 4 + 4 + 2;
  const int64_t bound = static_cast<int64_t>(fresh) + kSites * 512 * static_cast<int64_t>(kKiB);
  EXPECT_GE(planned, static_cast<int64_t>(fresh));
  EXPECT_LE(planned, bound);
  EXPECT_EQ(copied + planned, static_cast<int64_t>(next.size()));

  auto served = ServedByPath(web.accessLog());
  const std::string oldHash = Sha256Hex(pack);
  // The first install fetched the old pack whole: the log counts what nginx sent.
  EXPECT_EQ(served["/blobs/" + oldHash.substr(0, 2) + "/" + oldHash].bytes,
            static_cast<int64_t>(pack.size()));
  const Served update = served[blob], index = served[blob + ".chunks"];
  EXPECT_GE(update.bytes, planned);  // multipart answers add their part headers
  EXPECT_LE(update.bytes + index.bytes, bound + indexSize);
  EXPECT_LE(index.bytes, indexSize);
  // Ranges go many a request: never more than one a site, and one more per 8 MiB.
  EXPECT_LE(update.requests, kSites + planned / static_cast<int64_t>(8 * kMiB) + 1);
  std::cout << "update of a " << next.size() << " B pack, " << fresh << " B changed: nginx sent "
            << update.bytes << " B in " << update.requests << " request(s) of the pack and "
            << index.bytes << " B in " << index.requests << " request(s) of its " << indexSize
            << " B index\n";

  // The page was told, once it knew, what comes from the installed copy and what is left to fetch:
  // at most the pack's planned ranges and the small files, which are fetched whole.
  const int64_t small = static_cast<int64_t>(fs::file_size(v2 / "version.json") +
                                             fs::file_size(v2 / "game/Tamberlyn.exe"));
  ASSERT_FALSE(network.empty()) << "no snapshot showed the network figures";
  for (const Json& n : network) {
    EXPECT_EQ(n["reused_bytes"].get<int64_t>(), copied) << n;
    EXPECT_LE(n["fetch_bytes"].get<int64_t>(), planned + small) << n;
  }
}

}  // namespace
}  // namespace tl::test
