// The command line of tamberlyn-release: one subcommand per step of publishing a release.
#include <fmt/format.h>

#include <iostream>

#include "manifest/keys.hpp"
#include "options.hpp"
#include "release.hpp"

namespace tl::release {

namespace {

constexpr std::string_view kUsage =
    "usage: tamberlyn-release <command> [options]\n"
    "\n"
    "commands:\n"
    "  keygen  make an Ed25519 key pair for signing releases\n"
    "  build   build a publish folder (blobs and manifest) from a game folder\n"
    "  sign    sign a manifest, writing MANIFEST.sig\n"
    "  check   fetch a published release as a launcher would and check every blob\n"
    "  serve   serve a folder on 127.0.0.1 with range support\n"
    "\n"
    "Run tamberlyn-release <command> -h for the options of a command.\n";

int fail(const Error& err) {
  std::cerr << "tamberlyn-release: " << err.message() << "\n";
  return 1;
}

int usageError(const Options& opts, std::string_view message) {
  std::cerr << message << "\n" << opts.Usage();
  return 2;
}

// LANG=FILE pairs into a map.
bool splitPairs(const std::vector<std::string>& pairs, std::map<std::string, fs::path>& out,
                std::string& bad) {
  for (const std::string& p : pairs) {
    const size_t eq = p.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == p.size()) {
      bad = p;
      return false;
    }
    out[p.substr(0, eq)] = p.substr(eq + 1);
  }
  return true;
}

int keygen(const std::vector<std::string>& args) {
  std::string out, name(kDefaultKeyName);
  Options opts("tamberlyn-release keygen --out DIR [--name NAME]");
  opts.Value("out", &out, "folder for NAME.key (private, owner-only) and NAME.pub");
  opts.Value("name", &name, "file name of the key pair without extension (default release)");
  std::vector<std::string> rest;
  if (int code = ParseOrExit(opts, args, rest); code >= 0) return code;
  if (out.empty() || !rest.empty()) return usageError(opts, "keygen needs --out and nothing else");
  auto pair = Keygen(out, name);
  if (!pair) return fail(pair.error());
  std::cout << "private key: " << pair->privateKey.string() << " (keep it secret)\n"
            << "public key:  " << pair->publicKey.string() << "\n"
            << pair->publicHex << "\n";
  return 0;
}

int build(const std::vector<std::string>& args) {
  BuildOptions b;
  std::string from, out, launcherFile;
  std::vector<std::string> notes, announcementText;
  Options opts("tamberlyn-release build --from GAME_DIR --version V --blob-base URL --out DIR");
  opts.Value("from", &from, "the game folder to publish");
  opts.Value("version", &b.version, "release version");
  opts.Value("blob-base", &b.blobBase, "http(s) address under which DIR/blobs will be served");
  opts.Value("out", &out, "publish folder: receives blobs/ and manifest.json");
  opts.Value("channel", &b.channel, "release channel name");
  opts.Value("released-at", &b.releasedAt, "release time (default: now, UTC)");
  opts.Int("proto-ver", &b.protoVer, "the release's protocol version");
  opts.Int("min-proto-ver", &b.minProtoVer, "lowest protocol version an installed game may have");
  opts.Value("server", &b.server, "game server address host:port");
  opts.Flag("guest-allowed", &b.guestAllowed, "guests may play");
  opts.List("notes", &notes, "LANG=FILE: release notes in one language (repeatable)");
  opts.Value("next-manifest-url", &b.nextManifestURL, "where future manifest look-ups go");
  opts.Value("announcement-id", &b.announcementID, "announcement id (writes an announcement)");
  opts.Value("announcement-severity", &b.announcementSeverity, "announcement severity, e.g. down");
  opts.List("announcement-text", &announcementText, "LANG=FILE: announcement text (repeatable)");
  opts.Flag("announcement-blocking", &b.announcementBlocking, "hold players in maintenance");
  opts.Value("launcher-file", &launcherFile, "launcher executable to offer");
  opts.Value("launcher-version", &b.launcherVersion, "version of that launcher");
  opts.Value("launcher-url", &b.launcherURL, "its address (default: its blob address)");
  opts.Value("build-commit", &b.buildCommit, "build fact: source commit");
  opts.Value("template-sha256", &b.templateSHA256, "build fact: export template hash");
  opts.Value("godot", &b.godot, "build fact: engine version");
  std::vector<std::string> rest;
  if (int code = ParseOrExit(opts, args, rest); code >= 0) return code;
  if (from.empty() || out.empty() || !rest.empty()) {
    return usageError(opts, "build needs --from and --out");
  }
  std::string bad;
  if (!splitPairs(notes, b.notes, bad) || !splitPairs(announcementText, b.announcementText, bad)) {
    return usageError(opts, fmt::format("{} is not LANG=FILE", bad));
  }
  b.gameDir = from;
  b.outDir = out;
  b.launcherFile = launcherFile;
  auto result = BuildRelease(b, [](size_t done, size_t all) {
    if (done == all || done % 100 == 0) std::cerr << fmt::format("\rhashed {}/{} files", done, all);
    if (done == all) std::cerr << "\n";
  });
  if (!result) return fail(result.error());
  const auto& m = result->manifest;
  std::cout << fmt::format("wrote {}: version {}, {} files, {} B, {} blobs\n",
                           result->manifestPath.string(), m.Version, m.Install.Files.size(),
                           m.Install.TotalSize, result->blobsWritten);
  return 0;
}

int sign(const std::vector<std::string>& args) {
  std::string key;
  Options opts("tamberlyn-release sign --key PRIVATE_KEY_FILE MANIFEST");
  opts.Value("key", &key, "the private key file made by keygen");
  std::vector<std::string> rest;
  if (int code = ParseOrExit(opts, args, rest); code >= 0) return code;
  if (key.empty() || rest.size() != 1) return usageError(opts, "sign needs --key and MANIFEST");
  auto sig = SignManifest(key, rest[0]);
  if (!sig) return fail(sig.error());
  std::cout << "wrote " << sig->string() << "\n";
  return 0;
}

int check(const std::vector<std::string>& args) {
  std::string url, keys(manifest::TrustedKeysText());
  Options opts("tamberlyn-release check --manifest-url URL [--keys HEX,HEX]");
  opts.Value("manifest-url", &url, "the published manifest's address");
  opts.Value("keys", &keys, "trusted public keys, comma-separated hex (default: this build's)");
  std::vector<std::string> rest;
  if (int code = ParseOrExit(opts, args, rest); code >= 0) return code;
  if (url.empty() || !rest.empty()) return usageError(opts, "check needs --manifest-url");
  auto result = CheckRelease(url, keys, [](const std::string& line) { std::cout << line << "\n"; });
  if (!result) {
    // The launcher's own log line for a refused manifest.
    std::cout << "manifest: " << result.error().message() << "\n";
    return 1;
  }
  if (!result->failures.empty()) {
    std::cout << fmt::format("check: {} of {} contents failed\n", result->failures.size(),
                             result->blobsChecked);
    return 1;
  }
  std::cout << fmt::format("check: all {} contents good, {} B\n", result->blobsChecked,
                           result->bytesChecked);
  return 0;
}

int serve(const std::vector<std::string>& args) {
  std::string dir;
  int64_t port = 0;
  Options opts("tamberlyn-release serve [--dir] DIR [--port N]");
  opts.Value("dir", &dir, "the folder to serve");
  opts.Int("port", &port, "port on 127.0.0.1 (default: a free one)");
  std::vector<std::string> rest;
  if (int code = ParseOrExit(opts, args, rest); code >= 0) return code;
  if (dir.empty() && rest.size() == 1) {
    dir = rest[0];
    rest.clear();
  }
  if (dir.empty() || !rest.empty() || port < 0 || port > 65535) {
    return usageError(opts, "serve needs one folder and a port from 0 to 65535");
  }
  FileServer server;
  if (auto st = server.Start(dir, static_cast<int>(port)); !st) return fail(st.error());
  std::cout << "serving " << dir << " at " << server.url() << std::endl;
  server.Wait();
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string& cmd = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (cmd == "-h" || cmd == "-help" || cmd == "--help" || cmd == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (cmd == "keygen") return keygen(rest);
  if (cmd == "build") return build(rest);
  if (cmd == "sign") return sign(rest);
  if (cmd == "check") return check(rest);
  if (cmd == "serve") return serve(rest);
  std::cerr << "unknown command " << cmd << "\n" << kUsage;
  return 2;
}

}  // namespace tl::release
