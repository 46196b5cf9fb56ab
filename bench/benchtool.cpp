// Command-line driver for bench/run.sh: makes release data, and runs the engine's planning,
// verification and sync the way the launcher does, so that whole processes can be timed side by
// side with the peer tools on the same files.
//
//   patch_benchtool release WWW NAME COUNT SIZE BASEURL   random files as blobs under WWW/blobs,
//                                                         with NAME.list, NAME.curl, NAME.aria2
//   patch_benchtool sync WWW/NAME.list DEST               sync that release into DEST
//   patch_benchtool install DIR COUNT SIZE                files plus state.json, as after a sync
//   patch_benchtool verify DIR                            plan of DIR with full hashing
//   patch_benchtool check DIR MANIFEST_URL                the launcher's check without it: the
//                                                         manifest fetched and its signature
//                                                         proved, DIR planned on trust
//   patch_benchtool limit WWW/NAME.list DEST BYTES_PER_S  sync under a speed limit; prints the
//                                                         rate of the slowest and of the fastest
//                                                         5 s window, in bytes per second
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "base/crypto.hpp"
#include "base/digest.hpp"
#include "manifest/fetch.hpp"
#include "manifest/keys.hpp"
#include "manifest/manifest.hpp"
#include "patch/patch.hpp"
#include "patch/recovery.hpp"

namespace fs = std::filesystem;
using namespace tl;

namespace {

std::string randomBytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

void writeFile(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string fileName(int i) {
  return fmt::format("d{:03}/f{:05}.bin", i / 1000, i);
}

// A release as a list file: the blob base on the first line, then "path size sha256" lines.
manifest::Manifest readList(const fs::path& list) {
  std::ifstream in(list);
  manifest::Manifest m;
  m.SchemaVersion = 1;
  m.Version = "bench";
  std::getline(in, m.Install.BlobBase);
  manifest::File f;
  std::string sha256;
  while (in >> f.Path >> f.Size >> sha256) {
    f.SHA256 = Sha256Digest::FromHex(sha256).value_or(Sha256Digest{});
    m.Install.Files.push_back(f);
    m.Install.TotalSize += f.Size;
  }
  return m;
}

int release(const fs::path& www, const std::string& name, int count, size_t size,
            const std::string& baseUrl) {
  std::mt19937_64 rng(count * 7919 + size);
  std::ofstream list(www / (name + ".list")), curl(www / (name + ".curl")),
      aria(www / (name + ".aria2"));
  list << baseUrl << "/blobs/\n";
  for (int i = 0; i < count; ++i) {
    const std::string data = randomBytes(rng, size);
    const std::string hash = Sha256Hex(data);
    writeFile(www / "blobs" / hash.substr(0, 2) / hash, data);
    const std::string url = fmt::format("{}/blobs/{}/{}", baseUrl, hash.substr(0, 2), hash);
    list << fileName(i) << ' ' << size << ' ' << hash << '\n';
    curl << "url = \"" << url << "\"\noutput = \"" << fileName(i) << "\"\n";
    aria << url << "\n  out=" << fileName(i) << "\n";
  }
  return 0;
}

int sync(const fs::path& listPath, const fs::path& dest) {
  auto m = std::make_shared<const manifest::Manifest>(readList(listPath));
  patch::State state = patch::LoadState(dest);
  const patch::Plan plan = patch::BuildPlan(*m, dest, state, false);
  patch::Syncer s = patch::New(dest, m, nullptr);
  auto st = s.Run({}, plan, state);
  if (!st) {
    std::fprintf(stderr, "sync: %s\n", st.error().message().c_str());
    return 1;
  }
  return 0;
}

// The held bytes over time, as the engine reports them after every piece it keeps.
struct heldOverTime {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, int64_t>> samples;  // guarded by mu

  // Bytes held at t: those of the last report at or before it.
  int64_t at(Clock::time_point t) const {
    auto it = std::upper_bound(samples.begin(), samples.end(), t,
                               [](Clock::time_point v, const auto& s) { return v < s.first; });
    return it == samples.begin() ? 0 : std::prev(it)->second;
  }
};

int limit(const fs::path& listPath, const fs::path& dest, int64_t bytesPerSecond) {
  auto m = std::make_shared<const manifest::Manifest>(readList(listPath));
  patch::State state = patch::LoadState(dest);
  const patch::Plan plan = patch::BuildPlan(*m, dest, state, false);
  heldOverTime held;
  const auto start = heldOverTime::Clock::now();
  patch::Syncer s = patch::New(
      dest, m,
      [&held](patch::Progress p) {
        if (p.Phase != patch::Phase::Downloading) return;
        std::lock_guard lock(held.mu);
        held.samples.emplace_back(heldOverTime::Clock::now(), p.DoneBytes);
      },
      std::make_shared<RateLimit>(bytesPerSecond));
  auto st = s.Run({}, plan, state);
  if (!st) {
    std::fprintf(stderr, "limit: %s\n", st.error().message().c_str());
    return 1;
  }
  // Every window of 5 s within the download, one starting every tenth of a second.
  constexpr auto kWindow = std::chrono::seconds(5);
  const auto end = held.samples.empty() ? start : held.samples.back().first;
  double slowest = 0, fastest = 0;
  bool any = false;
  for (auto t = start; t + kWindow <= end; t += std::chrono::milliseconds(100)) {
    const double rate = static_cast<double>(held.at(t + kWindow) - held.at(t)) / 5.0;
    slowest = any ? std::min(slowest, rate) : rate;
    fastest = any ? std::max(fastest, rate) : rate;
    any = true;
  }
  if (!any) {
    std::fprintf(stderr, "limit: the download took less than one window\n");
    return 1;
  }
  std::printf("%.0f %.0f\n", slowest, fastest);
  return 0;
}

int install(const fs::path& dir, int count, size_t size) {
  std::mt19937_64 rng(count);
  fs::create_directories(dir);
  patch::State state;
  state.InstalledVersion = "bench";
  std::ofstream list(dir / "install.list");
  list << "http://127.0.0.1:9/blobs/\n";
  for (int i = 0; i < count; ++i) {
    const std::string data = randomBytes(rng, size);
    const Sha256Digest hash = Sha256Sum(data);
    writeFile(dir / fileName(i), data);
    const auto st = patch::statFile(dir / fileName(i));
    state.Files.push_back({fileName(i), st->Size, st->MTimeUnix, hash});
    list << fileName(i) << ' ' << size << ' ' << hash.Hex() << '\n';
  }
  return state.Save(dir) ? 0 : 1;
}

int verify(const fs::path& dir) {
  const auto m = readList(dir / "install.list");
  const patch::State state = patch::LoadState(dir);
  const patch::Plan p = patch::BuildPlan(m, dir, state, true);
  return p.Hashed == static_cast<int64_t>(m.Install.Files.size()) && p.UpToDate() ? 0 : 1;
}

int check(const fs::path& dir, const std::string& manifestURL) {
  if (auto rec = patch::RecoverInterruptedSwap(dir); !rec.Outcome) {
    std::fprintf(stderr, "check: %s\n", rec.Outcome.error().message().c_str());
    return 1;
  }
  const patch::State state = patch::LoadState(dir);
  HttpClient client(manifest::ClientOptions());
  auto fetched = manifest::FetchVerified(client, manifestURL, manifest::TrustedKeysText());
  if (!fetched) {
    std::fprintf(stderr, "check: %s\n", fetched.error().message().c_str());
    return 1;
  }
  manifest::SaveCopies(patch::Work(dir), fetched->Document, fetched->Signature);
  return patch::BuildPlan(fetched->Manifest, dir, state, false).UpToDate() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 6 && a[0] == "release") {
    return release(a[1], a[2], std::stoi(a[3]), std::stoul(a[4]), a[5]);
  }
  if (a.size() == 3 && a[0] == "sync") return sync(a[1], a[2]);
  if (a.size() == 4 && a[0] == "install") return install(a[1], std::stoi(a[2]), std::stoul(a[3]));
  if (a.size() == 2 && a[0] == "verify") return verify(a[1]);
  if (a.size() == 3 && a[0] == "check") return check(a[1], a[2]);
  if (a.size() == 4 && a[0] == "limit") return limit(a[1], a[2], std::stoll(a[3]));
  std::fprintf(stderr, "usage: see the comment at the top of bench/benchtool.cpp\n");
  return 2;
}
