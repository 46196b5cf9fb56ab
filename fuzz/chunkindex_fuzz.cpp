// A chunk index as any server, or anyone between it and the player, may send it: the reader
// refuses it with a text of its own or accepts one that describes exactly a file of the size it
// was given, with chunks and fine chunks the download may rely on, and that writes back to the
// same bytes. Its head alone, and the fine chunks of any run of chunks, read the same way.
#include <cstring>

#include "chunk/index.hpp"
#include "fuzz_check.hpp"

using tl::fuzz::Require;

namespace {

void refusedWithPrefix(const tl::Error& e) {
  Require(e.message().starts_with("chunk index: "), "a refusal without its prefix: " + e.message());
}

// Chunks that follow each other within their sizes and add up to the file.
void requireTiled(const tl::chunk::Index& index, int64_t fileSize) {
  const tl::chunk::Params& p = index.Chunking.Coarse;
  int64_t at = 0;
  for (size_t i = 0; i < index.Chunks.size(); ++i) {
    const auto& c = index.Chunks[i];
    Require(c.Offset == at, "chunks that do not follow each other");
    Require(c.Length >= 1 && c.Length <= p.Max, "a chunk outside the sizes");
    Require(i + 1 == index.Chunks.size() || c.Length >= p.Min, "a short chunk before the last");
    Require(c.FineCount >= 1, "a chunk of no fine chunks");
    at += c.Length;
  }
  Require(at == fileSize, "chunks that do not add up to the file");
}

// Fine chunks that tile the chunks first .. last-1.
void requireFineTiled(const tl::chunk::Index& index, size_t first, size_t last,
                      const std::vector<tl::chunk::FineChunk>& fine) {
  size_t k = 0;
  for (size_t i = first; i < last; ++i) {
    const auto& c = index.Chunks[i];
    int64_t at = c.Offset;
    for (uint32_t n = 0; n < c.FineCount; ++n, ++k) {
      Require(k < fine.size(), "fewer fine chunks than the chunks say");
      Require(fine[k].Offset == at, "fine chunks that do not follow each other");
      Require(fine[k].Length >= 1 && fine[k].Length <= index.Chunking.Fine.Max,
              "a fine chunk outside the sizes");
      at += fine[k].Length;
    }
    Require(at == c.Offset + c.Length, "fine chunks that do not add up to their chunk");
  }
  Require(k == fine.size(), "more fine chunks than the chunks say");
}

void readAs(std::string_view bytes) {
  const size_t size = bytes.size();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The size the index itself names, so that most inputs get past that check, and one beside it.
  uint64_t named = 0;
  if (size >= 40) std::memcpy(&named, data + 32, sizeof named);  // little-endian machines only
  const auto claimed = static_cast<int64_t>(named & 0x3fffffffffffffffULL);
  for (int64_t fileSize : {claimed, claimed + 1, int64_t{0}}) {
    auto head = tl::chunk::DecodeIndexHead(bytes, fileSize);
    if (!head) {
      refusedWithPrefix(head.error());
    } else {
      Require(head->FileSize == fileSize, "a head of another file's size is accepted");
      requireTiled(*head, fileSize);
      const int64_t headBytes = tl::chunk::IndexHeadBytes(head->Chunks.size());
      Require(headBytes <= static_cast<int64_t>(size) &&
                  headBytes <= tl::chunk::MaxIndexHeadBytes(fileSize),
              "a head longer than its bytes or its bound is accepted");
      // The fine chunks of the second half of the chunks, from where they lie.
      const size_t first = head->Chunks.size() / 2, last = head->Chunks.size();
      const auto [begin, end] = tl::chunk::FineEntriesOf(*head, first, last);
      if (begin >= 0 && end <= static_cast<int64_t>(size) && begin <= end) {
        auto fine = tl::chunk::DecodeFine(
            *head, first, last,
            bytes.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
        if (fine) {
          requireFineTiled(*head, first, last, *fine);
        } else {
          refusedWithPrefix(fine.error());
        }
      }
    }
    auto index = tl::chunk::DecodeIndex(bytes, fileSize);
    if (!index) {
      refusedWithPrefix(index.error());
      continue;
    }
    Require(head.has_value(), "a whole index is accepted whose head is not");
    Require(index->FileSize == fileSize, "an index of another file's size is accepted");
    requireTiled(*index, fileSize);
    requireFineTiled(*index, 0, index->Chunks.size(), index->Fine);
    Require(static_cast<int64_t>(size) <= tl::chunk::MaxIndexBytes(fileSize),
            "an index over its bound is accepted");
    Require(tl::chunk::EncodeIndex(*index) == bytes, "an accepted index writes back otherwise");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = tl::fuzz::AsText(data, size);
  readAs(bytes);
  // The same with the head's checksum made right, so that mutations reach the chunk list behind
  // it.
  if (size >= tl::chunk::kIndexHeaderBytes) {
    uint64_t count = 0;
    std::memcpy(&count, data + 40, sizeof count);
    const int64_t head =
        count < size ? tl::chunk::IndexHeadBytes(count) : static_cast<int64_t>(size) + 1;
    if (head <= static_cast<int64_t>(size)) {
      std::string sealed(bytes);
      const auto at = static_cast<size_t>(head) - 16;
      const tl::chunk::ChunkId id = tl::chunk::IdOf(std::string_view(sealed).substr(0, at));
      std::memcpy(sealed.data() + at, &id.Lo, 8);
      std::memcpy(sealed.data() + at + 8, &id.Hi, 8);
      readAs(sealed);
    }
  }
  return 0;
}
