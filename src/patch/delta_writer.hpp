// Writes a delta plan's bytes into a part file's sink in file order: the copied steps read from
// the seeds, the fetched ones as their ranges arrive, which may be any time after the copies
// before them. A chunk put together from fine chunks is held back (one chunk, at most 256 KiB)
// until its bytes match the chunk's id, so that a fine chunk listed wrongly or a seed changed
// since it was chunked never reaches the part file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <vector>

#include "manifest/manifest.hpp"
#include "patch/delta_plan.hpp"
#include "patch/part_source.hpp"

namespace tl::patch {

// Used by one thread for one fill.
class deltaWriter {
 public:
  // seeds: the files the plan's Seed numbers name; part: the part file (kPartSeed).
  deltaWriter(const manifest::File& f, const deltaPlan& plan,
              const std::vector<std::filesystem::path>& seeds, std::filesystem::path part,
              partSink& sink);

  // The fetched bytes at offset: every copy before them first. Errors carry deltaRefused when a
  // seed cannot be read or a chunk does not match.
  [[nodiscard]] Status fetched(int64_t offset, std::span<const char> bytes);
  // Every copy up to offset (the end of the file once nothing more is to be fetched).
  [[nodiscard]] Status copyUntil(int64_t offset);

 private:
  Status copy(const deltaStep& step);
  Status emit(std::span<const char> bytes, bool copied);
  Status release();

  const manifest::File& f_;
  const deltaPlan& plan_;
  const std::vector<std::filesystem::path>& seeds_;
  const std::filesystem::path part_;
  partSink& sink_;
  std::vector<std::unique_ptr<std::ifstream>> open_;  // by seed, the part file last
  size_t step_ = 0;
  size_t checked_ = 0;  // the next of plan_.Checked
  int64_t at_ = 0;      // where the next byte goes
  std::vector<char> piece_;
  // Bytes of the chunk being checked, and how they came: runs of copied or fetched bytes.
  std::vector<char> held_;
  std::vector<std::pair<size_t, bool>> runs_;
};

}  // namespace tl::patch
