// The client against nginx serving TLS on loopback with certificates a test authority made with
// the openssl command line: each certificate fault is named for what it is, a redirect from
// https to http is refused, and HTTP/2 is spoken where the server offers it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "net/http.hpp"
#include "support/loopback_server.hpp"
#include "support/testsupport.hpp"

namespace tl {
namespace {

namespace fs = std::filesystem;
using K = HttpFailure::Kind;

// Asks the shell whether the program can be found, by the exit status of command -v. The name goes
// into the command line unquoted, so it must be a plain word.
bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives 0 when the command succeeds. Output is thrown away, so callers learn only that a step
// failed. Pass a single command, since the redirection would cover just the last of several.
int sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// Finds a port by starting a server and reading the one it got. Nothing reserves the port once the
// probe is gone, so another process may take it first; TlsNginx::start then tries again with new
// ones.
int freePort() {
  test::LoopbackServer probe;
  probe.start();
  return probe.port;
}

// Two authorities (one the client trusts, one it does not) and the server certificates they
// sign, each valid for the given dates and names.
class TestAuthority {
 public:
  explicit TestAuthority(const fs::path& dir) : dir_(dir) { fs::create_directories(dir_); }

  // Sets up the files openssl ca needs for signing, then makes a self-signed certificate and its
  // key. With -nodes the key has no passphrase, so nothing stops to ask for one.
  bool makeAuthority(const std::string& name) {
    const fs::path d = dir_ / name;
    fs::create_directories(d);
    // The database must exist even while it is empty. Each temporary stream closes at the end of
    // its statement, so the files are complete before openssl reads them.
    std::ofstream(d / "index.txt");
    std::ofstream(d / "serial") << "1000\n";
    std::ofstream(d / "ca.cnf") << "[ca]\ndefault_ca = test\n[test]\ndatabase = "
                                << (d / "index.txt").string() << "\nnew_certs_dir = " << d.string()
                                << "\nserial = " << (d / "serial").string()
                                << "\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                                << "[any]\ncommonName = supplied\n";
    return sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" +
              (d / "ca.key").string() + "' -out '" + (d / "ca.pem").string() +
              "' -days 3 -subj '/CN=Tamberlyn " + name +
              "' -addext basicConstraints=critical,CA:TRUE -addext "
              "keyUsage=critical,keyCertSign,cRLSign") == 0;
  }
  fs::path authorityFile(const std::string& name) const { return dir_ / name / "ca.pem"; }

  // A server certificate and key named leaf, signed by authority, valid from..until
  // (YYYYMMDDHHMMSSZ) for the subject alternative names san.
  bool makeLeaf(const std::string& authority, const std::string& leaf, const std::string& from,
                const std::string& until, const std::string& san) {
    const fs::path a = dir_ / authority;
    const fs::path ext = dir_ / (leaf + ".ext");
    // By default openssl ca does not copy alternative names from a request, so they come in
    // through this extension file.
    std::ofstream(ext) << "[leaf]\nbasicConstraints = CA:FALSE\nsubjectAltName = " << san
                       << "\nextendedKeyUsage = serverAuth\n";
    // Makes a key with a signing request, then has the authority sign it; && skips the second step
    // if the first fails. The -startdate and -enddate options can place the validity wholly in the
    // past or the future, and -batch keeps openssl from asking for confirmation.
    return sh("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" +
              key(leaf).string() + "' -out '" + (dir_ / (leaf + ".csr")).string() +
              "' -subj '/CN=" + leaf + "'") == 0 &&
           sh("openssl ca -batch -notext -config '" + (a / "ca.cnf").string() + "' -cert '" +
              (a / "ca.pem").string() + "' -keyfile '" + (a / "ca.key").string() + "' -in '" +
              (dir_ / (leaf + ".csr")).string() + "' -out '" + cert(leaf).string() +
              "' -startdate " + from + " -enddate " + until + " -extfile '" + ext.string() +
              "' -extensions leaf") == 0;
  }
  // TlsNginx writes these same paths into its configuration, so leaf "good" means good.pem and
  // good.key on both sides.
  fs::path cert(const std::string& leaf) const { return dir_ / (leaf + ".pem"); }
  fs::path key(const std::string& leaf) const { return dir_ / (leaf + ".key"); }

 private:
  fs::path dir_;
};

// nginx with one TLS server per certificate (HTTP/2 on), and one plain server; stopped at
// scope end.
class TlsNginx {
 public:
  // Creating www creates its parent as well, so the configuration and the logs have a directory to
  // go to.
  explicit TlsNginx(const fs::path& dir) : dir_(dir) { fs::create_directories(root()); }
  // nginx runs as a daemon and outlives the command that started it, so it has to be told to stop.
  // That reads the configuration again, so the directory must still exist here: the test declares
  // its TempDir before this object.
  ~TlsNginx() {
    if (running_) run("-s stop");
  }
  fs::path root() const { return dir_ / "www"; }
  std::string https(const std::string& leaf, const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(ports_.at(leaf)) + path;
  }
  std::string http(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plain_) + path;
  }
  std::string accessLog() const { return test::ReadText(dir_ / "access.log"); }

  bool start(const TestAuthority& ca, const std::vector<std::string>& leaves) {
    for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
      // Chosen before the TLS servers are written, because their /to-plain redirect takes this
      // port through http().
      plain_ = freePort();
      std::ofstream conf(dir_ / "nginx.conf");
      conf << "daemon on;\nworker_processes 1;\npid " << (dir_ / "nginx.pid").string()
           << ";\nerror_log " << (dir_ / "error.log").string()
           << ";\nevents { worker_connections 64; }\nhttp {\n"
           << "  log_format proto '$request_uri $server_protocol $status';\n"
           << "  access_log " << (dir_ / "access.log").string() << " proto;\n";
      // Keeps nginx's temporary folders under the test's directory instead of its built-in paths,
      // which an ordinary user may be unable to write.
      for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << t << "_temp_path " << (dir_ / "tmp").string() << ";\n";
      }
      conf << "  server {\n    listen 127.0.0.1:" << plain_ << ";\n    root " << root().string()
           << ";\n  }\n";
      for (const auto& leaf : leaves) {
        ports_[leaf] = freePort();
        conf << "  server {\n    listen 127.0.0.1:" << ports_[leaf] << " ssl http2;\n"
             << "    ssl_certificate " << ca.cert(leaf).string() << ";\n"
             << "    ssl_certificate_key " << ca.key(leaf).string() << ";\n"
             << "    root " << root().string() << ";\n"
             << "    location = /to-plain { return 302 " << http("/m.json") << "; }\n"
             << "  }\n";
      }
      conf << "}\n";
      // Flushes the file; nginx could otherwise read a configuration that is cut short.
      conf.close();
      // nginx binds its ports before it goes into the background, so exit status 0 means that they
      // are already listening. A port taken in the meantime gives another status and leads to the
      // next attempt.
      running_ = run("") == 0;
    }
    return running_;
  }

 private:
  // Start and stop share the same configuration, which is how the stop finds the pid file of this
  // instance.
  int run(const std::string& extra) const {
    return sh("nginx -q -p '" + dir_.string() + "' -c '" + (dir_ / "nginx.conf").string() + "' " +
              extra);
  }

  fs::path dir_;
  int plain_ = 0;
  std::map<std::string, int> ports_;
  bool running_ = false;
};

// Formats in UTC, which the closing Z stands for: midnight on 1 January 2020 gives
// 20200101000000Z, the form makeLeaf takes.
std::string stamp(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
  return buf;
}

TEST(TlsTest, CertificateFaultsAreNamedAndHttp2IsSpoken) {
  if (!have("nginx") || !have("openssl")) GTEST_SKIP() << "needs nginx and the openssl command";
  test::TempDir work;
  TestAuthority ca(work / "pki");
  using std::chrono::hours;
  const auto now = std::chrono::system_clock::now();
  const std::string yesterday = stamp(now - hours(24)), tomorrow = stamp(now + hours(48));
  const std::string loopback = "IP:127.0.0.1,DNS:localhost";
  ASSERT_TRUE(ca.makeAuthority("trusted") && ca.makeAuthority("stranger"));
  ASSERT_TRUE(ca.makeLeaf("trusted", "good", yesterday, tomorrow, loopback));
  // This leaf and the next three have one fault each: expired and early differ from good only in
  // their dates, elsewhere only in its names, untrusted only in its signer. The cause to be
  // reported is therefore unambiguous.
  ASSERT_TRUE(ca.makeLeaf("trusted", "expired", "20200101000000Z", "20200201000000Z", loopback));
  ASSERT_TRUE(ca.makeLeaf("trusted", "early", stamp(now + hours(24 * 400)),
                          stamp(now + hours(24 * 800)), loopback));
  ASSERT_TRUE(ca.makeLeaf("trusted", "elsewhere", yesterday, tomorrow, "DNS:cdn.example"));
  ASSERT_TRUE(ca.makeLeaf("stranger", "untrusted", yesterday, tomorrow, loopback));

  TlsNginx web(work / "nginx");
  ASSERT_TRUE(web.start(ca, {"good", "expired", "early", "elsewhere", "untrusted"}))
      << test::ReadText(work / "nginx/error.log");
  // nginx opens the file when a request comes, so it can be written after the start.
  test::WriteText(web.root() / "m.json", "{\"schema_version\": 1}");

  UseTestAuthority(ca.authorityFile("trusted").string());
  HttpClient client;
  auto good = client.GetAll({web.https("good", "/m.json")}, {}, 1000);
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->Head.Status, 200);
  EXPECT_EQ(good->Data, "{\"schema_version\": 1}");
  // nginx logs a request once it has finished it, which can be just after the client has the body.
  EXPECT_TRUE(test::WaitFor([&] {
    return web.accessLog().find("/m.json HTTP/2.0 200") != std::string::npos;
  })) << web.accessLog();

  struct Case {
    const char* leaf;
    const char* path;
    K kind;
    std::string says;  // part of the message
  };
  // The last case uses the valid certificate, so the handshake succeeds and only the step down to
  // http is left to refuse.
  const Case cases[] = {
      {"expired", "/m.json", K::CertExpired, "certificate has expired"},
      {"early", "/m.json", K::CertNotYetValid, "certificate is not yet valid"},
      {"elsewhere", "/m.json", K::CertWrongHost, "target host name"},
      {"untrusted", "/m.json", K::CertUntrusted, "local issuer certificate"},
      {"good", "/to-plain", K::InsecureRedirect,
       "refused a redirect from https to http (\"" + web.http("/m.json") + "\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaf);
    const std::string url = web.https(c.leaf, c.path);
    auto got = client.GetAll({url}, {}, 1000);
    ASSERT_FALSE(got);
    const std::string& text = got.error().message();
    EXPECT_TRUE(text.starts_with("Get \"" + url + "\": ")) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    const auto* f = As<HttpFailure>(got.error());
    // Stops the test here, since f is dereferenced next and is null for an error that holds no
    // HttpFailure.
    ASSERT_NE(f, nullptr) << text;
    EXPECT_EQ(f->Cause, c.kind) << text;
    // A new attempt would meet the same certificate or redirect, so none of these may count as
    // transient.
    EXPECT_FALSE(Transient(got.error())) << text;
  }

  // Without the test authority the system's are trusted, and they never made these.
  UseTestAuthority("");
  // A new client, because the first keeps its handles, and a connection that is already open would
  // not check the certificate again.
  HttpClient plain;
  auto strange = plain.GetAll({web.https("good", "/m.json")}, {}, 1000);
  ASSERT_FALSE(strange);
  EXPECT_EQ(As<HttpFailure>(strange.error())->Cause, K::CertUntrusted) << strange.error().message();
}

}  // namespace
}  // namespace tl
