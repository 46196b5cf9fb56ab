/*
 * Fetches one file of known size, resuming after bytes already on disk when it can. onHead has to
 * run before onBody: it settles whether the server honoured the range and opens the target, and
 * onBody then adds the pieces. Both share held, the count of bytes in the file so far, which is
 * also the result.
 */
#include "base/http_download.hpp"

#include <cerrno>
#include <fstream>

#include "base/fileio.hpp"

namespace tl {

Result<int64_t> DownloadToFile(HttpClient& client, const FileDownload& d, std::stop_token stop) {
  if (d.size <= 0) {
    return Fail(
        Errorf("{} is listed with {} bytes; a download needs a size above zero", d.url, d.size));
  }
  HttpRequest req{
      .url = d.url, .totalTimeout = std::chrono::milliseconds(0), .stallTimeout = d.stallTimeout};
  // With size 1000 and held 400 the request asks for "bytes=400-" and up to 600 more bytes are
  // accepted; a held of 1000 or more starts again from 0.
  int64_t held = d.held > 0 && d.held < d.size ? d.held : 0;
  if (held > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", held));

  std::ofstream out;
  auto onHead = [&](const HttpResponseHead& head) -> Status {
    if (head.status != 200 && head.status != 206) {
      return Fail(Errorf("{} answered {}", d.url, head.statusText));
    }
    if (head.status == 200 && held > 0) {
      held = 0;  // the server ignored the range
      if (d.onRestart) d.onRestart();
    }
    if (head.contentLength > d.size - held) {
      return Fail(Errorf("{} announces {} bytes where {} are listed", d.url, head.contentLength,
                         d.size - held));
    }
    out.open(d.dest, std::ios::binary | (held > 0 ? std::ios::app : std::ios::trunc));
    if (!out) return Fail(SysErrorOf("open", d.dest, errno));
    return {};
  };
  auto onBody = [&](std::span<const char> piece) -> Status {
    const int64_t room = d.size - held;
    const bool tooLong = static_cast<int64_t>(piece.size()) > room;
    const auto n = tooLong ? static_cast<size_t>(room) : piece.size();
    if (n > 0) {
      if (!out.write(piece.data(), static_cast<std::streamsize>(n))) {
        return Fail(SysErrorOf("write", d.dest, errno));
      }
      if (d.onPiece) d.onPiece(piece.first(n));
      held += static_cast<int64_t>(n);
    }
    // Stopping here keeps a hostile or broken server from filling the disk.
    if (tooLong) return Fail(Errorf("{} sent more than the listed {} bytes", d.url, d.size));
    return {};
  };

  auto res = client.Get(req, stop, onHead, onBody);
  if (out.is_open()) {
    // Closing flushes the stream's buffer, so a full disk may show up only here; a failed transfer
    // keeps its own error.
    out.close();
    if (!out && res) return Fail(SysErrorOf("close", d.dest, errno));
  }
  if (!res) return Fail(res.error());
  return held;
}

}  // namespace tl
