// Checking a published release the way a launcher reads it.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "base/crypto.hpp"
#include "chunk/index.hpp"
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
// (limit < 0: no limit). Transport failures are returned as the client gives them. chunks, when
// given, receives the chunks of what arrived.
Result<Arrived> fetchContent(HttpClient& client, const std::string& url, int64_t limit,
                             std::vector<chunk::Chunk>* chunks = nullptr) {
  std::optional<chunk::Chunker> chunker;
  if (chunks != nullptr) chunker.emplace();
  const chunk::Chunker::Sink keep = [&](const chunk::Chunk& c) { chunks->push_back(c); };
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
        if (chunker) chunker->Feed(piece, keep);
        return limit >= 0 && a.size > limit ? Fail(kEnough) : Status{};
      });
  if (!head && !Is(head.error(), kEnough)) return Fail(head.error());
  if (head) a.head = *head;
  if (chunker) chunker->Finish(keep);
  a.sha256 = hash.HexDigest();
  return a;
}

// A game file's content, judged in the download engine's words. chunks: as in fetchContent.
Status checkBlob(HttpClient& client, const manifest::Manifest& m, const manifest::File& f,
                 int64_t& bytes, std::vector<chunk::Chunk>* chunks) {
  auto a = fetchContent(client, m.BlobURL(f), f.Size, chunks);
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

// The chunk index beside a blob, read as a launcher reads it and compared with the chunks of the
// blob as it arrived. A launcher falls back to the whole file without a usable index, so none of
// this fails an update: it only costs the players the whole file.
Status checkIndex(HttpClient& client, const manifest::Manifest& m, const manifest::File& f,
                  const std::vector<chunk::Chunk>& blobChunks) {
  const std::string url = m.BlobURL(f) + std::string(chunk::kIndexSuffix);
  // One byte over the bound is enough for the reader to refuse an index as too long.
  auto got = client.GetAll({.Url = url}, {}, chunk::MaxIndexBytes(f.Size) + 1);
  if (!got) return Fail(got.error());
  if (got->Head.Status != 200) {
    return Fail(Errorf("{}: its chunk index {} answered {}", f.Path, url, got->Head.StatusText));
  }
  auto index = chunk::DecodeIndex(got->Data, f.Size);
  if (!index) return Fail(Errorf("{}: {}", f.Path, index.error()));
  if (index->Chunking != chunk::kDefaultParams) {
    return Fail(Errorf("{}: its chunk index was made with chunk sizes {}/{}/{} B, not {}/{}/{} B",
                       f.Path, index->Chunking.Min, index->Chunking.Avg, index->Chunking.Max,
                       chunk::kDefaultParams.Min, chunk::kDefaultParams.Avg,
                       chunk::kDefaultParams.Max));
  }
  const auto& listed = index->Chunks;
  const auto differ =
      std::mismatch(listed.begin(), listed.end(), blobChunks.begin(), blobChunks.end());
  if (differ.first != listed.end() || differ.second != blobChunks.end()) {
    const int64_t at = differ.first != listed.end() ? differ.first->Offset : differ.second->Offset;
    return Fail(
        Errorf("{}: its chunk index does not match the blob from byte {} on ({} chunks "
               "listed, the blob has {})",
               f.Path, at, listed.size(), blobChunks.size()));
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
    const bool indexed = f.Size >= chunk::kIndexFromBytes;
    std::vector<chunk::Chunk> chunks;
    auto st = checkBlob(blobClient, m, f, result.bytesChecked, indexed ? &chunks : nullptr);
    ++result.blobsChecked;
    if (!st) {
      result.failures.push_back(fmt::format("sync: {}", st.error().message()));
      if (log) log(result.failures.back());
    } else if (indexed) {
      auto matched = checkIndex(blobClient, m, f, chunks);
      ++result.indexesChecked;
      if (!matched) {
        result.failures.push_back(fmt::format("chunks: {}", matched.error().message()));
        if (log) log(result.failures.back());
      }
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
