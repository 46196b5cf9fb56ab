#include "patch/delta_plan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tl::patch {
namespace {

constexpr int64_t K = 1024;

chunk::ChunkId idOf(char name) {
  const auto id = static_cast<uint64_t>(name);
  return {id, id * 7};
}

// A file of chunks named by characters: one character is one content wherever it stands, a
// letter 64 KiB of it, a digit d d * 16 KiB.
std::vector<chunk::Chunk> chunks(std::string_view names) {
  std::vector<chunk::Chunk> out;
  int64_t at = 0;
  for (char name : names) {
    const int64_t len = name >= '1' && name <= '9' ? (name - '0') * 16 * K : 64 * K;
    out.push_back({at, static_cast<uint32_t>(len), idOf(name)});
    at += len;
  }
  return out;
}

chunk::Index indexOf(std::string_view names) {
  chunk::Index index{chunk::kDefaultParams, 0, chunks(names)};
  for (const auto& c : index.Chunks) index.FileSize += c.Length;
  return index;
}

// "copy 1@128+64" is 64 KiB from seed 1 at 128 KiB; "copy part@..." reads the part file itself;
// "fetch 64+128" is a range of 128 KiB from 64 KiB on. Offsets and lengths in KiB.
std::string describe(const deltaPlan& plan) {
  std::string out;
  int64_t at = -1;
  for (const deltaStep& s : plan.Steps) {
    if (at >= 0 && s.Offset != at) out += "[gap] ";
    at = s.Offset + s.Length;
    if (s.Kind == deltaStep::Kind::Fetch) {
      out += fmt::format("fetch {}+{} ", s.Offset / K, s.Length / K);
    } else {
      out += fmt::format("copy {}@{}+{} ",
                         s.Seed == kPartSeed ? std::string("part") : std::to_string(s.Seed),
                         s.SeedOffset / K, s.Length / K);
    }
  }
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(DeltaPlanTest, RunsAreCopiedOrFetchedAndCloseFetchesJoin) {
  const struct {
    const char* name;
    std::string target;
    std::vector<std::string> seeds;
    int64_t held;
    std::string steps;
  } cases[] = {
      {"unchanged", "ABCDEF", {"ABCDEF"}, 0, "copy 0@0+384"},
      {"no seed", "ABCD", {}, 0, "fetch 0+256"},
      {"a seed with nothing in common", "ABCD", {"WXYZ"}, 0, "fetch 0+256"},
      {"one changed chunk", "ABxDEF", {"ABCDEF"}, 0, "copy 0@0+128 fetch 128+64 copy 0@192+192"},
      {"a gap of one chunk is fetched",
       "AxCyEF",
       {"ABCDEF"},
       0,
       "copy 0@0+64 fetch 64+192 copy 0@256+128"},
      {"a gap of two chunks is kept",
       "AxCDyF",
       {"ABCDEF"},
       0,
       "copy 0@0+64 fetch 64+64 copy 0@128+128 fetch 256+64 copy 0@320+64"},
      {"a gap read from two seeds still joins", "x12y", {"1", "2"}, 0, "fetch 0+176"},
      {"a seed added first is read first", "AB", {"AB", "BA"}, 0, "copy 0@0+128"},
      {"chunks found in the second seed", "AB", {"Q", "AB"}, 0, "copy 1@0+128"},
      {"an insertion", "ABnmCD", {"ABCD"}, 0, "copy 0@0+128 fetch 128+128 copy 0@128+128"},
      {"a deletion", "ABD", {"ABCD"}, 0, "copy 0@0+128 copy 0@192+64"},
      {"a moved block", "CDAB", {"ABCD"}, 0, "copy 0@128+128 copy 0@0+128"},
      // What the plan itself writes may not have reached the disk when it would be read back.
      {"a chunk that repeats one fetched is fetched again", "xyzxyz", {}, 0, "fetch 0+384"},
      {"a chunk that repeats a held one comes from the part file",
       "xyzxyz",
       {},
       192 * K,
       "copy part@0+192"},
      {"held bytes are not planned again", "ABCD", {"ABCD"}, 128 * K, "copy 0@128+128"},
      {"a held length inside a copied chunk", "ABCD", {"ABCD"}, 96 * K, "copy 0@96+160"},
      {"a held length inside a fetched chunk",
       "ABxD",
       {"ABCD"},
       160 * K,
       "fetch 160+32 copy 0@192+64"},
      {"a repeat of a held chunk", "xAx", {"A"}, 64 * K, "copy 0@0+64 copy part@0+64"},
      {"all held", "ABCD", {"ABCD"}, 256 * K, ""},
      {"an empty file", "", {"ABC"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seedMap seeds;
    for (size_t i = 0; i < c.seeds.size(); ++i) {
      const auto list = chunks(c.seeds[i]);
      seeds.add(static_cast<uint32_t>(i), list);
    }
    const chunk::Index target = indexOf(c.target);
    const deltaPlan plan = planDelta(target, seeds, c.held);
    EXPECT_EQ(describe(plan), c.steps);
    // The steps cover exactly what is not held, and the counts add up.
    int64_t copied = 0, fetched = 0, requests = 0, at = c.held;
    for (const deltaStep& s : plan.Steps) {
      EXPECT_EQ(s.Offset, at);
      at += s.Length;
      (s.Kind == deltaStep::Kind::Copy ? copied : fetched) += s.Length;
      requests += s.Kind == deltaStep::Kind::Fetch;
    }
    EXPECT_EQ(at, std::max(target.FileSize, c.held));
    EXPECT_EQ(plan.CopyBytes, copied);
    EXPECT_EQ(plan.FetchBytes, fetched);
    EXPECT_EQ(plan.Requests, requests);
  }
}

TEST(DeltaPlanTest, TheGapThresholdDecidesWhereFetchesJoin) {
  // Fetched x and y with 112 KiB copied between them.
  const chunk::Index target = indexOf("x7y");
  const struct {
    int64_t gap;
    int64_t requests;
  } cases[] = {{0, 2}, {112 * K, 2}, {112 * K + 1, 1}, {1 << 30, 1}};
  seedMap seeds;
  const auto seed = chunks("7");
  seeds.add(0, seed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    const deltaPlan plan = planDelta(target, seeds, 0, c.gap);
    EXPECT_EQ(plan.Requests, c.requests);
    EXPECT_EQ(plan.FetchBytes + plan.CopyBytes, target.FileSize);
  }
}

TEST(DeltaPlanTest, AChunkOfAnotherLengthUnderTheSameIdIsNotCopied) {
  seedMap seeds;
  const chunk::Chunk shorter{0, 10 * K, idOf('A')};
  seeds.add(0, {&shorter, 1});
  EXPECT_EQ(describe(planDelta(indexOf("A"), seeds, 0)), "fetch 0+64");
}

}  // namespace
}  // namespace tl::patch
