// The delta's steps run in file order through the same sink as a whole-file transfer, so the part
// file still grows as a prefix of the new file, is hashed as it is written and resumes like any
// other. Whatever goes wrong before the first byte is written falls back to the whole blob at
// once; what goes wrong later ends the attempt, and the file's next attempt takes the whole blob
// from what is held on, so no run fetches more than the file and its index.
#include "patch/delta_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "base/local_path.hpp"
#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "chunk/chunker.hpp"
#include "patch/state.hpp"
#include "platform/links.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyPiece = 256 << 10;

Error refused(std::string text) {
  return Error::WithPayload(std::move(text), deltaRefused{});
}

bool plainFile(const fs::path& p) {
  return platform::EntryKindOf(p).value_or(platform::EntryKind::Missing) ==
         platform::EntryKind::File;
}

}  // namespace

Result<chunk::Index> fetchIndex(HttpClient& http, std::stop_token stop, const manifest::Manifest& m,
                                const manifest::File& f, int64_t& bytes) {
  const std::string url = m.BlobURL(f) + std::string(chunk::kIndexSuffix);
  // One byte over the bound is enough to refuse an index as too long.
  auto body = http.GetAll({.Url = url}, stop, chunk::MaxIndexBytes(f.Size) + 1);
  if (!body) return Fail(body.error());
  bytes = static_cast<int64_t>(body->Data.size());
  if (body->Head.Status != 200) {
    return Fail(Errorf("{}: its chunk index: server answered {}", f.Path, body->Head.StatusText));
  }
  auto index = chunk::DecodeIndex(body->Data, f.Size);
  if (!index) return Fail(Wrapf(index.error(), "{}: {}", f.Path, index.error()));
  return index;
}

std::vector<fs::path> seedsOf(const fs::path& installDir, const manifest::File& f) {
  std::vector<fs::path> out;
  // Links are not followed: one planted in the install folder could lead to a device or a pipe.
  if (fs::path installed = LocalPath(installDir, f.Path); plainFile(installed)) {
    out.push_back(std::move(installed));
  }
  std::error_code ec;
  for (fs::directory_iterator it(BackupPath(installDir), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (fs::path backup = LocalPath(it->path(), f.Path); plainFile(backup)) {
      out.push_back(std::move(backup));
    }
  }
  return out;
}

Status deltaSource::fill(std::stop_token stop, const manifest::File& f, partSink& sink) {
  blobSource whole(manifest_, http_);
  auto index = fetchIndex(http_, stop, manifest_, f, outcome_.IndexBytes);
  if (!index) {
    if (stop.stop_requested() || Is(index.error(), ErrRequestCancelled)) {
      return Fail(ErrRequestCancelled);
    }
    outcome_.Why = index.error().message();
    return whole.fill(stop, f, sink);
  }
  // Chunked on this lane while the other lanes go on transferring.
  seedMap seeds;
  for (size_t i = 0; i < seeds_.size(); ++i) {
    auto chunks = chunk::ChunkFile(seeds_[i], index->Chunking, stop);
    if (!chunks) {
      if (Is(chunks.error(), chunk::ErrCancelled)) return Fail(ErrRequestCancelled);
      continue;  // a seed that cannot be read only holds nothing
    }
    seeds.add(static_cast<uint32_t>(i), *chunks);
  }
  const deltaPlan plan = planDelta(*index, seeds, sink.held());
  if (plan.CopyBytes == 0) {
    outcome_.Why = fmt::format("{}: no local copy holds any of its chunks", f.Path);
    return whole.fill(stop, f, sink);
  }
  outcome_.Used = true;
  outcome_.CopyBytes = plan.CopyBytes;
  outcome_.FetchBytes = plan.FetchBytes;
  outcome_.Requests = plan.Requests;
  if (auto st = sink.begin(); !st) return st;
  sink.reusing(plan.CopyBytes);
  for (const deltaStep& step : plan.Steps) {
    if (stop.stop_requested()) return Fail(ErrRequestCancelled);
    const Status st =
        step.Kind == deltaStep::Kind::Copy ? copy(f, step, sink) : fetchRange(stop, f, step, sink);
    if (!st) return st;
  }
  return {};
}

Status deltaSource::copy(const manifest::File& f, const deltaStep& step, partSink& sink) {
  const fs::path& from = step.Seed == kPartSeed ? part_ : seeds_[step.Seed];
  std::ifstream in(from, std::ios::binary);
  if (in) in.seekg(step.SeedOffset);
  if (!in) {
    return Fail(refused(
        fmt::format("{}: the local copy {} cannot be read", f.Path, Quote(PathToUtf8(from)))));
  }
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(kCopyPiece, step.Length)));
  for (int64_t left = step.Length; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<int64_t>(left, std::ssize(buf)));
    in.read(buf.data(), n);
    if (in.gcount() != n) {
      return Fail(refused(fmt::format("{}: the local copy {} changed while it was read", f.Path,
                                      Quote(PathToUtf8(from)))));
    }
    if (auto st = sink.putCopied({buf.data(), static_cast<size_t>(n)}); !st) return st;
    left -= n;
  }
  return {};
}

Status deltaSource::fetchRange(std::stop_token stop, const manifest::File& f, const deltaStep& step,
                               partSink& sink) {
  const int64_t first = step.Offset, last = step.Offset + step.Length - 1;
  HttpRequest req{manifest_.BlobURL(f), {{"Range", fmt::format("bytes={}-{}", first, last)}}};
  const std::string want = fmt::format("bytes {}-{}/{}", first, last, f.Size);
  auto onHead = [&](const HttpResponseHead& head) -> Status {
    if (head.Status == 206) {
      const auto range = head.Header("Content-Range");
      if (range == want) return {};
      return Fail(refused(fmt::format("{}: the server answered the range {}-{} with {}", f.Path,
                                      first, last, Quote(range.value_or("")))));
    }
    if (head.Status == 200) {
      return Fail(refused(fmt::format("{}: the server ignores ranges", f.Path)));
    }
    return judgeBlobHead(f, head, first);
  };
  int64_t got = 0;
  auto onBody = [&](std::span<const char> piece) -> Status {
    if (static_cast<int64_t>(piece.size()) > step.Length - got) {
      return Fail(refused(
          fmt::format("{}: the server sent more than the range {}-{}", f.Path, first, last)));
    }
    got += static_cast<int64_t>(piece.size());
    return sink.put(piece);
  };
  auto res = http_.Get(req, stop, onHead, onBody);
  if (!res) return Fail(res.error());
  if (got != step.Length) return Fail(endedEarly(f, sink.held()));
  return {};
}

}  // namespace tl::patch
