// The command line of tamberlyn-release: one subcommand per step of publishing a release.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <iostream>

#include "base/flags.hpp"
#include "manifest/keys.hpp"
#include "release.hpp"

namespace tl::release {

namespace {

// Turns a command line into one call of the release library, and the outcome into text and an exit
// code. Run picks a handler by the first word and passes it the rest. A handler binds its options
// to local variables that already hold their defaults, lets parseCommand fill them, tests what the
// options need together, and then makes its call. Results go to standard output, warnings and
// progress to standard error. The handlers return 0 for success, 1 when the operation failed and 2
// when the arguments do not fit.
constexpr std::string_view kUsage =
    "usage: tamberlyn-release <command> [options]\n"
    "\n"
    "commands:\n"
    "  keygen  make an Ed25519 key pair for signing releases\n"
    "  build   build a publish folder (blobs and manifest) from a game folder\n"
    "  sign    sign a manifest, writing MANIFEST.sig\n"
    "  check   fetch a published release as a launcher would and check every blob\n"
    "  upload  upload a signed publish folder with rclone, blobs first, then check it\n"
    "  serve   serve a folder on 127.0.0.1 with range support\n"
    "\n"
    "Run tamberlyn-release <command> -h for the options of a command.\n";

// For operations that were started and failed. Code 1 lets a script tell this from wrong
// arguments, which give 2.
int fail(const Error& err) {
  std::cerr << "tamberlyn-release: " << err.message() << "\n";
  return 1;
}

// Prints the command's own option list after the message, so flags must already have its options
// declared.
int usageError(const FlagSet& flags, std::string_view message) {
  std::cerr << message << "\n" << flags.Usage();
  return 2;
}

// Parses options and positional arguments in any order ("serve DIR --port N"): the shared parser
// stops at the first positional argument, so parsing resumes after it. Everything after "--" is
// positional. Returns the exit code after help or a usage error, or -1 to go on.
int parseCommand(FlagSet& flags, std::vector<std::string> args,
                 std::vector<std::string>& positional) {
  std::vector<std::string> tail;
  // Cut off before the loop: parsing resumes after each positional argument, so a word such as
  // "-x" behind the "--" would otherwise be read as an option.
  if (auto dd = std::find(args.begin(), args.end(), "--"); dd != args.end()) {
    tail.assign(dd + 1, args.end());
    args.erase(dd, args.end());
  }
  // Each round moves one positional argument out, so the loop ends. With DIR --port 8080 the first
  // round stops at DIR and stores it, the second reads the port and leaves nothing over.
  for (;;) {
    const ParseOutcome outcome = flags.Parse(args);
    if (!outcome.ok()) return Report(outcome);
    if (flags.Args().empty()) break;
    positional.push_back(flags.Args().front());
    args.assign(flags.Args().begin() + 1, flags.Args().end());
  }
  // Appended last, so the positional arguments keep the order in which they were typed.
  positional.insert(positional.end(), tail.begin(), tail.end());
  return -1;
}

// "LANG=FILE,LANG=FILE" into a map; false when a piece is not LANG=FILE.
bool splitPairs(std::string_view list, std::map<std::string, fs::path>& out) {
  // An empty list gives true and leaves out untouched, so an option that was not given passes. So
  // does one trailing comma, while a leading or doubled comma makes an empty piece, which is
  // refused.
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view piece = list.substr(0, comma);
    const size_t eq = piece.find('=');
    // Refuses a piece without "=", with no language or with no file. Pairs stored before the bad
    // piece stay in out.
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == piece.size()) return false;
    // Cut at the first "=", so "de=a=b.txt" maps de to "a=b.txt". A language given twice keeps its
    // last file.
    out[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return true;
}

// Prints where both halves were written and then the public key's hex alone on the last line, the
// form that --keys of check and upload takes. The private half is shown by path, not by content.
int keygen(const std::vector<std::string>& args) {
  std::string out, name(kDefaultKeyName);
  FlagSet opts("tamberlyn-release keygen");
  opts.SetUsageHeader("Usage: tamberlyn-release keygen --out DIR [--name NAME]");
  opts.String("out", &out, "folder for NAME.key (private, owner-only) and NAME.pub");
  opts.String("name", &name, "file name of the key pair without extension");
  std::vector<std::string> rest;
  if (int code = parseCommand(opts, args, rest); code >= 0) return code;
  if (out.empty() || !rest.empty()) return usageError(opts, "keygen needs --out and nothing else");
  auto pair = Keygen(out, name);
  if (!pair) return fail(pair.error());
  std::cout << "private key: " << pair->privateKey.string() << " (keep it secret)\n"
            << "public key:  " << pair->publicKey.string() << "\n"
            << pair->publicHex << "\n";
  return 0;
}

// Most options write straight into BuildOptions, so one that is not given keeps the default
// declared there, such as 0 for the protocol version, which means the one in version.json.
int build(const std::vector<std::string>& args) {
  BuildOptions b;
  // Paths and pair lists are taken as plain strings first, then converted into their fields of b
  // once parsing has succeeded.
  std::string from, out, launcherFile, notes, announcementText;
  FlagSet opts("tamberlyn-release build");
  opts.SetUsageHeader(
      "Usage: tamberlyn-release build --from GAME_DIR --version V --blob-base URL --out DIR "
      "[options]");
  opts.String("from", &from, "the game folder to publish");
  opts.String("version", &b.version, "release version");
  opts.String("blob-base", &b.blobBase, "http(s) address under which DIR/blobs will be served");
  opts.String("out", &out, "publish folder: receives blobs/ and manifest.json");
  opts.String("channel", &b.channel, "release channel name");
  opts.String("released-at", &b.releasedAt,
              "release time, RFC 3339 (default: now, UTC); launchers refuse an older release "
              "than the one installed");
  opts.Int("proto-ver", &b.protoVer, "the release's protocol version");
  opts.Int("min-proto-ver", &b.minProtoVer, "lowest protocol version an installed game may have");
  opts.String("server", &b.server, "game server address host:port");
  opts.Bool("guest-allowed", &b.guestAllowed, "guests may play");
  opts.String("notes", &notes, "LANG=FILE[,LANG=FILE...]: release notes by language");
  opts.String("next-manifest-url", &b.nextManifestURL, "where future manifest look-ups go");
  opts.String("announcement-id", &b.announcementID, "announcement id (writes an announcement)");
  opts.String("announcement-severity", &b.announcementSeverity, "announcement severity, e.g. down");
  opts.String("announcement-text", &announcementText,
              "LANG=FILE[,LANG=FILE...]: announcement text by language");
  opts.Bool("announcement-blocking", &b.announcementBlocking, "hold players in maintenance");
  opts.String("launcher-file", &launcherFile, "launcher executable to offer");
  opts.String("launcher-version", &b.launcherVersion, "version of that launcher");
  opts.String("launcher-url", &b.launcherURL, "its address (default: its blob address)");
  opts.String("build-commit", &b.buildCommit, "build fact: source commit");
  opts.String("template-sha256", &b.templateSHA256, "build fact: export template hash");
  opts.String("godot", &b.godot, "build fact: engine version");
  bool json = false;
  opts.Bool("json", &json, "print the summary as JSON on standard output");
  opts.Bool("dry-run", &b.dryRun, "compute the release and its summary without writing anything");
  std::vector<std::string> rest;
  if (int code = parseCommand(opts, args, rest); code >= 0) return code;
  // Version and blob base are not tested here; they go to BuildRelease as given, even when empty.
  if (from.empty() || out.empty() || !rest.empty()) {
    return usageError(opts, "build needs --from and --out");
  }
  if (!splitPairs(notes, b.notes) || !splitPairs(announcementText, b.announcementText)) {
    return usageError(opts, "--notes and --announcement-text take LANG=FILE pairs");
  }
  b.gameDir = from;
  b.outDir = out;
  b.launcherFile = launcherFile;
  // Rewrites one line on standard error at every multiple of 100 and at the end: for 250 files at
  // 100, 200 and 250. The last call ends the line, so warnings start on a fresh one.
  auto result = BuildRelease(b, [](size_t done, size_t all) {
    if (done == all || done % 100 == 0) std::cerr << fmt::format("\rhashed {}/{} files", done, all);
    if (done == all) std::cerr << "\n";
  });
  if (!result) return fail(result.error());
  // Kept off standard output, so that with --json a pipeline can parse what this command prints
  // there.
  for (const std::string& w : result->warnings) std::cerr << "warning: " << w << "\n";
  std::cout << (json ? SummaryJson(*result) : SummaryText(*result));
  return 0;
}

int sign(const std::vector<std::string>& args) {
  std::string key;
  SignOptions so;
  FlagSet opts("tamberlyn-release sign");
  opts.SetUsageHeader("Usage: tamberlyn-release sign --key PRIVATE_KEY_FILE MANIFEST");
  opts.String("key", &key, "the private key file made by keygen");
  opts.Bool("allow-readable-key", &so.allowReadableKey,
            "sign with a key file other users can read (the development keys)");
  std::vector<std::string> rest;
  if (int code = parseCommand(opts, args, rest); code >= 0) return code;
  if (key.empty() || rest.size() != 1) return usageError(opts, "sign needs --key and MANIFEST");
  // With --allow-readable-key just the test for other readers is skipped; ReadPrivateKey still
  // refuses public keys and mismatched pairs.
  auto sig = SignManifest(key, rest[0], so);
  if (!sig) return fail(sig.error());
  // These come from ManifestSizeFits: the manifest has reached 80 % of the launcher's size limit,
  // yet the signature has been written.
  for (const std::string& w : sig->warnings) std::cerr << "warning: " << w << "\n";
  std::cout << "wrote " << sig->sigPath.string() << "\n";
  return 0;
}

int check(const std::vector<std::string>& args) {
  std::string url, keys(manifest::TrustedKeysText());
  FlagSet opts("tamberlyn-release check");
  opts.SetUsageHeader("Usage: tamberlyn-release check --manifest-url URL [--keys HEX,HEX]");
  opts.String("manifest-url", &url, "the published manifest's address");
  opts.String("keys", &keys, "trusted public keys, comma-separated hex (default: this build's)");
  int64_t parallel = 4;
  bool quiet = false;
  opts.Int("parallel", &parallel, "contents fetched at once, 1 to 16 (default 4)");
  opts.Bool("quiet", &quiet, "no progress on standard error");
  std::vector<std::string> rest;
  if (int code = parseCommand(opts, args, rest); code >= 0) return code;
  if (url.empty() || !rest.empty()) return usageError(opts, "check needs --manifest-url");
  CheckOptions co;
  // Out-of-range values are adjusted, not refused: 0 becomes 1 and 64 becomes 16. Clamping comes
  // before the cast, since a value too large for int could otherwise turn into an unrelated small
  // one.
  co.parallel = static_cast<int>(std::clamp<int64_t>(parallel, 1, 16));
  // True while a progress line stands unfinished on standard error. Atomic because the progress
  // callback sets it from worker threads.
  std::atomic<bool> progressShown{false};
  if (!quiet) {
    co.progress = [&](const CheckProgress& p) {
      progressShown = true;
      // A negative value means there is no estimate yet, so nothing is shown. Adding 0.5 before
      // the cast rounds to the nearest second: 12.6 gives 13.
      const std::string left =
          p.SecondsLeft < 0 ? ""
                            : fmt::format(", {}s left", static_cast<int64_t>(p.SecondsLeft + 0.5));
      // The trailing spaces wipe what a longer line left behind, as when "10s left" shrinks to "9s
      // left".
      std::cerr << fmt::format("\rchecked {} of {} B, {} of {} contents{}   ", p.DoneBytes,
                               p.TotalBytes, p.DoneContents, p.TotalContents, left)
                << std::flush;
    };
  }
  auto result = CheckRelease(
      url, keys,
      [&](const std::string& line) {
        // Ends an open progress line first, so the result does not land behind it on a terminal.
        if (progressShown) std::cerr << "\n";
        progressShown = false;
        std::cout << line << "\n";
      },
      co);
  if (progressShown) std::cerr << "\n";
  // What the host reported is printed even when contents failed, ahead of the verdict.
  if (result) {
    for (const std::string& line : result->server) std::cout << "server: " << line << "\n";
    for (const std::string& w : result->serverWarnings) std::cerr << "warning: " << w << "\n";
  }
  // An error here means the manifest itself was refused. Bad contents arrive as failures in a good
  // result, and both cases return 1.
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
  std::cout << fmt::format("check: all {} contents good, {} B, {} chunk indexes match\n",
                           result->blobsChecked, result->bytesChecked, result->indexesChecked);
  return 0;
}

int upload(const std::vector<std::string>& args) {
  UploadOptions u;
  // Set before parsing, so this build's keys hold unless --keys is given.
  u.trustedKeys = manifest::TrustedKeysText();
  std::string dir, config;
  FlagSet opts("tamberlyn-release upload");
  opts.SetUsageHeader(
      "Usage: tamberlyn-release upload --to REMOTE:PATH [--check-url URL] [options] PUBLISH_DIR");
  opts.String("to", &u.to,
              "where the publish folder goes: a remote of the rclone config and a path");
  opts.String("check-url", &u.checkURL,
              "the uploaded manifest's public address (default: beside the blob base's blobs/)");
  opts.Bool("no-check", &u.skipCheck, "do not check the uploaded copy");
  opts.String("keys", &u.trustedKeys,
              "trusted public keys, comma-separated hex (default: this build's)");
  // Without this option the field stays at -1 and nothing is pruned; 0 already turns pruning on.
  opts.Int("prune-older-than", &u.pruneOlderThanDays,
           "DAYS: delete blobs older than this that none of the last releases names");
  opts.Int("keep-releases", &u.keepReleases, "releases whose blobs pruning keeps (default 3)");
  opts.String("rclone", &u.rclone, "the rclone program (default: found in PATH)");
  opts.String("rclone-config", &config, "rclone's config file (default: rclone's own)");
  std::vector<std::string> rest;
  if (int code = parseCommand(opts, args, rest); code >= 0) return code;
  if (rest.size() == 1) dir = rest[0];
  if (dir.empty() || u.to.empty() || rest.size() != 1) {
    return usageError(opts, "upload needs --to and one publish folder");
  }
  // Tested even when no pruning was asked for, so 0 is refused in either case.
  if (u.keepReleases < 1) return usageError(opts, "--keep-releases must be at least 1");
  u.dir = dir;
  u.rcloneConfig = config;
  auto result = Upload(u, [](const std::string& line) { std::cout << line << "\n"; });
  if (!result) return fail(result.error());
  // The added words depend on checked, so an upload that skipped the check does not claim one.
  std::cout << fmt::format("upload: done{}\n",
                           result->checked ? ", the uploaded copy checks out" : "");
  return 0;
}

int serve(const std::vector<std::string>& args) {
  std::string dir;
  // Held in 64 bits so that the range test below sees the number as typed, before it is narrowed
  // to int.
  int64_t port = 0;
  FlagSet opts("tamberlyn-release serve");
  opts.SetUsageHeader("Usage: tamberlyn-release serve [--dir] DIR [--port N]");
  opts.String("dir", &dir, "the folder to serve");
  opts.Int("port", &port, "port on 127.0.0.1 (default: a free one)");
  std::vector<std::string> rest;
  if (int code = parseCommand(opts, args, rest); code >= 0) return code;
  // The folder may come from --dir or as the one positional argument. Clearing rest marks it as
  // used; with both given, rest stays filled and the test below refuses the command.
  if (dir.empty() && rest.size() == 1) {
    dir = rest[0];
    rest.clear();
  }
  if (dir.empty() || !rest.empty() || port < 0 || port > 65535) {
    return usageError(opts, "serve needs one folder and a port from 0 to 65535");
  }
  FileServer server;
  if (auto st = server.Start(dir, static_cast<int>(port)); !st) return fail(st.error());
  // Flushed at once because Wait blocks next: a script reading through a pipe needs the address
  // now, above all when port 0 let the system choose.
  std::cout << "serving " << dir << " at " << server.url() << std::endl;
  // The server lives in this function and stops in its destructor, so returning without waiting
  // would end it immediately.
  server.Wait();
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  // No command counts as misuse: usage on standard error and code 2. Asking for help prints the
  // same text on standard output with code 0.
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string& cmd = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Looked for in the first word alone; a later -h reaches the parser of the chosen command, which
  // knows its options.
  if (cmd == "-h" || cmd == "-help" || cmd == "--help" || cmd == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (cmd == "keygen") return keygen(rest);
  if (cmd == "build") return build(rest);
  if (cmd == "sign") return sign(rest);
  if (cmd == "check") return check(rest);
  if (cmd == "upload") return upload(rest);
  if (cmd == "serve") return serve(rest);
  std::cerr << "unknown command " << cmd << "\n" << kUsage;
  return 2;
}

}  // namespace tl::release
