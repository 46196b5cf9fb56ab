// nginx, the real static host, for tests on Linux: its own configuration, root and logs under a
// folder, on a free loopback port, with TLS from a certificate authority the test makes itself;
// stopped at scope end.
#pragma once

#include <filesystem>
#include <string>

namespace tl::test {

struct NginxOptions {
  // Serve https with cert.pem and key.pem of this folder (MakeTestCertificates); empty: http.
  std::filesystem::path Certificates;
  bool Http2 = false;
  // Logs every request into access.log, one line of these nginx variables each
  // ("$connection $server_protocol $request_uri"); empty: no access log.
  std::string AccessLogFormat;
  // More directives for the server block ("location /slow/ { limit_rate 64k; }").
  std::string ServerLines;
};

class Nginx {
 public:
  explicit Nginx(std::filesystem::path dir, NginxOptions options = {});
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // False when nginx did not start; its error.log in the folder says why.
  bool start();
  std::filesystem::path root() const { return dir_ / "www"; }
  std::filesystem::path accessLog() const { return dir_ / "access.log"; }
  std::filesystem::path errorLog() const { return dir_ / "error.log"; }
  std::string url(const std::string& path) const;

 private:
  int run(const std::string& extra) const;

  std::filesystem::path dir_;
  NginxOptions options_;
  int port_ = 0;
  bool running_ = false;
};

// True when nginx is installed.
bool HaveNginx();

// A certificate authority (ca.pem) and a certificate for 127.0.0.1 and localhost that it signed
// (cert.pem with key.pem), made with the openssl command in dir. False when openssl failed.
bool MakeTestCertificates(const std::filesystem::path& dir);

}  // namespace tl::test
