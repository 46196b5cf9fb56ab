// One file fetched over HTTP into a file on disk, held to the size a signed list gives it: the
// body is cut at that size, a larger announced length is refused before anything is written, and
// a transfer fails when it stalls (kDownloadStallTimeout) rather than when it is merely long.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "base/error.hpp"
#include "net/http.hpp"

namespace tl {

struct FileDownload {
  std::string Url;
  std::filesystem::path Dest;
  // The listed size; above zero. No byte beyond it is ever written.
  int64_t Size = 0;
  // Bytes dest already holds: asked for with a Range request and appended to on 206; a 200
  // starts the file over (OnRestart). 0 creates or empties dest.
  int64_t Held = 0;
  // Sees every piece in the order it is written to dest (hashing, progress).
  std::function<void(std::span<const char>)> OnPiece;
  std::function<void()> OnRestart;
  // No byte for this long fails the transfer; the client's limit on a whole exchange does not
  // apply. Only tests shorten it.
  std::chrono::milliseconds StallTimeout = kDownloadStallTimeout;
};

// Answers the bytes dest holds at the end: the listed size, or fewer when the body ended early
// (the caller judges that). dest is left as it is on failure, for a later resume or for the
// caller to delete. Errors: the client's transport errors unchanged (ErrRequestCancelled when
// stop ended it), "<url> answered <status>" for a status other than 200 and 206, and refusals of
// a size that is not above zero or a body longer than listed.
[[nodiscard]] Result<int64_t> DownloadToFile(HttpClient& client, const FileDownload& d,
                                             std::stop_token stop);

}  // namespace tl
