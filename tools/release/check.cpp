// Checking a published release the way a launcher reads it.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/crypto.hpp"
#include "base/digest.hpp"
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
// given, receives the chunks and fine chunks of what arrived.
Result<Arrived> fetchContent(HttpClient& client, const std::string& url, int64_t limit,
                             chunk::Index* chunks = nullptr,
                             const std::function<void(int64_t)>& onBytes = {}) {
  std::optional<chunk::Chunker> chunker;
  if (chunks != nullptr) chunker.emplace();
  const chunk::Chunker::Sink keep = [&](const chunk::Chunk& c,
                                        std::span<const chunk::FineChunk> fine) {
    chunks->Chunks.push_back(c);
    chunks->Fine.insert(chunks->Fine.end(), fine.begin(), fine.end());
  };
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
        if (onBytes) onBytes(static_cast<int64_t>(piece.size()));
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
                 int64_t& bytes, chunk::Index* chunks, HttpResponseHead& head,
                 const std::function<void(int64_t)>& onBytes) {
  auto a = fetchContent(client, m.BlobURL(f), f.Size, chunks, onBytes);
  if (!a) return Fail(a.error());
  head = a->head;
  if (a->head.Status != 200) {
    return Fail(Errorf("{}: server answered {}", f.Path, a->head.StatusText));
  }
  bytes += a->size;
  if (a->size != f.Size)
    return Fail(Errorf("{}: sha256 short read, expected {}", f.Path, f.SHA256));
  if (a->sha256 != f.SHA256.Hex()) {
    return Fail(Errorf("{}: sha256 {}, expected {}", f.Path, a->sha256, f.SHA256));
  }
  return {};
}

// The offered launcher, judged in the self-update's words; its size is carried by the manifest
// without the launcher comparing it, so a wrong one gets a text of its own.
Status checkLauncher(HttpClient& client, const manifest::Launcher& l, int64_t& bytes,
                     const std::function<void(int64_t)>& onBytes) {
  auto a = fetchContent(client, l.URL, -1, nullptr, onBytes);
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
                  const chunk::Index& blob) {
  const std::string url = m.BlobURL(f) + std::string(chunk::kIndexSuffix);
  // One byte over the bound is enough for the reader to refuse an index as too long.
  auto got = client.GetAll({.Url = url}, {}, chunk::MaxIndexBytes(f.Size) + 1);
  if (!got) return Fail(got.error());
  if (got->Head.Status != 200) {
    return Fail(Errorf("{}: its chunk index {} answered {}", f.Path, url, got->Head.StatusText));
  }
  auto index = chunk::DecodeIndex(got->Data, f.Size);
  if (!index) return Fail(Errorf("{}: {}", f.Path, index.error()));
  const chunk::Chunking& c = index->Chunking;
  const chunk::Chunking& want = chunk::kDefaultChunking;
  if (c != want) {
    return Fail(Errorf(
        "{}: its chunk index was made with chunk sizes {}/{}/{} B and fine ones of {}/{}/{} B, "
        "not {}/{}/{} B and {}/{}/{} B",
        f.Path, c.Coarse.Min, c.Coarse.Avg, c.Coarse.Max, c.Fine.Min, c.Fine.Avg, c.Fine.Max,
        want.Coarse.Min, want.Coarse.Avg, want.Coarse.Max, want.Fine.Min, want.Fine.Avg,
        want.Fine.Max));
  }
  const auto differ = std::mismatch(index->Chunks.begin(), index->Chunks.end(), blob.Chunks.begin(),
                                    blob.Chunks.end());
  if (differ.first != index->Chunks.end() || differ.second != blob.Chunks.end()) {
    const int64_t at =
        differ.first != index->Chunks.end() ? differ.first->Offset : differ.second->Offset;
    return Fail(
        Errorf("{}: its chunk index does not match the blob from byte {} on ({} chunks "
               "listed, the blob has {})",
               f.Path, at, index->Chunks.size(), blob.Chunks.size()));
  }
  // The chunks agree, so the fine ones tile the same bytes and can differ only in their ids.
  const auto fine =
      std::mismatch(index->Fine.begin(), index->Fine.end(), blob.Fine.begin(), blob.Fine.end());
  if (fine.first != index->Fine.end() || fine.second != blob.Fine.end()) {
    const int64_t at = fine.first != index->Fine.end() ? fine.first->Offset : fine.second->Offset;
    return Fail(Errorf(
        "{}: its chunk index does not match the blob from byte {} on ({} fine chunks listed, the "
        "blob has {})",
        f.Path, at, index->Fine.size(), blob.Fine.size()));
  }
  return {};
}

}  // namespace

namespace {

// Bytes and contents done so far, handed to the caller's progress at most every 200 ms and once
// at the end, from whichever worker gets there.
class ProgressTracker {
 public:
  ProgressTracker(const CheckOptions& opts, int64_t totalBytes, int64_t totalContents)
      : report_(opts.progress), total_{0, totalBytes, 0, totalContents, -1} {}

  void Bytes(int64_t n) {
    std::lock_guard lock(mu_);
    total_.DoneBytes += n;
    publish(false);
  }
  void Content() {
    std::lock_guard lock(mu_);
    ++total_.DoneContents;
    publish(total_.DoneContents == total_.TotalContents);
  }

 private:
  void publish(bool last) {
    if (!report_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - shown_ < std::chrono::milliseconds(200)) return;
    shown_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    total_.SecondsLeft =
        total_.DoneBytes > 0 && elapsed > 0
            ? elapsed *
                  static_cast<double>(std::max<int64_t>(total_.TotalBytes - total_.DoneBytes, 0)) /
                  static_cast<double>(total_.DoneBytes)
            : -1;
    report_(total_);
  }

  std::mutex mu_;
  const std::function<void(const CheckProgress&)>& report_;
  CheckProgress total_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown_{};
};

// How the host answers, from the blob answers already seen, one range request and the manifest's
// own answer: what a launcher's resume, delta fetch and caching rely on.
void reportServer(const manifest::Manifest& m, const std::string& manifestURL,
                  const std::vector<HttpResponseHead>& heads, const manifest::File& probe,
                  CheckResult& result) {
  const auto line = [&](std::string text) { result.server.push_back(std::move(text)); };
  const auto warn = [&](std::string text) { result.serverWarnings.push_back(std::move(text)); };
  HttpClient client({.HeaderTimeout = manifest::kHeaderTimeout});

  HttpResponseHead ranged;
  static const Error kEnough = Error::Sentinel("enough");
  int64_t got = 0;
  auto r = client.Get(
      {.Url = m.BlobURL(probe), .Headers = {{"Range", "bytes=0-0"}}}, {},
      [&](const HttpResponseHead& h) -> Status {
        ranged = h;
        return {};
      },
      [&](std::span<const char> piece) -> Status {
        got += static_cast<int64_t>(piece.size());
        return got > 1 ? Fail(kEnough) : Status{};
      });
  if (!r && !Is(r.error(), kEnough)) {
    line(fmt::format("Range: not known ({})", r.error().message()));
  } else if (const std::string cr = ranged.Header("Content-Range").value_or("");
             ranged.Status == 206 && cr.starts_with("bytes 0-0/") && got == 1) {
    line(fmt::format("Range: supported (206, Content-Range {})", cr));
  } else if (ranged.Status == 206) {
    // A resume would append what arrives after the bytes it holds: a wrong range corrupts it.
    line(fmt::format("Range: broken (bytes=0-0 answered 206 with Content-Range {} and {} B)",
                     cr.empty() ? "missing" : cr, got > 1 ? "more than 1" : std::to_string(got)));
    warn(
        "the host answers a range request with 206 but not with the range asked for: "
        "launchers resuming or fetching chunks from it fail");
  } else {
    line(fmt::format("Range: not supported (bytes=0-0 answered {})", ranged.StatusText));
    warn(
        "the host ignores Range: an interrupted download starts its file again and no delta "
        "fetch can take only the changed chunks");
  }

  size_t withLength = 0, answered = 0;
  std::set<std::string> encodings, cacheControls;
  for (const HttpResponseHead& h : heads) {
    if (h.Status != 200) continue;
    ++answered;
    if (h.ContentLength >= 0) ++withLength;
    if (auto e = h.Header("Content-Encoding"); e && *e != "identity") encodings.insert(*e);
    cacheControls.insert(h.Header("Cache-Control").value_or(""));
  }
  line(fmt::format("Content-Length: on {} of {} blob answers", withLength, answered));
  if (withLength < answered) {
    warn("some blob answers carry no Content-Length: players see no size until a file ends");
  }
  if (encodings.empty()) {
    line("compression: none on blobs");
  } else {
    const std::string list = fmt::format("{}", fmt::join(encodings, ", "));
    line(fmt::format("compression: blobs sent with Content-Encoding {}", list));
    warn(
        fmt::format("blobs are sent compressed ({}): a resumed or ranged fetch counts bytes "
                    "of the compressed form; serve blobs as they are",
                    list));
  }
  for (const std::string& cc : cacheControls) {
    line(fmt::format("blob Cache-Control: {}", cc.empty() ? "none" : cc));
    if (cc.find("immutable") == std::string::npos && cc.find("max-age") == std::string::npos) {
      warn(
          "blobs are not marked cacheable: a CDN may ask the origin for every one "
          "(public, max-age=31536000, immutable)");
    }
  }
  auto doc = client.GetAll({.Url = manifestURL, .Headers = {{"Cache-Control", "no-cache"}}}, {},
                           manifest::kMaxResponseBytes + 1);
  if (doc) {
    const std::string cc = doc->Head.Header("Cache-Control").value_or("");
    line(fmt::format("manifest Cache-Control: {}", cc.empty() ? "none" : cc));
    if (cc.find("no-cache") == std::string::npos && cc.find("no-store") == std::string::npos &&
        cc.find("max-age=0") == std::string::npos) {
      warn(
          "the manifest may be cached: players can be held on an old release, or on a new "
          "manifest with the old signature (no-cache)");
    }
  }
}

}  // namespace

Result<CheckResult> CheckRelease(const std::string& manifestURL, const std::string& trustedKeys,
                                 const std::function<void(const std::string&)>& log,
                                 const CheckOptions& opts) {
  HttpClient manifestClient(manifest::ClientOptions());
  auto fetched = manifest::FetchVerified(manifestClient, manifestURL, trustedKeys);
  if (!fetched) return Fail(fetched.error());
  CheckResult result{.manifest = std::move(fetched->Manifest)};
  const manifest::Manifest& m = result.manifest;
  if (log) {
    log(fmt::format("manifest: version {}, {} files, {} B", m.Version, m.Install.Files.size(),
                    m.Install.TotalSize));
  }

  std::vector<const manifest::File*> contents;
  std::set<Sha256Digest> seen;
  int64_t totalBytes = 0;
  for (const manifest::File& f : m.Install.Files) {
    if (!seen.insert(f.SHA256).second) continue;
    contents.push_back(&f);
    totalBytes += f.Size;
  }
  const bool withLauncher = !m.Launcher.Version.empty();
  if (withLauncher) totalBytes += m.Launcher.Size;
  ProgressTracker progress(opts, totalBytes,
                           static_cast<int64_t>(contents.size()) + (withLauncher ? 1 : 0));

  // A few contents at a time, each worker with its own client; results land by position so that
  // failures are listed in the manifest's order whatever finished first.
  std::vector<std::string> blobFailures(contents.size()), indexFailures(contents.size());
  std::vector<HttpResponseHead> heads(contents.size());
  std::atomic<size_t> next{0};
  std::atomic<int64_t> bytes{0}, indexes{0};
  std::mutex logMu;
  const auto say = [&](const std::string& text) {
    if (!log) return;
    std::lock_guard lock(logMu);
    log(text);
  };
  const auto work = [&] {
    // Blobs may be large: no limit on the whole exchange, only on a server that never answers.
    HttpClient client({.HeaderTimeout = manifest::kHeaderTimeout});
    const std::function<void(int64_t)> onBytes = [&](int64_t n) { progress.Bytes(n); };
    for (size_t i = next++; i < contents.size(); i = next++) {
      const manifest::File& f = *contents[i];
      const bool indexed = f.Size >= chunk::kIndexFromBytes;
      chunk::Index chunks;
      int64_t got = 0;
      auto st = checkBlob(client, m, f, got, indexed ? &chunks : nullptr, heads[i], onBytes);
      bytes += got;
      if (!st) {
        blobFailures[i] = fmt::format("sync: {}", st.error().message());
        say(blobFailures[i]);
      } else if (indexed) {
        auto matched = checkIndex(client, m, f, chunks);
        ++indexes;
        if (!matched) {
          indexFailures[i] = fmt::format("chunks: {}", matched.error().message());
          say(indexFailures[i]);
        }
      }
      progress.Content();
    }
  };
  const int parallel = std::clamp(opts.parallel, 1, 16);
  {
    std::vector<std::jthread> workers;
    for (int w = 1; w < parallel && static_cast<size_t>(w) < contents.size(); ++w) {
      workers.emplace_back(work);
    }
    work();
  }
  result.blobsChecked = static_cast<int64_t>(contents.size());
  result.bytesChecked = bytes;
  result.indexesChecked = indexes;
  for (size_t i = 0; i < contents.size(); ++i) {
    if (!blobFailures[i].empty()) result.failures.push_back(blobFailures[i]);
    if (!indexFailures[i].empty()) result.failures.push_back(indexFailures[i]);
  }
  if (withLauncher) {
    HttpClient client({.HeaderTimeout = manifest::kHeaderTimeout});
    auto st = checkLauncher(client, m.Launcher, result.bytesChecked,
                            [&](int64_t n) { progress.Bytes(n); });
    ++result.blobsChecked;
    progress.Content();
    if (!st) {
      result.failures.push_back(fmt::format("self-update: {}", st.error().message()));
      say(result.failures.back());
    }
  }
  if (opts.reportServer && !contents.empty()) {
    const manifest::File* largest = *std::max_element(
        contents.begin(), contents.end(),
        [](const manifest::File* a, const manifest::File* b) { return a->Size < b->Size; });
    reportServer(m, manifestURL, heads, *largest, result);
  }
  return result;
}

}  // namespace tl::release
