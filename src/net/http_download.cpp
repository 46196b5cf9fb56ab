#include "net/http_download.hpp"

#include <optional>

#include "net/http_failure.hpp"
#include "platform/file.hpp"

namespace tl {

Result<int64_t> DownloadToFile(HttpClient& client, const FileDownload& d, std::stop_token stop) {
  if (d.Size <= 0) {
    return Fail(
        Errorf("{} is listed with {} bytes; a download needs a size above zero", d.Url, d.Size));
  }
  HttpRequest req{
      .Url = d.Url, .TotalTimeout = std::chrono::milliseconds(0), .StallTimeout = d.StallTimeout};
  int64_t held = d.Held > 0 && d.Held < d.Size ? d.Held : 0;
  if (held > 0) req.Headers.emplace_back("Range", fmt::format("bytes={}-", held));

  // A link planted at the part file's name is replaced, never written through.
  std::optional<platform::File> out;
  auto onHead = [&](const HttpResponseHead& head) -> Status {
    // With the status and a busy server's Retry-After, for whoever tries again.
    if (head.Status != 200 && head.Status != 206) return Fail(StatusError(d.Url, head));
    if (head.Status == 200 && held > 0) {
      held = 0;  // the server ignored the range
      if (d.OnRestart) d.OnRestart();
    }
    if (head.ContentLength > d.Size - held) {
      return Fail(Errorf("{} announces {} bytes where {} are listed", d.Url, head.ContentLength,
                         d.Size - held));
    }
    auto opened = platform::File::OpenWrite(d.Dest, /*truncate=*/held == 0);
    if (!opened) return Fail(opened.error());
    out = std::move(*opened);
    return {};
  };
  auto onBody = [&](std::span<const char> piece) -> Status {
    const int64_t room = d.Size - held;
    const bool tooLong = static_cast<int64_t>(piece.size()) > room;
    const auto n = tooLong ? static_cast<size_t>(room) : piece.size();
    if (n > 0) {
      if (auto wrote = out->WriteAll(std::string_view(piece.data(), n)); !wrote)
        return Fail(wrote.error());
      if (d.OnPiece) d.OnPiece(piece.first(n));
      held += static_cast<int64_t>(n);
    }
    // Stopping here keeps a hostile or broken server from filling the disk.
    if (tooLong) return Fail(Errorf("{} sent more than the listed {} bytes", d.Url, d.Size));
    return {};
  };

  auto res = client.Get(req, stop, onHead, onBody);
  out.reset();
  if (!res) return Fail(res.error());
  return held;
}

}  // namespace tl
