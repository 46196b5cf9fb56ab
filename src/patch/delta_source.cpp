// The delta's steps run in file order through the same sink as a whole-file transfer, so the part
// file still grows as a prefix of the new file, is hashed as it is written and resumes like any
// other. Whatever goes wrong before the first byte is written falls back to the whole blob at
// once; what goes wrong later ends the attempt, and the file's next attempt takes the whole blob
// from what is held on, so no run fetches more than the file and its index.
#include "patch/delta_source.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/local_path.hpp"
#include "chunk/chunker.hpp"
#include "net/byteranges.hpp"
#include "patch/delta_writer.hpp"
#include "patch/log.hpp"
#include "patch/state.hpp"
#include "platform/links.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

namespace {

// What a chunk of the default chunking averages on data that does not repeat itself, a little
// less so that the first request for a head mostly brings all of it: a head that is longer costs
// one more request, a shorter one the first few fine entries.
constexpr int64_t kExpectedChunkBytes = 84 << 10;

bool plainFile(const fs::path& p) {
  return platform::EntryKindOf(p).value_or(platform::EntryKind::Missing) ==
         platform::EntryKind::File;
}

std::string indexUrl(const manifest::Manifest& m, const manifest::File& f) {
  return m.BlobURL(f) + std::string(chunk::kIndexSuffix);
}

// Appends to into the bytes from `from` of the index at url, up to last (included): a 206 of
// that range, less when the index ends before, or a 200 of the whole index, bounded by
// MaxIndexBytes.
Status getIndexBytes(HttpClient& http, std::stop_token stop, const std::string& url,
                     const manifest::File& f, int64_t from, int64_t last, std::string& into,
                     int64_t& bytes) {
  const int64_t bound = chunk::MaxIndexBytes(f.Size);
  auto body =
      http.GetAll({.Url = url, .Headers = {{"Range", fmt::format("bytes={}-{}", from, last)}}},
                  stop, bound + 1);
  if (!body) return Fail(body.error());
  bytes += std::ssize(body->Data);
  const std::string what = f.Path + ": its chunk index";
  if (body->Head.Status == 200) {
    if (std::ssize(body->Data) > bound) {
      return Fail(
          Errorf("{}: more than the {} B that a file of {} B can need", what, bound, f.Size));
    }
    into = std::move(body->Data);
    return {};
  }
  if (body->Head.Status != 206) return Fail(statusFailure(what, body->Head));
  const auto range = ParseContentRange(body->Head.Header("Content-Range").value_or(""));
  if (!range || range->Range.First != from || range->Range.Last > last ||
      range->Range.size() != std::ssize(body->Data) || range->Total > bound) {
    return Fail(Errorf("{}: the server answered the range {}-{} with {} B of {}", what, from, last,
                       body->Data.size(), body->Head.Header("Content-Range").value_or("no range")));
  }
  into += body->Data;
  return {};
}

}  // namespace

Result<indexHead> fetchIndexHead(HttpClient& http, std::stop_token stop,
                                 const manifest::Manifest& m, const manifest::File& f,
                                 int64_t& bytes, int64_t& requests) {
  const std::string url = indexUrl(m, f);
  const int64_t guess = std::min(chunk::MaxIndexHeadBytes(f.Size),
                                 chunk::IndexHeadBytes(f.Size / kExpectedChunkBytes + 8));
  indexHead out;
  ++requests;
  if (auto st = getIndexBytes(http, stop, url, f, 0, guess - 1, out.Bytes, bytes); !st) {
    return Fail(st.error());
  }
  if (std::ssize(out.Bytes) >= static_cast<int64_t>(chunk::kIndexHeaderBytes)) {
    auto head = chunk::IndexHeadBytesOf(out.Bytes, f.Size);
    if (!head) return Fail(Wrapf(head.error(), "{}: {}", f.Path, head.error()));
    if (*head > std::ssize(out.Bytes)) {
      ++requests;
      if (auto st =
              getIndexBytes(http, stop, url, f, std::ssize(out.Bytes), *head - 1, out.Bytes, bytes);
          !st) {
        return Fail(st.error());
      }
    }
  }
  auto index = chunk::DecodeIndexHead(out.Bytes, f.Size);
  if (!index) return Fail(Wrapf(index.error(), "{}: {}", f.Path, index.error()));
  out.Index = std::move(*index);
  return out;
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

Result<std::vector<chunk::FineChunk>> deltaSource::fineOf(std::stop_token stop,
                                                          const manifest::File& f,
                                                          const indexHead& head,
                                                          const std::vector<size_t>& lacked) {
  // Runs of lacked chunks, whose fine entries lie together in the index.
  struct run {
    size_t first, last;
    ByteRange entries;
    std::string bytes;
  };
  std::vector<run> runs;
  for (size_t i = 0; i < lacked.size();) {
    size_t j = i + 1;
    while (j < lacked.size() && lacked[j] == lacked[j - 1] + 1) ++j;
    const auto [begin, end] = chunk::FineEntriesOf(head.Index, lacked[i], lacked[j - 1] + 1);
    runs.push_back({lacked[i], lacked[j - 1] + 1, {begin, end - 1}, {}});
    i = j;
  }
  std::vector<ByteRange> ask;
  std::vector<size_t> askedFor;  // the run of each range asked for
  for (size_t i = 0; i < runs.size(); ++i) {
    run& r = runs[i];
    // What came with the head is not asked for again.
    if (r.entries.Last < std::ssize(head.Bytes)) {
      r.bytes = head.Bytes.substr(static_cast<size_t>(r.entries.First),
                                  static_cast<size_t>(r.entries.size()));
    } else {
      ask.push_back(r.entries);
      askedFor.push_back(i);
    }
  }
  if (!ask.empty()) {
    const int64_t total = chunk::IndexHeadBytes(head.Index.Chunks.size()) +
                          static_cast<int64_t>(head.Index.FineCount * chunk::kIndexFineEntryBytes);
    rangeFetcher ranges(http_, indexUrl(manifest_, f), total, f.Path + ": its chunk index");
    size_t k = 0;
    auto st = ranges.fetch(stop, ask, [&](int64_t offset, std::span<const char> bytes) -> Status {
      while (ask[k].Last < offset) ++k;
      runs[askedFor[k]].bytes.append(bytes.data(), bytes.size());
      outcome_.IndexBytes += std::ssize(bytes);
      return {};
    });
    outcome_.Requests += ranges.requests();
    if (!st) return Fail(st.error());
  }
  std::vector<chunk::FineChunk> out;
  for (const run& r : runs) {
    auto fine = chunk::DecodeFine(head.Index, r.first, r.last, r.bytes);
    if (!fine) return Fail(Wrapf(fine.error(), "{}: {}", f.Path, fine.error()));
    out.insert(out.end(), fine->begin(), fine->end());
  }
  return out;
}

Status deltaSource::fill(std::stop_token stop, const manifest::File& f, partSink& sink) {
  blobSource whole(manifest_, http_);
  auto cancelled = [&](const Error& e) {
    return stop.stop_requested() || Is(e, ErrRequestCancelled) || Is(e, chunk::ErrCancelled);
  };
  auto head = fetchIndexHead(http_, stop, manifest_, f, outcome_.IndexBytes, outcome_.Requests);
  if (!head) {
    if (cancelled(head.error())) return Fail(ErrRequestCancelled);
    outcome_.Why = head.error().message();
    return whole.fill(stop, f, sink);
  }
  const chunk::Index& index = head->Index;
  // Chunked on this lane while the other lanes go on transferring.
  seedMap seeds(index);
  for (size_t i = 0; i < seeds_.size(); ++i) {
    const auto seed = static_cast<uint32_t>(i);
    auto st = chunk::ChunkFile(
        seeds_[i], index.Chunking,
        [&](const chunk::Chunk& c, std::span<const chunk::FineChunk> fine) {
          seeds.add(seed, c, fine);
        },
        stop);
    // A seed that cannot be read only holds nothing.
    if (!st && cancelled(st.error())) return Fail(ErrRequestCancelled);
  }
  seeds.seal();
  const int64_t held = sink.held();
  std::vector<chunk::FineChunk> fine;
  if (const auto lacked = lackedChunks(index, seeds, held);
      !lacked.empty() && seeds.fineSize() > 0) {
    auto got = fineOf(stop, f, *head, lacked);
    if (got) {
      fine = std::move(*got);
    } else if (cancelled(got.error())) {
      return Fail(ErrRequestCancelled);
    } else {
      patchLog().Printf("download: {}; fetching the chunks it lacks whole", got.error());
    }
  }
  const deltaPlan plan = planDelta(index, seeds, held, fine);
  if (plan.CopyBytes == 0) {
    outcome_.Why = fmt::format("{}: no local copy holds any of its chunks", f.Path);
    return whole.fill(stop, f, sink);
  }
  outcome_.Used = true;
  outcome_.CopyBytes = plan.CopyBytes;
  outcome_.FetchBytes = plan.FetchBytes;
  if (auto st = sink.begin(); !st) return st;
  sink.reusing(plan.CopyBytes);
  std::vector<ByteRange> ranges;
  for (const deltaStep& s : plan.Steps) {
    if (s.Kind == deltaStep::Kind::Fetch) ranges.push_back({s.Offset, s.Offset + s.Length - 1});
  }
  deltaWriter writer(f, plan, seeds_, part_, sink);
  rangeFetcher blob(http_, manifest_.BlobURL(f), f.Size, f.Path);
  const Status st = blob.fetch(stop, ranges, [&](int64_t offset, std::span<const char> bytes) {
    return writer.fetched(offset, bytes);
  });
  outcome_.Requests += blob.requests();
  if (!st) return st;
  if (stop.stop_requested()) return Fail(ErrRequestCancelled);
  return writer.copyUntil(f.Size);
}

}  // namespace tl::patch
