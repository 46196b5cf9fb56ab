// Reading a small file whole, through the reader that holds each system's refusals.
#include "platform/read_file.hpp"

#include <algorithm>

#include "platform/regular_file_reader.hpp"

namespace tl::platform {

Result<std::string> ReadRegularFile(const std::filesystem::path& path, int64_t maxBytes) {
  auto reader = RegularFileReader::Open(path, maxBytes);
  if (!reader) return Fail(reader.error());
  // One byte more than the size is room for, so that a file that grew after the open is read on
  // until the reader refuses it or it ends.
  std::string out(static_cast<size_t>(reader->Size()) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      out.resize(std::min<size_t>(out.size() * 2, static_cast<size_t>(maxBytes) + 1));
    }
    auto n = reader->Read(std::span<char>(out.data() + have, out.size() - have));
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    have += *n;
  }
  out.resize(have);
  return out;
}

}  // namespace tl::platform
