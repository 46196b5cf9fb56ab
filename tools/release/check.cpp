// Checking a published release the way a launcher reads it.
#include <fmt/format.h>

#include <set>

#include "base/crypto.hpp"
#include "manifest/fetch.hpp"
#include "net/http.hpp"
#include "release.hpp"

namespace tl::release {

namespace {

struct Arrived {
  HttpResponseHead head;
  int64_t size = 0;  // bytes of a 200 answer, at most limit + 1
  std::string sha256;
};

// One GET of url, hashing the body of a 200 answer and reading at most limit + 1 bytes of it
// (limit < 0: no limit). Transport failures are returned as the client gives them.
Result<Arrived> fetchContent(HttpClient& client, const std::string& url, int64_t limit) {
  Arrived a;
  Sha256 hash;
  static const Error kEnough = Error::Sentinel("enough");
  auto head = client.Get(
      {.Url = url}, {},
      [&](const HttpResponseHead& h) -> Status {
        a.head = h;
        return {};
      },
      [&](std::span<const char> piece) -> Status {
        if (a.head.Status != 200) return {};
        a.size += static_cast<int64_t>(piece.size());
        hash.Update(std::string_view(piece.data(), piece.size()));
        return limit >= 0 && a.size > limit ? Fail(kEnough) : Status{};
      });
  if (!head && !Is(head.error(), kEnough)) return Fail(head.error());
  if (head) a.head = *head;
  a.sha256 = hash.HexDigest();
  return a;
}

// A game file's content, judged in the download engine's words.
Status checkBlob(HttpClient& client, const manifest::Manifest& m, const manifest::File& f,
                 int64_t& bytes) {
  auto a = fetchContent(client, m.BlobURL(f), f.Size);
  if (!a) return Fail(a.error());
  if (a->head.Status != 200) {
    return Fail(Errorf("{}: server answered {}", f.Path, a->head.StatusText));
  }
  bytes += a->size;
  if (a->size != f.Size)
    return Fail(Errorf("{}: sha256 short read, expected {}", f.Path, f.SHA256));
  if (a->sha256 != f.SHA256) {
    return Fail(Errorf("{}: sha256 {}, expected {}", f.Path, a->sha256, f.SHA256));
  }
  return {};
}

// The offered launcher, judged in the self-update's words; its size is carried by the manifest
// without the launcher comparing it, so a wrong one gets a text of its own.
Status checkLauncher(HttpClient& client, const manifest::Launcher& l, int64_t& bytes) {
  auto a = fetchContent(client, l.URL, -1);
  if (!a) return Fail(a.error());
  if (a->head.Status != 200) return Fail(Errorf("{} answered {}", l.URL, a->head.StatusText));
  bytes += a->size;
  if (a->sha256 != l.SHA256) {
    return Fail(
        Errorf("downloaded {} but its sha256 is {}, expected {}", l.URL, a->sha256, l.SHA256));
  }
  if (a->size != l.Size) {
    return Fail(Errorf("launcher {} is {} B but the manifest says {} B", l.URL, a->size, l.Size));
  }
  return {};
}

}  // namespace

Result<CheckResult> CheckRelease(const std::string& manifestURL, const std::string& trustedKeys,
                                 const std::function<void(const std::string&)>& log) {
  HttpClient manifestClient(manifest::ClientOptions());
  auto fetched = manifest::FetchVerified(manifestClient, manifestURL, trustedKeys);
  if (!fetched) return Fail(fetched.error());
  CheckResult result{.manifest = std::move(fetched->Manifest)};
  const manifest::Manifest& m = result.manifest;
  if (log) {
    log(fmt::format("manifest: version {}, {} files, {} B", m.Version, m.Install.Files.size(),
                    m.Install.TotalSize));
  }

  // Blobs may be large: no limit on the whole exchange, only on a server that never answers.
  HttpClient blobClient({.HeaderTimeout = manifest::kHeaderTimeout});
  std::set<std::string> seen;
  for (const manifest::File& f : m.Install.Files) {
    if (!seen.insert(f.SHA256).second) continue;
    auto st = checkBlob(blobClient, m, f, result.bytesChecked);
    ++result.blobsChecked;
    if (!st) {
      result.failures.push_back(fmt::format("sync: {}", st.error().message()));
      if (log) log(result.failures.back());
    }
  }
  if (!m.Launcher.Version.empty()) {
    auto st = checkLauncher(blobClient, m.Launcher, result.bytesChecked);
    ++result.blobsChecked;
    if (!st) {
      result.failures.push_back(fmt::format("self-update: {}", st.error().message()));
      if (log) log(result.failures.back());
    }
  }
  return result;
}

}  // namespace tl::release
