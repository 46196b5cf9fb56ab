/*
 * Merges copied and fetched bytes into one gapless stream. Each arriving range first makes the
 * copies due before it run, then both kinds go through the same routine, which passes them to the
 * sink or gathers them for a hash check. One position drives it all and counts bytes taken in, so
 * it runs ahead of the sink while a chunk is gathered.
 */
#include "patch/delta_writer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "patch/range_fetch.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyPiece = 256 << 10;

}  // namespace

// The extra slot in open_ is for the part file, since kPartSeed is UINT32_MAX and cannot index it.
deltaWriter::deltaWriter(const manifest::File& f, const deltaPlan& plan,
                         const std::vector<fs::path>& seeds, fs::path part, partSink& sink)
    : f_(f),
      plan_(plan),
      seeds_(seeds),
      part_(std::move(part)),
      sink_(sink),
      open_(seeds.size() + 1),
      at_(sink.held()) {}

Status deltaWriter::fetched(int64_t offset, std::span<const char> bytes) {
  if (auto st = copyUntil(offset); !st) return st;
  // Also refuses an offset already passed, as when it falls inside a copy step, which is run to
  // its end.
  if (offset != at_) {
    return Fail(refusedDelta(
        fmt::format("{}: bytes from {} arrived where {} were due", f_.Path, offset, at_)));
  }
  return emit(bytes, false);
}

Status deltaWriter::copyUntil(int64_t offset) {
  while (at_ < offset) {
    while (step_ < plan_.Steps.size() &&
           plan_.Steps[step_].Offset + plan_.Steps[step_].Length <= at_) {
      ++step_;
    }
    // A Fetch step here leaves a gap that no copy can fill, so going on would misplace all later
    // bytes.
    if (step_ == plan_.Steps.size() || plan_.Steps[step_].Kind != deltaStep::Kind::Copy) {
      return Fail(refusedDelta(fmt::format(
          "{}: the bytes from {} on were to be fetched and did not come", f_.Path, at_)));
    }
    if (auto st = copy(plan_.Steps[step_]); !st) return st;
  }
  return {};
}

Status deltaWriter::copy(const deltaStep& step) {
  const bool fromPart = step.Seed == kPartSeed;
  const fs::path& from = fromPart ? part_ : seeds_[step.Seed];
  auto& in = open_[fromPart ? seeds_.size() : step.Seed];
  if (!in) in = std::make_unique<std::ifstream>(from, std::ios::binary);
  // Non-zero when the position is already inside the step: at 150 in a step from 100, the first 50
  // bytes are passed over.
  const int64_t skip = at_ - step.Offset;
  in->clear();
  in->seekg(step.SeedOffset + skip);
  // A file that failed to open is caught here too, because clear() drops the flag but the seek
  // fails again.
  if (!*in) {
    return Fail(refusedDelta(
        fmt::format("{}: the local copy {} cannot be read", f_.Path, Quote(PathToUtf8(from)))));
  }
  piece_.resize(static_cast<size_t>(std::min<int64_t>(kCopyPiece, step.Length)));
  for (int64_t left = step.Length - skip; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<int64_t>(left, std::ssize(piece_)));
    in->read(piece_.data(), n);
    if (in->gcount() != n) {
      return Fail(refusedDelta(fmt::format("{}: the local copy {} changed while it was read",
                                           f_.Path, Quote(PathToUtf8(from)))));
    }
    if (auto st = emit({piece_.data(), static_cast<size_t>(n)}, true); !st) return st;
    left -= n;
  }
  return {};
}

// Splits bytes at the borders of checked chunks. With the position at 100 and a checked chunk at
// 300, a 500-byte piece sends 200 bytes straight on and holds the other 300.
Status deltaWriter::emit(std::span<const char> bytes, bool copied) {
  while (!bytes.empty()) {
    const auto& checked = plan_.Checked;
    while (checked_ < checked.size() &&
           checked[checked_].Offset + checked[checked_].Length <= at_) {
      ++checked_;
    }
    const bool inChecked = checked_ < checked.size() && checked[checked_].Offset <= at_;
    if (!inChecked) {
      // Up to the next checked chunk, if these bytes reach it.
      int64_t n = std::ssize(bytes);
      // Stays above zero, as the next checked chunk starts past at_ here, so the loop always
      // advances.
      if (checked_ < checked.size()) n = std::min(n, checked[checked_].Offset - at_);
      const auto piece = bytes.first(static_cast<size_t>(n));
      if (auto st = copied ? sink_.putCopied(piece) : sink_.put(piece); !st) return st;
      at_ += n;
      bytes = bytes.subspan(static_cast<size_t>(n));
      continue;
    }
    const chunk::Chunk& c = checked[checked_];
    const int64_t n = std::min(std::ssize(bytes), c.Offset + c.Length - at_);
    held_.insert(held_.end(), bytes.begin(), bytes.begin() + n);
    // Neighbours of one kind merge: 4096 copied, then 1000 and 500 fetched, become runs of 4096
    // and 1500.
    if (!runs_.empty() && runs_.back().second == copied) {
      runs_.back().first += static_cast<size_t>(n);
    } else {
      runs_.emplace_back(static_cast<size_t>(n), copied);
    }
    at_ += n;
    bytes = bytes.subspan(static_cast<size_t>(n));
    if (at_ == c.Offset + c.Length) {
      if (auto st = release(); !st) return st;
    }
  }
  return {};
}

// Hashes the whole chunk before the first put, then replays the runs so that the sink still learns
// which bytes were copied.
Status deltaWriter::release() {
  const chunk::Chunk& c = plan_.Checked[checked_];
  if (chunk::IdOf(held_) != c.Id) {
    return Fail(refusedDelta(
        fmt::format("{}: the chunk at {} B put together from local copies does not match its index",
                    f_.Path, c.Offset)));
  }
  size_t at = 0;
  for (const auto& [n, copied] : runs_) {
    const std::span<const char> piece(held_.data() + at, n);
    if (auto st = copied ? sink_.putCopied(piece) : sink_.put(piece); !st) return st;
    at += n;
  }
  held_.clear();
  runs_.clear();
  ++checked_;
  return {};
}

}  // namespace tl::patch
