// One file's way into its part file: every attempt at it with the pauses between them, resuming
// what the part file holds, hashing while it writes, and the final check against the manifest.
// Small files received whole in memory are checked and written here too.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/crypto.hpp"
#include "base/error.hpp"
#include "patch/download_schedule.hpp"
#include "patch/part_writer.hpp"
#include "platform/file.hpp"

namespace tl::patch {

// Fetches one file at a time for one lane; fetchers of a run share its settings, tracker and
// feed. One without a client (http null) only keeps what the small files' transfers received.
class fetcher {
 public:
  fetcher(const runShared& in, HttpClient* http)
      : in_(in), http_(http), tmpDir_(TmpPath(in.run.InstallDir)) {}

  // Every attempt at one file, with pauses between them.
  // partAtStart false: the download folder held nothing of this name when the run began, so the
  // first attempt has nothing to resume or clear away.
  // failedOnce: a first attempt already made elsewhere (the small files' transfers); this fetch
  // goes on from it.
  [[nodiscard]] Status fetch(std::stop_token stop, const Item& item, size_t index, bool partAtStart,
                             const std::optional<failedAttempt>& failedOnce);

  // A small file received whole in memory: checked against its hash, then written to its part
  // file and handed to the run's batch to make durable. A mismatch writes nothing.
  [[nodiscard]] Status keepWhole(const Item& item, std::string_view bytes);
  // What a failed transfer of a small file received, kept in its part file for the next attempt
  // to resume from.
  [[nodiscard]] Status keepPartial(const Item& item, std::string_view bytes) const;

  // The download folder's path is made once per lane rather than once per file.
  std::filesystem::path partOf(const Sha256Digest& sha256) const { return partIn(tmpDir_, sha256); }

 private:
  class incoming;

  // What the part file held when an attempt began and once it was over, kept or not.
  struct heldBytes {
    int64_t before = 0;
    int64_t after = 0;
  };
  // tryDelta: build the part file from local copies of the file where the blob has a chunk
  // index; usedDelta then tells whether it did.
  [[nodiscard]] Status fetchOnce(std::stop_token stop, const Item& item, size_t index, int attempt,
                                 bool lookFirst, bool tryDelta, heldBytes& bytes, bool& usedDelta);
  // length: what this attempt wrote through its own handle, when it wrote the whole file; none
  // to look at the part file.
  [[nodiscard]] Status finishPart(const Item& item, const Sha256Digest& digest,
                                  std::optional<int64_t> length) const;
  // Writes bytes to the item's part file from byte 0 through out, left open. A part file that
  // could not be written whole is removed, nothing half-written passing for bytes held, unless
  // the disk filled: then it holds what fitted.
  [[nodiscard]] Status writePart(const Item& item, std::string_view bytes, partWriter& out) const;

  const runShared& in_;
  HttpClient* const http_;
  const std::filesystem::path tmpDir_;
  // keepWhole's: one hashing context for every small file rather than one set up for each.
  Sha256 wholeDigest_;
};

// The length of a part file that is a plain file; none for anything else (a planted link is not
// ours to read or count).
std::optional<int64_t> partLength(const std::filesystem::path& part);

// How many bytes of a piece fit after the held ones; fewer than all makes the transfer fail
// with sentTooMuch.
size_t fitting(const manifest::File& f, int64_t held, size_t piece);

}  // namespace tl::patch
