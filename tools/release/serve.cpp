// A loopback static file server with range support, for development and the demo.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <httplib.h>

#include <charconv>
#include <fstream>
#include <thread>

#include "base/quote.hpp"
#include "release.hpp"

namespace tl::release {

struct FileServer::Impl {
  httplib::Server srv;
  std::thread thread;
  fs::path root;
  int port = 0;
};

namespace {

// The file under root that a request path names, or empty when it names none: no "." or ".."
// segments, no backslashes, and nothing outside root even through a symbolic link.
fs::path resolve(const fs::path& root, const std::string& urlPath) {
  if (!urlPath.starts_with('/') || urlPath.find('\\') != std::string::npos ||
      urlPath.find('\0') != std::string::npos) {
    return {};
  }
  fs::path rel;
  size_t start = 1;
  while (start <= urlPath.size()) {
    size_t slash = urlPath.find('/', start);
    if (slash == std::string::npos) slash = urlPath.size();
    const std::string seg = urlPath.substr(start, slash - start);
    if (seg.empty() || seg == "." || seg == "..") return {};
    rel /= seg;
    start = slash + 1;
  }
  std::error_code ec;
  const fs::path file = fs::canonical(root / rel, ec);
  if (ec || !fs::is_regular_file(file, ec)) return {};
  const fs::path back = file.lexically_relative(root);
  if (back.empty() || *back.begin() == "..") return {};
  return file;
}

struct ByteRange {
  uint64_t first = 0, last = 0;  // inclusive
};

enum class RangeAnswer { Whole, Part, Unsatisfiable };

// One "bytes=" range of a Range header against a file of size bytes. Several ranges, or a header
// that is not a byte range, get the whole file, which a client must accept.
RangeAnswer parseRange(std::string_view header, uint64_t size, ByteRange& r) {
  if (header.empty() || !header.starts_with("bytes=")) return RangeAnswer::Whole;
  header.remove_prefix(6);
  if (header.find(',') != std::string_view::npos) return RangeAnswer::Whole;
  const size_t dash = header.find('-');
  if (dash == std::string_view::npos) return RangeAnswer::Whole;
  auto number = [](std::string_view s, uint64_t& out) {
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
  };
  const std::string_view a = header.substr(0, dash), b = header.substr(dash + 1);
  uint64_t x = 0, y = 0;
  if (a.empty()) {  // "-n": the last n bytes
    if (!number(b, y)) return RangeAnswer::Whole;
    if (y == 0 || size == 0) return RangeAnswer::Unsatisfiable;
    r = {size - std::min(y, size), size - 1};
    return RangeAnswer::Part;
  }
  if (!number(a, x) || (!b.empty() && (!number(b, y) || y < x))) return RangeAnswer::Whole;
  if (x >= size) return RangeAnswer::Unsatisfiable;
  r = {x, b.empty() ? size - 1 : std::min(y, size - 1)};
  return RangeAnswer::Part;
}

// A blob is named by its content's hash and never changes, so caches keep it for good; the
// manifest and its signature must be asked for again every time, or a CDN keeps players on an
// old release (and, between the two uploads, on a manifest without its signature).
bool contentAddressed(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Cache headers: a blob's ETag is its hash, any other file's its size and time. Answers true when
// the client's copy is current (If-None-Match), which the caller answers with 304.
bool setCacheHeaders(const fs::path& file, uint64_t size, const httplib::Request& req,
                     httplib::Response& res) {
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  const auto when = std::chrono::time_point_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(ec ? fs::file_time_type{} : written));
  const bool blob = contentAddressed(file);
  const std::string etag =
      blob ? fmt::format("\"{}\"", file.filename().string())
           : fmt::format("\"{:x}-{:x}\"", size, when.time_since_epoch().count());
  res.set_header("Cache-Control", blob ? "public, max-age=31536000, immutable" : "no-cache");
  res.set_header("ETag", etag);
  res.set_header("Last-Modified", fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", when));
  const std::string match = req.get_header_value("If-None-Match");
  return !match.empty() && (match == etag || match == "*");
}

void serveFile(const fs::path& root, const httplib::Request& req, httplib::Response& res) {
  // Ranges are answered here: the library's own handling of them mis-sizes ranges that reach
  // past the end of the file.
  const_cast<httplib::Request&>(req).ranges.clear();
  const fs::path file = resolve(root, req.path);
  std::error_code ec;
  const uint64_t size = file.empty() ? 0 : fs::file_size(file, ec);
  if (file.empty() || ec) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  const char* type = file.extension() == ".json" ? "application/json" : "application/octet-stream";
  if (setCacheHeaders(file, size, req, res)) {
    res.status = 304;
    return;
  }
  ByteRange range{0, size == 0 ? 0 : size - 1};
  switch (parseRange(req.get_header_value("Range"), size, range)) {
    case RangeAnswer::Unsatisfiable:
      res.status = 416;
      res.set_header("Content-Range", fmt::format("bytes */{}", size));
      return;
    case RangeAnswer::Part:
      res.status = 206;
      res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
      break;
    case RangeAnswer::Whole:
      res.status = 200;
      break;
  }
  res.set_header("Accept-Ranges", "bytes");
  if (size == 0) {
    res.set_content("", type);
    return;
  }
  const uint64_t start = range.first;
  res.set_content_provider(static_cast<size_t>(range.last - range.first + 1), type,
                           [file, start](size_t offset, size_t length, httplib::DataSink& sink) {
                             std::ifstream in(file, std::ios::binary);
                             in.seekg(static_cast<std::streamoff>(start + offset));
                             std::vector<char> buf(std::min<size_t>(length, 256 * 1024));
                             while (length > 0 && in) {
                               in.read(buf.data(),
                                       static_cast<std::streamsize>(std::min(length, buf.size())));
                               const auto n = static_cast<size_t>(in.gcount());
                               if (n == 0 || !sink.write(buf.data(), n)) return false;
                               length -= n;
                             }
                             return length == 0;
                           });
}

}  // namespace

FileServer::FileServer() : impl_(std::make_unique<Impl>()) {}

FileServer::~FileServer() {
  Stop();
  Wait();
}

Status FileServer::Start(const fs::path& root, int port) {
  std::error_code ec;
  impl_->root = fs::canonical(root, ec);
  if (ec || !fs::is_directory(impl_->root)) {
    return Fail(Errorf("{} is not a folder", Quote(root.string())));
  }
  const fs::path served = impl_->root;
  // Headers and body go out in separate writes; without this each small answer waits for the
  // peer's delayed acknowledgement.
  impl_->srv.set_tcp_nodelay(true);
  impl_->srv.Get(".*", [served](const httplib::Request& req, httplib::Response& res) {
    serveFile(served, req, res);
  });
  if (port == 0) {
    impl_->port = impl_->srv.bind_to_any_port("127.0.0.1");
  } else if (impl_->srv.bind_to_port("127.0.0.1", port)) {
    impl_->port = port;
  } else {
    impl_->port = -1;
  }
  if (impl_->port <= 0) return Fail(Errorf("cannot listen on 127.0.0.1:{}", port));
  impl_->thread = std::thread([this] { impl_->srv.listen_after_bind(); });
  while (!impl_->srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void FileServer::Wait() {
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FileServer::Stop() {
  impl_->srv.stop();
}

int FileServer::port() const {
  return impl_->port;
}

std::string FileServer::url() const {
  return fmt::format("http://127.0.0.1:{}/", impl_->port);
}

}  // namespace tl::release
