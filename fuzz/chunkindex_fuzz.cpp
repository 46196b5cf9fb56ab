// A chunk index as any server, or anyone between it and the player, may send it: the reader
// refuses it with a text of its own or accepts one that describes exactly a file of the size it
// was given, with chunks the download may rely on, and that writes back to the same bytes.
#include <cstring>

#include "chunk/index.hpp"
#include "fuzz_check.hpp"

using tl::fuzz::Require;

namespace {

void readAs(std::string_view bytes) {
  const size_t size = bytes.size();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The size the index itself names, so that most inputs get past that check, and one beside it.
  uint64_t named = 0;
  if (size >= 32) std::memcpy(&named, data + 24, sizeof named);  // little-endian machines only
  const auto claimed = static_cast<int64_t>(named & 0x3fffffffffffffffULL);
  for (int64_t fileSize : {claimed, claimed + 1, int64_t{0}}) {
    auto index = tl::chunk::DecodeIndex(bytes, fileSize);
    if (!index) {
      Require(index.error().message().starts_with("chunk index: "),
              "a refusal without its prefix: " + index.error().message());
      continue;
    }
    const tl::chunk::Params& p = index->Chunking;
    Require(index->FileSize == fileSize, "an index of another file's size is accepted");
    int64_t at = 0;
    for (size_t i = 0; i < index->Chunks.size(); ++i) {
      const auto& c = index->Chunks[i];
      Require(c.Offset == at, "chunks that do not follow each other");
      Require(c.Length >= 1 && c.Length <= p.Max, "a chunk outside the sizes");
      Require(i + 1 == index->Chunks.size() || c.Length >= p.Min, "a short chunk before the last");
      at += c.Length;
    }
    Require(at == fileSize, "chunks that do not add up to the file");
    Require(static_cast<int64_t>(size) <= tl::chunk::MaxIndexBytes(fileSize),
            "an index over its bound is accepted");
    Require(tl::chunk::EncodeIndex(*index) == bytes, "an accepted index writes back otherwise");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = tl::fuzz::AsText(data, size);
  readAs(bytes);
  // The same with its checksum made right, so that mutations reach the chunk list behind it.
  if (size >= 16) {
    std::string sealed(bytes);
    const tl::chunk::ChunkId id = tl::chunk::IdOf(std::string_view(sealed).substr(0, size - 16));
    std::memcpy(sealed.data() + size - 16, &id.Lo, 8);
    std::memcpy(sealed.data() + size - 8, &id.Hi, 8);
    readAs(sealed);
  }
  return 0;
}
