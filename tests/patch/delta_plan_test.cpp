/*
 * Checks how planDelta turns a target's chunk list, a set of seeds and a held length into copy and
 * fetch steps. Short strings stand for files, one character a chunk, and describe turns the
 * resulting plan back into a string, so that a case is a row of text to compare. The first table
 * works on whole chunks alone, with a seedMap filled from lists. The second gives the map the
 * target, adds the seed chunk by chunk with its fine chunks, seals it, and only then asks for the
 * lacked chunks and the plan.
 */
#include "patch/delta_plan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tl::patch {
namespace {

constexpr int64_t K = 1024;

// Both halves of the id follow from the character alone, so equal characters match across target
// and seeds without any bytes being hashed.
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
    // '2' gives 2 * 16 = 32 KiB. In "x12y" the chunks therefore start at 0, 64, 80 and 112 KiB,
    // which is where that case's last fetch begins.
    const int64_t len = name >= '1' && name <= '9' ? (name - '0') * 16 * K : 64 * K;
    out.push_back({at, static_cast<uint32_t>(len), idOf(name)});
    at += len;
  }
  return out;
}

chunk::Index indexOf(std::string_view names) {
  chunk::Index index{chunk::kDefaultChunking, 0, chunks(names), {}, 0};
  // FileSize starts at 0 and is summed from the chunks, so it agrees with the end of the last one;
  // an empty name string leaves a file of 0 bytes.
  for (const auto& c : index.Chunks) index.FileSize += c.Length;
  return index;
}

// "copy 1@128+64" is 64 KiB from seed 1 at 128 KiB; "copy part@..." reads the part file itself;
// "fetch 64+128" is a range of 128 KiB from 64 KiB on. Offsets and lengths in KiB.
std::string describe(const deltaPlan& plan) {
  std::string out;
  // A plan starts at the held length rather than at 0, so the first step has no predecessor to be
  // compared with; -1 marks that.
  int64_t at = -1;
  for (const deltaStep& s : plan.Steps) {
    // An overlap is marked too, since any offset other than the previous step's end counts. No
    // expected string contains the mark, so either one fails the case.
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
  // Drops the space after the last step. The check matters for a plan without steps, as pop_back
  // on an empty string is undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

// Neighbouring chunks share a copy step only if they also follow one another in the same seed. For
// "ABD" against "ABCD", D lands at 128 KiB but is read from 192, so it stays a step of its own. A
// held length may fall inside a chunk: with 96 KiB held of "ABCD", the copy starts 32 KiB into B,
// at 96 in both files, and runs on for 160.
TEST(DeltaPlanTest, RunsAreCopiedOrFetched) {
  const struct {
    const char* name;
    std::string target;
    std::vector<std::string> seeds;
    // Bytes at the front of the part file that are already there; the plan has to start exactly
    // here.
    int64_t held;
    std::string steps;
  } cases[] = {
      {"unchanged", "ABCDEF", {"ABCDEF"}, 0, "copy 0@0+384"},
      {"no seed", "ABCD", {}, 0, "fetch 0+256"},
      {"a seed with nothing in common", "ABCD", {"WXYZ"}, 0, "fetch 0+256"},
      {"one changed chunk", "ABxDEF", {"ABCDEF"}, 0, "copy 0@0+128 fetch 128+64 copy 0@192+192"},
      // Joining fetches across what is copied between them is the range fetcher's to decide.
      {"fetches apart by one copied chunk",
       "AxCyEF",
       {"ABCDEF"},
       0,
       "copy 0@0+64 fetch 64+64 copy 0@128+64 fetch 192+64 copy 0@256+128"},
      {"fetches apart by two copied chunks",
       "AxCDyF",
       {"ABCDEF"},
       0,
       "copy 0@0+64 fetch 64+64 copy 0@128+128 fetch 256+64 copy 0@320+64"},
      {"a gap read from two seeds",
       "x12y",
       {"1", "2"},
       0,
       "fetch 0+64 copy 0@0+16 copy 1@0+32 fetch 112+64"},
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
      // The position in the list becomes the seed number that "copy 1@..." shows.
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
      // The comparison adds 1 for a fetch and 0 for a copy, so Ranges has to equal the number of
      // fetch steps.
      requests += s.Kind == deltaStep::Kind::Fetch;
    }
    EXPECT_EQ(at, std::max(target.FileSize, c.held));
    EXPECT_EQ(plan.CopyBytes, copied);
    EXPECT_EQ(plan.FetchBytes, fetched);
    EXPECT_EQ(plan.Ranges, requests);
    // No fine chunks were handed in, so no chunk is pieced together from them and none is listed
    // for checking.
    EXPECT_TRUE(plan.Checked.empty());
  }
}

// The seed's A is 10 KiB and the target's is 64 KiB under one id. A match on the id alone would
// plan a copy of 64 KiB from a chunk that has only 10.
TEST(DeltaPlanTest, AChunkOfAnotherLengthUnderTheSameIdIsNotCopied) {
  seedMap seeds;
  const chunk::Chunk shorter{0, 10 * K, idOf('A')};
  seeds.add(0, {&shorter, 1});
  EXPECT_EQ(describe(planDelta(indexOf("A"), seeds, 0)), "fetch 0+64");
}

// A chunk with fine chunks named by characters, each an equal part of it.
struct finePart {
  char name;
  std::string fine;
};

// The fine chunks go to the separate list and index.Fine stays empty, so a test can decide which
// of them planDelta gets. The list must come in empty, because its final size becomes FineCount.
chunk::Index fineIndexOf(const std::vector<finePart>& parts, std::vector<chunk::FineChunk>& fine) {
  chunk::Index index{chunk::kDefaultChunking, 0, {}, {}, 0};
  for (const auto& [name, names] : parts) {
    const int64_t len = 64 * K;
    index.Chunks.push_back({index.FileSize, static_cast<uint32_t>(len), idOf(name),
                            static_cast<uint32_t>(std::max<size_t>(names.size(), 1))});
    // Four characters give 16 KiB each, two give 32. Use a count that divides 64 KiB evenly, or
    // the fine chunks end short of their chunk. A character should also stand for one length
    // throughout a case, as its id does not include the length.
    const int64_t each = names.empty() ? len : len / std::ssize(names);
    for (size_t i = 0; i < names.size(); ++i) {
      fine.push_back({index.FileSize + static_cast<int64_t>(i) * each, static_cast<uint32_t>(each),
                      static_cast<uint64_t>(names[i])});
    }
    index.FileSize += len;
  }
  index.FineCount = fine.size();
  return index;
}

// In the first case X is "pqrs" at 64 KiB and the seed has "pqts" there. p and q join the copy of
// A into 0+96, r is fetched at 96+16, and s joins B into 112+80. X is then the one entry in
// Checked, being put together from pieces. In the last case the held length ends inside X, so X is
// not reported as lacked and its rest is fetched whole, although the seed has some of its pieces.
TEST(DeltaPlanTest, TheChunksNoSeedHoldsAreMadeOfTheFineChunksSeedsHold) {
  const struct {
    const char* name;
    std::vector<finePart> target;
    std::vector<finePart> seed;
    bool giveFine;  // the fine chunks of the lacked chunks are at hand
    int64_t held;
    // Positions in the target's chunk list, not offsets.
    std::vector<size_t> lacked;
    std::string steps;
    size_t checked;
  } cases[] = {
      {"an edit inside a chunk costs the fine chunk it changed",
       {{'A', "abcd"}, {'X', "pqrs"}, {'B', "efgh"}},
       {{'A', "abcd"}, {'Y', "pqts"}, {'B', "efgh"}},
       true,
       0,
       {1},
       "copy 0@0+96 fetch 96+16 copy 0@112+80",
       1},
      {"without its fine chunks a lacked chunk is fetched whole",
       {{'A', "abcd"}, {'X', "pqrs"}, {'B', "efgh"}},
       {{'A', "abcd"}, {'Y', "pqts"}, {'B', "efgh"}},
       false,
       0,
       {1},
       "copy 0@0+64 fetch 64+64 copy 0@128+64",
       0},
      {"fine chunks from two lacked chunks of the seed",
       {{'X', "pq"}},
       {{'Y', "pr"}, {'Z', "sq"}},
       true,
       0,
       {0},
       "copy 0@0+32 copy 0@96+32",
       1},
      {"a lacked chunk none of whose fine chunks a seed holds is fetched without a check",
       {{'A', "abcd"}, {'X', "pq"}},
       {{'A', "abcd"}, {'Y', "rs"}},
       true,
       0,
       {1},
       "copy 0@0+64 fetch 64+64",
       0},
      // The seed's A lies beside no chunk the target lacks, so its fine chunks are not kept.
      {"fine chunks far from any change in the seed are not looked at",
       {{'A', "abcd"}, {'B', "efgh"}, {'C', "ijkl"}, {'X', "apqr"}},
       {{'A', "abcd"}, {'B', "efgh"}, {'C', "ijkl"}, {'D', "stuv"}},
       true,
       0,
       {3},
       "copy 0@0+192 fetch 192+64",
       0},
      {"the chunk beside a lacked one keeps its fine chunks",
       {{'A', "abcd"}, {'B', "efgh"}, {'C', "ijkl"}, {'X', "ipqr"}},
       {{'A', "abcd"}, {'B', "efgh"}, {'C', "ijkl"}, {'D', "stuv"}},
       true,
       0,
       {3},
       "copy 0@0+192 copy 0@128+16 fetch 208+48",
       1},
      {"a held length inside a lacked chunk",
       {{'A', "abcd"}, {'X', "pqrs"}},
       {{'A', "abcd"}, {'Y', "pqts"}},
       true,
       80 * K,
       {},
       "fetch 80+48",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<chunk::FineChunk> targetFine, seedFine;
    const chunk::Index target = fineIndexOf(c.target, targetFine);
    const chunk::Index seedIndex = fineIndexOf(c.seed, seedFine);
    seedMap seeds(target);
    size_t next = 0;
    for (const chunk::Chunk& ch : seedIndex.Chunks) {
      // The seed's fine chunks lie in one flat list in file order; each chunk takes its next
      // FineCount entries, so next must advance for every chunk, matched or not.
      seeds.add(0, ch, std::span(seedFine).subspan(next, ch.FineCount));
      next += ch.FineCount;
    }
    seeds.seal();
    EXPECT_EQ(lackedChunks(target, seeds, c.held), c.lacked);
    // Stays empty when giveFine is false, which is how a case plans without the fine chunks.
    std::vector<chunk::FineChunk> fine;
    if (c.giveFine) {
      for (const chunk::FineChunk& f : targetFine) {
        for (size_t i : c.lacked) {
          const chunk::Chunk& ch = target.Chunks[i];
          // The end is exclusive: a fine chunk starting where this chunk ends belongs to the next
          // one. With fine chunks in the outer loop, the kept ones stay in file order.
          if (f.Offset >= ch.Offset && f.Offset < ch.Offset + ch.Length) fine.push_back(f);
        }
      }
    }
    const deltaPlan plan = planDelta(target, seeds, c.held, fine);
    EXPECT_EQ(describe(plan), c.steps);
    EXPECT_EQ(plan.Checked.size(), c.checked);
    EXPECT_EQ(plan.CopyBytes + plan.FetchBytes, target.FileSize - c.held);
  }
}

}  // namespace
}  // namespace tl::patch
