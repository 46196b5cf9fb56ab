// A part file's bytes from local copies of older versions of its file (seeds) and ranges of its
// blob: the head of the blob's chunk index says which chunks the file is made of, the seeds are
// chunked the same way, chunks a seed holds are copied, the fine chunks of those none holds are
// read from the index by range and compared in their turn, and the rest is fetched from the blob,
// many ranges a request where the server allows. Without a usable index, or when no seed holds
// any chunk, the whole blob is fetched as before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "chunk/index.hpp"
#include "patch/delta_plan.hpp"
#include "patch/part_source.hpp"
#include "patch/range_fetch.hpp"

namespace tl::patch {

// What a fill did, for the log and the run's count of bytes fetched.
struct deltaOutcome {
  bool Used = false;  // false: the whole blob was asked for
  std::string Why;    // when not used: the reason, for the log
  int64_t IndexBytes = 0;
  int64_t CopyBytes = 0;
  int64_t FetchBytes = 0;
  int64_t Requests = 0;  // of the index and the blob's ranges
};

// The head of the chunk index beside f's blob, with whatever of its fine part came along, read
// with a range request sized for the head of a file of f's size (and a second one when the head
// is longer), never more than MaxIndexBytes(f.Size). bytes and requests receive what it cost.
struct indexHead {
  chunk::Index Index;
  std::string Bytes;  // the index from its start, the head and perhaps more
};
[[nodiscard]] Result<indexHead> fetchIndexHead(HttpClient& http, std::stop_token stop,
                                               const manifest::Manifest& m, const manifest::File& f,
                                               int64_t& bytes, int64_t& requests);

// The local files that may hold chunks of f: the installed file at its path (an older version,
// or a damaged copy being repaired) and every backup of it.
std::vector<std::filesystem::path> seedsOf(const std::filesystem::path& installDir,
                                           const manifest::File& f);

// One file's delta; used by one lane for one attempt.
class deltaSource final : public partSource {
 public:
  // seeds: in the order they are to be read from; part: the part file being filled, whose held
  // bytes are a seed too.
  deltaSource(const manifest::Manifest& m, HttpClient& http,
              std::vector<std::filesystem::path> seeds, std::filesystem::path part)
      : manifest_(m), http_(http), seeds_(std::move(seeds)), part_(std::move(part)) {}

  [[nodiscard]] Status fill(std::stop_token stop, const manifest::File& f, partSink& sink) override;

  const deltaOutcome& outcome() const { return outcome_; }

 private:
  // The fine chunks of the chunks lacked, read from the index; none where that fails.
  Result<std::vector<chunk::FineChunk>> fineOf(std::stop_token stop, const manifest::File& f,
                                               const indexHead& head,
                                               const std::vector<size_t>& lacked);

  const manifest::Manifest& manifest_;
  HttpClient& http_;
  const std::vector<std::filesystem::path> seeds_;
  const std::filesystem::path part_;
  deltaOutcome outcome_;
};

}  // namespace tl::patch
