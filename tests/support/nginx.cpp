/*
 * Runs a private nginx through shell commands. start() creates the folders, borrows a free port
 * from a short-lived LoopbackServer, writes nginx.conf and launches the daemon; url() is useful
 * only after that, since the port is 0 before. The destructor stops the daemon through the same
 * configuration.
 */
#include "support/nginx.hpp"

#include <cstdlib>
#include <fstream>

#include "support/loopback_server.hpp"

namespace tl::test {

namespace fs = std::filesystem;

Nginx::Nginx(fs::path dir, NginxOptions options)
    : dir_(std::move(dir)), options_(std::move(options)) {}

Nginx::~Nginx() {
  // nginx finds the daemon to signal through the pid file named in the configuration, so the
  // folder must still exist here.
  if (running_) run("-s stop");
}

std::string Nginx::url(const std::string& path) const {
  return (options_.Certificates.empty() ? "http" : "https") + std::string("://127.0.0.1:") +
         std::to_string(port_) + path;
}

bool Nginx::start() {
  fs::create_directories(root());
  fs::create_directories(dir_ / "tmp");
  // Another process can take the port between the probe's release and nginx's bind, so each of up
  // to three attempts picks a new port and rewrites the configuration.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
    {
      // A port that was free a moment ago.
      LoopbackServer probe;
      // The probe stops at the end of this block, which frees the port for nginx.
      probe.start();
      port_ = probe.port;
    }
    const std::string tmp = (dir_ / "tmp").string();
    std::ofstream conf(dir_ / "nginx.conf");
    conf << "daemon on;\nworker_processes 1;\npid " << (dir_ / "nginx.pid").string()
         << ";\nerror_log " << errorLog().string() << ";\nevents { worker_connections 64; }\n"
         << "http {\n  client_body_temp_path " << tmp << ";\n  proxy_temp_path " << tmp
         << ";\n  fastcgi_temp_path " << tmp << ";\n  uwsgi_temp_path " << tmp
         << ";\n  scgi_temp_path " << tmp << ";\n";
    if (!options_.AccessLogFormat.empty()) {
      conf << "  log_format tests '" << options_.AccessLogFormat << "';\n  access_log "
           << accessLog().string() << " tests;\n";
    } else {
      // Without this line nginx would fall back to its built-in access log path.
      conf << "  access_log off;\n";
    }
    conf << "  server {\n    listen 127.0.0.1:" << port_;
    if (!options_.Certificates.empty()) {
      conf << " ssl" << (options_.Http2 ? " http2" : "") << ";\n    ssl_certificate "
           << (options_.Certificates / "cert.pem").string() << ";\n    ssl_certificate_key "
           << (options_.Certificates / "key.pem").string();
    }
    conf << ";\n    root " << root().string() << ";\n    " << options_.ServerLines << "\n  }\n}\n";
    // Closing flushes the text, which nginx must be able to read in full on the next line.
    conf.close();
    // With "daemon on" the command returns once the server is in the background, so status 0 means
    // it started.
    running_ = run("") == 0;
  }
  return running_;
}

int Nginx::run(const std::string& extra) const {
  // The single quotes keep a folder name with spaces as one shell argument.
  const std::string cmd = "nginx -q -p '" + dir_.string() + "' -c '" +
                          (dir_ / "nginx.conf").string() + "' " + extra + " 2>/dev/null";
  return std::system(cmd.c_str());
}

bool HaveNginx() {
  return std::system("command -v nginx >/dev/null 2>&1") == 0;
}

bool MakeTestCertificates(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string d = "'" + dir.string() + "'";
  const std::string cmd =
      "cd " + d +
      " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Tamberlyn test CA'"
      " -keyout ca.key -out ca.pem"
      " && openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout key.pem -out cert.csr"
      " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf"
      " && openssl x509 -req -in cert.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
      " -extfile ext.cnf -out cert.pem) >/dev/null 2>&1";
  // This opening bracket pairs with the one that closes cmd, so cd stays in a subshell and the
  // redirection silences the whole chain.
  return std::system(("(" + cmd).c_str()) == 0;
}

}  // namespace tl::test
