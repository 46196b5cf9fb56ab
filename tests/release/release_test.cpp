/*
 * Drives the release functions in one process through build, sign and check, mostly against real
 * files in a temporary folder. A typical test fills a game folder, lets BuildRelease write blobs
 * and a manifest, has SignManifest put a signature beside the manifest, then serves the folder
 * over HTTP so that CheckRelease can fetch it back and judge it. Order matters: a server that
 * hands out the release is started before the build, because the blob addresses written into the
 * manifest come from its URL. The refusal tests are tables of cases that reset their folders or
 * signature on each turn, so that a leftover cannot pass for the result of the current case.
 */
#include "release.hpp"

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "base/crypto.hpp"
#include "base/timestamp.hpp"
#include "chunk/index.hpp"
#include "manifest/fetch.hpp"
#include "net/http.hpp"
#include "support/loopback_server.hpp"
#include "support/noise.hpp"
#include "support/testsupport.hpp"

namespace tl::release {
namespace {

using tl::test::ReadText;
using tl::test::TempDir;
using tl::test::WriteText;

// A game folder of a few hundred files, with an empty file and two files of equal content.
void makeGame(const fs::path& root) {
  // The number in the text makes all 300 contents distinct, and the run of z gives them different
  // sizes. File 10 becomes data/part3/file010.bin with ten z. The largest is file 299: 20
  // characters of text and 299 z, 319 bytes.
  for (int i = 0; i < 300; ++i) {
    WriteText(root / fmt::format("data/part{}/file{:03}.bin", i % 7, i),
              fmt::format("content of file {} {}", i, std::string(static_cast<size_t>(i), 'z')));
  }
  // An empty file adds a content but no bytes, which is why progress is checked in contents as
  // well as in bytes.
  WriteText(root / "empty.cfg", "");
  // These two share one blob, so the folder holds 304 files but only 303 distinct contents. The
  // counts in the tests rest on this.
  WriteText(root / "copy/a.txt", "same bytes");
  WriteText(root / "copy/b.txt", "same bytes");
  WriteText(root / "Tamberlyn.exe", "MZ pretend game");
}

// Gives each test its own temporary folder. The member order matters: game and publish are
// initialised from dir, and the server, declared last, is destroyed before the folder it serves.
// Neither game nor publish exists on disk until a test or a build makes it.
class ReleaseTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path game = dir / "game";
  fs::path publish = dir / "publish";
  FileServer server;

  // The least a build needs, for a test to add to. The blob base is read from the server at the
  // time of the call, and it ends in blobs/ because the build puts blobs in that folder below
  // publish, which is the root the server hands out.
  BuildOptions options() {
    BuildOptions b;
    b.gameDir = game;
    b.outDir = publish;
    b.version = "2.0.0";
    b.blobBase = server.url() + "blobs/";
    return b;
  }
};

// Walks the whole path once with every optional input given, then damages the published folder to
// see that the check notices.
TEST_F(ReleaseTest, KeygenBuildSignServeCheckRoundTrip) {
  makeGame(game);
  WriteText(dir / "notes-th.txt", "บันทึก");
  WriteText(dir / "launcher.exe", "a newer launcher");
  // The server is started on this folder before any build has had a chance to create it.
  fs::create_directories(publish);
  ASSERT_TRUE(server.Start(publish));

  auto pair = Keygen(dir / "keys");
  ASSERT_TRUE(pair) << pair.error().message();
  EXPECT_EQ(pair->publicHex.size(), 64u);
  // The file ends with a line break that publicHex does not have. A 32-byte key is 64 hex digits,
  // so the file is 65 bytes.
  EXPECT_EQ(ReadText(pair->publicKey), pair->publicHex + "\n");
#ifndef _WIN32
  // Compared for equality, not just for the owner's bits being present: one extra bit for group or
  // others fails the test.
  EXPECT_EQ(fs::status(pair->privateKey).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_FALSE(Keygen(dir / "keys")) << "a key pair is never replaced";

  BuildOptions b = options();
  // Thai is the only language given, so that the Note("en") lookup below has to fall back to it.
  b.notes = {{"th", dir / "notes-th.txt"}};
  b.server = "play.example.com:7777";
  b.launcherFile = dir / "launcher.exe";
  b.launcherVersion = "0.2.0";
  size_t lastDone = 0;
  auto built = BuildRelease(b, [&](size_t done, size_t) { lastDone = done; });
  ASSERT_TRUE(built) << built.error().message();
  const manifest::Manifest& m = built->manifest;
  // 300 numbered files, the empty one, the two copies and the executable. The blob count below
  // reaches 304 by another sum: the two copies share one blob, and the launcher adds one.
  EXPECT_EQ(m.Install.Files.size(), 304u);
  EXPECT_EQ(lastDone, 304u);
  EXPECT_EQ(built->blobs, 304);  // 303 distinct game contents and the launcher
  // Manifest order is plain byte order of the paths, so upper case comes before lower case. The
  // failures expected further down come in this same order.
  EXPECT_TRUE(std::is_sorted(m.Install.Files.begin(), m.Install.Files.end(),
                             [](auto& x, auto& y) { return x.Path < y.Path; }));
  EXPECT_EQ(m.Note("en"), "บันทึก");
  EXPECT_EQ(m.Server.Port, 7777);
  // The launcher is stored as a blob like any game file. BlobURL is given an empty path and size 0
  // here, so the address has to come from the digest and the blob base alone.
  EXPECT_EQ(m.Launcher.URL, m.BlobURL({"", 0, Sha256Digest::FromHex(m.Launcher.SHA256).value()}));

  auto sigPath = SignManifest(pair->privateKey, built->manifestPath);
  ASSERT_TRUE(sigPath) << sigPath.error().message();

  // The launcher's own steps accept it: over HTTP, and from the files as written.
  HttpClient client(manifest::ClientOptions());
  auto fetched = manifest::FetchManifest(client, server.url() + "manifest.json", dir / "tool",
                                         pair->publicHex);
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(fetched->Install.TotalSize, m.Install.TotalSize);
  // Verification takes the manifest's bytes as read from disk, not a manifest written out again
  // from its fields, since the signature covers exactly those bytes.
  auto verified = manifest::Verify(ReadText(built->manifestPath), ReadText(sigPath->sigPath),
                                   manifest::ParseKeysHex(pair->publicHex).value());
  ASSERT_TRUE(verified) << verified.error().message();

  std::vector<std::string> lines;
  std::vector<CheckProgress> seen;
  CheckOptions co;
  // Both callbacks append to plain vectors without a lock, so the test relies on CheckRelease
  // making these calls one at a time.
  co.progress = [&](const CheckProgress& p) { seen.push_back(p); };
  auto checked = CheckRelease(
      server.url() + "manifest.json", pair->publicHex,
      [&](const std::string& l) { lines.push_back(l); }, co);
  ASSERT_TRUE(checked) << checked.error().message();
  // The streamed part of a gtest assertion is evaluated only when the assertion fails, so front()
  // is not called on an empty list.
  EXPECT_TRUE(checked->failures.empty()) << checked->failures.front();
  // The 303 distinct game contents and the launcher.
  EXPECT_EQ(checked->blobsChecked, 304);
  // Progress ends at everything, counted in bytes and contents.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().DoneBytes, checked->bytesChecked);
  EXPECT_EQ(seen.back().TotalBytes, checked->bytesChecked);
  EXPECT_EQ(seen.back().DoneContents, 304);
  EXPECT_EQ(seen.back().TotalContents, 304);
  EXPECT_GE(seen.back().SecondsLeft, 0);
  // Steps of equal DoneBytes pass, as they must when the empty content finishes. Only a step
  // backwards fails.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                             [](auto& a, auto& b) { return a.DoneBytes < b.DoneBytes; }));
  // The tool's own server answers as a CDN should.
  const std::vector<std::string> wantServer = {
      "Range: supported (206, Content-Range bytes 0-0/" +
          std::to_string(std::max_element(m.Install.Files.begin(), m.Install.Files.end(),
                                          [](auto& a, auto& b) { return a.Size < b.Size; })
                             ->Size) +
          ")",
      "Content-Length: on 303 of 303 blob answers",
      "compression: none on blobs",
      "blob Cache-Control: public, max-age=31536000, immutable",
      "manifest Cache-Control: no-cache",
  };
  // The Range line names the largest file, so it ends in 0-0/319. The Content-Length line counts
  // 303 answers although 304 contents were checked: the launcher's blob is not among them.
  EXPECT_EQ(checked->server, wantServer);
  EXPECT_TRUE(checked->serverWarnings.empty()) << checked->serverWarnings.front();
  EXPECT_EQ(lines.front(),
            fmt::format("manifest: version 2.0.0, 304 files, {} B", m.Install.TotalSize));

  // Damage two contents: the check names each as the launcher would.
  const manifest::File& victim = m.Install.Files[10];
  // In sorted order entries 10 and 20 are data/part0/file049.bin and data/part0/file119.bin.
  // Neither is one of the two equal copies, so each damaged blob spoils exactly one file and two
  // failures are expected.
  const manifest::File& gone = m.Install.Files[20];
  const std::string victimSha = victim.SHA256.Hex(), goneSha = gone.SHA256.Hex();
  // A blob lies in a folder named after the first two digits of its hash, under the full hash as
  // its name.
  const fs::path victimBlob = publish / "blobs" / victimSha.substr(0, 2) / victimSha;
  const std::string original = ReadText(victimBlob);
  std::string flipped = original;
  // One flipped bit leaves the size as it was, so only the hash can show the damage.
  flipped[0] ^= 1;
  WriteText(victimBlob, flipped);
  fs::remove(publish / "blobs" / goneSha.substr(0, 2) / goneSha);
  checked = CheckRelease(server.url() + "manifest.json", pair->publicHex, {});
  // Bad contents do not make the call itself fail. They are listed in failures, while an error is
  // returned when the manifest cannot be accepted, as with the untrusted key below.
  ASSERT_TRUE(checked);
  ASSERT_EQ(checked->failures.size(), 2u);
  EXPECT_EQ(checked->failures[0], fmt::format("sync: {}: sha256 {}, expected {}", victim.Path,
                                              Sha256Hex(flipped), victim.SHA256));
  EXPECT_EQ(checked->failures[1], "sync: " + gone.Path + ": server answered 404 Not Found");

  // The name "other" gives a second pair that signed nothing here. The two damaged blobs are still
  // in place, yet the result is the signature error and not a list of failures.
  auto untrusted =
      CheckRelease(server.url() + "manifest.json", Keygen(dir.path(), "other")->publicHex, {});
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(Is(untrusted.error(), manifest::ErrUntrusted));
}

// A host that answers a range with the whole file (as 206) and sends neither lengths nor caching
// headers: the contents still check out, and the report says what the host costs players.
TEST_F(ReleaseTest, CheckReportsAHostThatBreaksRangesAndCaching) {
  makeGame(game);
  test::LoopbackServer plain;
  // The handler leaves the status unset for a file it finds, so httplib picks it: 206 when the
  // request carries a Range header, 200 otherwise.
  plain.srv.Get("/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    const fs::path file = publish / req.matches[1].str();
    if (!fs::is_regular_file(file)) {
      res.status = 404;
      return;
    }
    // Sent in chunks of unknown length, whole even when a range is asked for.
    auto body = std::make_shared<std::string>(ReadText(file));
    // httplib calls the provider after the handler has returned. The lambda therefore holds its
    // own shared_ptr to the body; a reference to a local would dangle by then.
    res.set_chunked_content_provider("application/octet-stream",
                                     [body](size_t, httplib::DataSink& sink) {
                                       sink.write(body->data(), body->size());
                                       // Marks the end of the chunked body. With no length
                                       // announced, the client has no other sign that the file is
                                       // complete.
                                       sink.done();
                                       return true;
                                     });
  });
  plain.start();
  auto pair = Keygen(dir / "keys");
  ASSERT_TRUE(pair);
  BuildOptions b = options();
  // The blob base has no closing slash here, unlike the one in options(), and both forms must lead
  // to the same layout. The server has to be running by now, since its address goes into the
  // manifest.
  b.blobBase = plain.url("/blobs");
  ASSERT_TRUE(BuildRelease(b));
  ASSERT_TRUE(SignManifest(pair->privateKey, publish / "manifest.json"));
  auto checked = CheckRelease(plain.url("/manifest.json"), pair->publicHex, {});
  ASSERT_TRUE(checked) << checked.error().message();
  // What the host does wrong is kept apart from failures: each content arrives whole and matches
  // its hash, so this list stays empty.
  EXPECT_TRUE(checked->failures.empty()) << checked->failures.front();
  const std::vector<std::string> wantServer = {
      "Range: broken (bytes=0-0 answered 206 with Content-Range missing and more than 1 B)",
      "Content-Length: on 0 of 303 blob answers",
      "compression: none on blobs",
      "blob Cache-Control: none",
      "manifest Cache-Control: none",
  };
  // There is no launcher in this release, so 303 is simply the number of distinct game contents.
  EXPECT_EQ(checked->server, wantServer);
  const std::vector<std::string> wantWarnings = {
      "the host answers a range request with 206 but not with the range asked for: "
      "launchers resuming or fetching chunks from it fail",
      "some blob answers carry no Content-Length: players see no size until a file ends",
      "blobs are not marked cacheable: a CDN may ask the origin for every one (public, "
      "max-age=31536000, immutable)",
      "the manifest may be cached: players can be held on an old release, or on a new "
      "manifest with the old signature (no-cache)",
  };
  // Four warnings for five report lines, in the same order. The line on compression has none,
  // because blobs sent uncompressed are what is wanted.
  EXPECT_EQ(checked->serverWarnings, wantWarnings);
}

// Builds packs around the size from which a blob gets a chunk index, then spoils the published
// indexes one way after another. The order of the steps matters, as each stage starts from what
// the one before left on disk.
TEST_F(ReleaseTest, LargeBlobsGetAChunkIndexThatCheckComparesWithTheBlob) {
  // Two packs of one size (an index of one fits the other's size), one just over the threshold,
  // one just under, and small files.
  const std::string packA = test::NoiseBytes(3 << 20, 1), packB = test::NoiseBytes(3 << 20, 2);
  WriteText(game / "data/a.pck", packA);
  WriteText(game / "data/b.pck", packB);
  // Exactly kIndexFromBytes, so the limit itself counts as large enough. The next file is one byte
  // smaller and must get no index.
  WriteText(game / "data/edge.pck", test::NoiseBytes(chunk::kIndexFromBytes, 3));
  WriteText(game / "data/under.pck", test::NoiseBytes(chunk::kIndexFromBytes - 1, 4));
  WriteText(game / "data/copy.pck", packA);  // one content, one index
  WriteText(game / "Tamberlyn.exe", "MZ pretend game");
  fs::create_directories(publish);
  ASSERT_TRUE(server.Start(publish));
  auto pair = Keygen(dir / "keys");
  ASSERT_TRUE(pair);

  auto built = BuildRelease(options());
  ASSERT_TRUE(built) << built.error().message();
  // For a.pck, b.pck and edge.pck. copy.pck has the content of a.pck and so shares its blob and
  // its index.
  EXPECT_EQ(built->summary.indexes, 3);
  const manifest::Manifest& m = built->manifest;
  // Returns a copy of the manifest entry. The path must be in the manifest, since the result of
  // the search is used without a test.
  auto fileOf = [&](std::string_view path) {
    return *std::find_if(m.Install.Files.begin(), m.Install.Files.end(),
                         [&](const manifest::File& f) { return f.Path == path; });
  };
  auto blobOf = [&](std::string_view path) {
    const std::string sha = fileOf(path).SHA256.Hex();
    return publish / "blobs" / sha.substr(0, 2) / sha;
  };
  auto indexOf = [&](std::string_view path) {
    fs::path p = blobOf(path);
    // Appends to the file name itself. The / operator would instead look for a file inside a
    // folder named after the blob.
    p += ".chunks";
    return p;
  };
  int64_t indexBytes = 0;
  for (std::string_view path : {"data/a.pck", "data/b.pck", "data/edge.pck"}) {
    SCOPED_TRACE(path);
    const std::string bytes = ReadText(indexOf(path));
    // Decoding takes the blob's size as well, so an index is read only together with the length of
    // the blob it describes.
    auto index = chunk::DecodeIndex(bytes, static_cast<int64_t>(fs::file_size(blobOf(path))));
    ASSERT_TRUE(index) << index.error().message();
    EXPECT_EQ(index->Chunking, chunk::kDefaultChunking);
    // The chunks are cut again from the blob on disk, so the index is compared with the content
    // and not merely with itself.
    EXPECT_EQ(index->Chunks, chunk::ChunksOfFile(blobOf(path)).value());
    indexBytes += static_cast<int64_t>(bytes.size());
  }
  EXPECT_EQ(built->summary.indexBytes, indexBytes);
  // All indexes together must stay below half a percent of 7 MiB, about 36,700 bytes.
  EXPECT_LT(static_cast<double>(indexBytes), 0.005 * (7 << 20));
  EXPECT_FALSE(fs::exists(indexOf("data/under.pck")));
  EXPECT_FALSE(fs::exists(indexOf("Tamberlyn.exe")));
  ASSERT_TRUE(SignManifest(pair->privateKey, built->manifestPath));

  const std::string url = server.url() + "manifest.json";
  auto checked = CheckRelease(url, pair->publicHex, {});
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_TRUE(checked->failures.empty()) << checked->failures.front();
  EXPECT_EQ(checked->indexesChecked, 3);

  // Each way an index can go wrong on the host, named for the file whose index it is.
  const std::string indexA = ReadText(indexOf("data/a.pck"));
  const std::string indexB = ReadText(indexOf("data/b.pck"));
  // The flipped bit must lie in the part that the index's checksum covers, because the failure
  // expected is the one about the checksum.
  std::string damaged = indexA;
  damaged[60] ^= 1;
  // Kept in memory before the file is removed, so that it can be put back for the next stage.
  const std::string edgeIndex = ReadText(indexOf("data/edge.pck"));
  fs::remove(indexOf("data/edge.pck"));
  WriteText(indexOf("data/a.pck"), damaged);
  WriteText(indexOf("data/b.pck"), indexA);  // a valid index of another blob of the same size
  checked = CheckRelease(url, pair->publicHex, {});
  ASSERT_TRUE(checked);
  std::vector<std::string> want = {
      "chunks: data/a.pck: chunk index: its checksum does not match: it is damaged",
      fmt::format("chunks: data/b.pck: its chunk index does not match the blob from byte 0 on "
                  "({} chunks listed, the blob has {})",
                  chunk::DecodeIndex(indexA, 3 << 20)->Chunks.size(),
                  chunk::DecodeIndex(indexB, 3 << 20)->Chunks.size()),
      fmt::format("chunks: data/edge.pck: its chunk index {} answered 404 Not Found",
                  m.BlobURL(fileOf("data/edge.pck")) + ".chunks"),
  };
  // The order is that of the paths in the manifest. The content shared by a.pck and copy.pck is
  // reported once, under the first of the two. Index A in the place of index B passes its checksum
  // and fits the size, so only the comparison with the blob exposes it, at byte 0.
  EXPECT_EQ(checked->failures, want);

  // A fine chunk's id has no checksum of its own in the index: check finds it against the blob.
  auto listed = chunk::DecodeIndex(indexA, 3 << 20);
  ASSERT_TRUE(listed);
  std::string wrongFine = indexA;
  // The last byte belongs to the id of the last fine chunk. The number of fine chunks and their
  // offsets stay right, so the message gives the same count twice and points at the offset of that
  // last chunk.
  wrongFine[wrongFine.size() - 1] ^= 1;
  WriteText(indexOf("data/a.pck"), wrongFine);
  WriteText(indexOf("data/b.pck"), indexB);
  WriteText(indexOf("data/edge.pck"), edgeIndex);
  checked = CheckRelease(url, pair->publicHex, {});
  ASSERT_TRUE(checked);
  want = {
      fmt::format("chunks: data/a.pck: its chunk index does not match the blob from byte {} "
                  "on ({} fine chunks listed, the blob has {})",
                  listed->Fine.back().Offset, listed->Fine.size(), listed->Fine.size())};
  EXPECT_EQ(checked->failures, want);

  // A blob that no longer matches its manifest entry fails as a blob; its index is not judged.
  WriteText(indexOf("data/edge.pck"), edgeIndex);
  WriteText(indexOf("data/a.pck"), indexA);
  WriteText(indexOf("data/b.pck"), indexB);
  // Pack B has the same length as pack A, so the size still fits and the hash has to find the
  // swap.
  WriteText(blobOf("data/a.pck"), packB);
  checked = CheckRelease(url, pair->publicHex, {});
  ASSERT_TRUE(checked);
  ASSERT_EQ(checked->failures.size(), 1u);
  EXPECT_TRUE(checked->failures[0].starts_with("sync: data/a.pck: sha256 "))
      << checked->failures[0];
  // b.pck and edge.pck. Without this rule the one bad blob would be reported twice, once for
  // itself and once for an index that is in fact correct.
  EXPECT_EQ(checked->indexesChecked, 2);
}

// Each case is a folder that a Linux file system can hold but an installed launcher could not
// take. The message is compared whole, as it is what tells the studio which file to rename.
TEST_F(ReleaseTest, GameFolderTheLauncherWouldRefuse) {
#ifdef _WIN32
  GTEST_SKIP() << "the folders are ones a Windows file system cannot hold (device names, names "
                  "that differ only in letter case)";
#endif
  struct Case {
    std::vector<std::string> files;
    std::string message;
  };
  // Messages show control characters and invalid bytes as escapes, so the raw strings expect a
  // backslash and a t for the tab. Valid letters such as Ä come through as their own bytes, which
  // a raw string cannot spell in hex, hence the ordinary literals there. Where two names clash,
  // the one later in byte order is named: data/a.pck, not Data/A.pck.
  const Case cases[] = {
      {{"ok.txt", "sub/a\\b.txt"},
       R"(the launcher would refuse this release: file "sub/a\\b.txt": path must use forward slashes)"},
      {{"Aux.dat"},
       R"(the launcher would refuse this release: file "Aux.dat": path segment "Aux.dat" is a reserved Windows device name)"},
      {{"x/stream:name"},
       R"(the launcher would refuse this release: file "x/stream:name": path must not contain a drive letter or stream name)"},
      {{"dir /f"},
       R"(the launcher would refuse this release: file "dir /f": path segment "dir " ends with a dot or space)"},
      {{"Data/A.pck", "data/a.pck"},
       R"(the launcher would refuse this release: file "data/a.pck" is listed twice)"},
      {{}, "the launcher would refuse this release: manifest lists no files"},
      {{"ok.txt", ".tlpatch/swap.json"},
       R"(the launcher would refuse this release: file ".tlpatch/swap.json": path lies in the launcher's own folder ".tlpatch")"},
      {{"Logs/patcher.log"},
       R"(the launcher would refuse this release: file "Logs/patcher.log": path lies in the launcher's own folder "logs")"},
      {{"TamberlynPatcher.exe", "game/x"},
       R"(the launcher would refuse this release: file "TamberlynPatcher.exe": path takes the name of the launcher's executable "TamberlynPatcher.exe")"},
      {{"game/\xC3\x84.pck", "game/\xC3\xA4.pck"},
       "the launcher would refuse this release: file \"game/\xC3\xA4.pck\" is listed twice"},
      {{"game/Data", "game/data/x.bin"},
       R"(the launcher would refuse this release: file "game/data/x.bin" needs a folder where file "game/Data" is listed)"},
      {{"what?.txt"},
       R"(the launcher would refuse this release: file "what?.txt": path segment "what?.txt" contains "?", which Windows does not allow in a name)"},
      {{"a\tb"},
       R"(the launcher would refuse this release: file "a\tb": path segment "a\tb" contains a control character)"},
      {{"x/CONIN$"},
       R"(the launcher would refuse this release: file "x/CONIN$": path segment "CONIN$" is a reserved Windows device name)"},
      {{"COM\xC2\xB9.txt"},
       "the launcher would refuse this release: file \"COM\xC2\xB9.txt\": path segment "
       "\"COM\xC2\xB9.txt\" is a reserved Windows device name"},
      {{"bad\xFF.bin"},
       R"(the launcher would refuse this release: file "bad\xff.bin": path is not valid UTF-8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fs::remove_all(game);
    // Needed for the case without files: the folder has to exist and be empty, or the build would
    // fail for a missing folder instead.
    fs::create_directories(game);
    for (const auto& f : c.files) WriteText(game / f, "x");
    auto built = BuildRelease(options());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), c.message);
    EXPECT_FALSE(fs::exists(publish)) << "nothing is written for a refused folder";
  }
}

// Links are followed whether they name a file or a folder; a folder that links back up is refused
// rather than listed without end or left out.
TEST_F(ReleaseTest, LinkedFoldersAreFollowedAndLoopsRefused) {
  TL_SKIP_WITHOUT_SYMLINKS();
  const fs::path outside = dir / "outside";
  WriteText(outside / "shared/a.bin", "shared a");
  WriteText(outside / "shared/deep/b.bin", "shared b");
  WriteText(outside / "one.txt", "one");

  // plant builds the folder when its case runs, not when the table is made, because each turn
  // begins by deleting the game folder.
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> files;  // the manifest's paths, when the build succeeds
    std::string message;             // the error, when it fails
  };
  const Case cases[] = {
      {"linked folder",
       [&] {
         WriteText(game / "Tamberlyn.exe", "MZ");
         // Files behind a link are listed under the link's own path, so shared/deep/b.bin appears
         // as data/deep/b.bin.
         fs::create_directory_symlink(outside / "shared", game / "data");
       },
       {"Tamberlyn.exe", "data/a.bin", "data/deep/b.bin"},
       ""},
      {"linked file and a relative link to a folder inside the game",
       [&] {
         WriteText(game / "real/x.bin", "x");
         fs::create_symlink(outside / "one.txt", game / "one.txt");
         // A relative target is resolved from the folder that holds the link, so "real" means
         // game/real. Its file is listed twice, once under each path.
         fs::create_directory_symlink("real", game / "alias");
       },
       {"alias/x.bin", "one.txt", "real/x.bin"},
       ""},
      {"link back to the game folder",
       [&] {
         WriteText(game / "a.bin", "a");
         fs::create_directories(game / "sub");
         fs::create_directory_symlink(game, game / "sub/again");
       },
       {},
       R"(folder "sub/again" in the game folder links back to the game folder itself)"},
      {"link back to a folder above",
       [&] {
         WriteText(game / "a/b/c.bin", "c");
         // Resolved from a/b, ".." is the folder a, which the message must name.
         fs::create_directory_symlink("..", game / "a/b/up");
       },
       {},
       R"(folder "a/b/up" in the game folder links back to "a", which holds it)"},
      {"broken link", [&] { fs::create_symlink(dir / "nowhere", game / "gone"); }, {}, "gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link and not what it points to, so the files in outside survive for the
    // next case. The publish folder goes too, or the output of an earlier success would break the
    // check that a refusal writes nothing.
    fs::remove_all(game);
    fs::remove_all(publish);
    fs::create_directories(game);
    c.plant();
    auto built = BuildRelease(options());
    if (c.message.empty()) {
      ASSERT_TRUE(built) << built.error().message();
      std::vector<std::string> paths;
      // Collected in manifest order and compared as a list, so the sorting is tested along with
      // the paths.
      for (const auto& f : built->manifest.Install.Files) paths.push_back(f.Path);
      EXPECT_EQ(paths, c.files);
    } else {
      ASSERT_FALSE(built);
      EXPECT_NE(built.error().message().find(c.message), std::string::npos)
          << built.error().message();
      EXPECT_FALSE(fs::exists(publish)) << "nothing is written for a refused folder";
    }
  }
}

TEST_F(ReleaseTest, BuildRefusesAPublishFolderInsideTheGame) {
  makeGame(game);
  BuildOptions b = options();
  // Published blobs inside the game folder would be picked up as game files by the next build.
  b.outDir = game / "out";
  auto built = BuildRelease(b);
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().message().find("lies inside the game folder"), std::string::npos);
}

// The release time is what installed launchers measure a manifest by: now unless told, and a
// given one must be a time they can read.
TEST_F(ReleaseTest, ReleaseTimeIsNowUnlessGivenAndMustBeATime) {
  makeGame(game);
  BuildOptions b = options();
  auto built = BuildRelease(b);
  ASSERT_TRUE(built) << built.error().message();
  // The exact time cannot be known here, so the test asks only that it parses.
  EXPECT_TRUE(ParseRFC3339(built->manifest.ReleasedAt)) << built->manifest.ReleasedAt;

  b.releasedAt = "2024-05-01T13:07:09+07:00";
  built = BuildRelease(b);
  ASSERT_TRUE(built) << built.error().message();
  // The offset is kept as given and not converted to UTC.
  EXPECT_EQ(built->manifest.ReleasedAt, "2024-05-01T13:07:09+07:00");

  // The two builds above have filled this folder. It must be gone for the check below to mean
  // anything.
  fs::remove_all(publish);
  b.releasedAt = "1 May 2024";
  built = BuildRelease(b);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(),
            "released-at \"1 May 2024\" is not an RFC 3339 time such as 2024-05-01T13:07:09Z");
  EXPECT_FALSE(fs::exists(publish)) << "nothing is written for a refused time";
}

TEST_F(ReleaseTest, SignRefusesWhatTheLauncherWouldRefuse) {
  auto pair = Keygen(dir / "keys");
  ASSERT_TRUE(pair);
  // SignManifest reads the manifest before it signs: version 2 is valid JSON, but the launcher
  // understands only version 1.
  WriteText(dir / "m.json", R"({"schema_version": 2})");
  auto sig = SignManifest(pair->privateKey, dir / "m.json");
  ASSERT_FALSE(sig);
  EXPECT_NE(sig.error().message().find("manifest schema_version 2, this launcher understands 1"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "m.json.sig"));
}

// Every key that would make a signature no launcher trusts, or leak the signing key, is refused
// before anything is written.
TEST_F(ReleaseTest, SignRefusesKeysThatAreNotPrivateKeys) {
  makeGame(game);
  auto built = BuildRelease(options());
  ASSERT_TRUE(built) << built.error().message();
  auto pair = Keygen(dir / "keys");
  ASSERT_TRUE(pair);
  auto other = Keygen(dir / "other");
  ASSERT_TRUE(other);
  // key is a function so that its files are made when the case runs. The cases depend on their
  // order: the one that opens a private key to other users prepares the file for the one after it,
  // which allows such a key.
  struct Case {
    const char* name;
    std::function<fs::path()> key;
    SignOptions opts;
    const char* wantErr;  // empty: signed
  };
  const Case cases[] = {
      {"the key pair's private key", [&] { return pair->privateKey; }, {}, ""},
      {"its public key", [&] { return pair->publicKey; }, {}, "is a public key"},
      {"a public key under another name",
       [&] {
         fs::copy_file(pair->publicKey, dir / "keys/renamed.key");
         // Only the owner can read the copy, so the refusal has to come from what the file holds
         // and not from its permissions. The junk key below is restricted for the same reason.
         fs::permissions(dir / "keys/renamed.key", fs::perms::owner_read);
         return dir / "keys/renamed.key";
       },
       {},
       "holds the public key of"},
      {"another pair's key beside this pair's public key",
       [&] {
         fs::copy_file(other->privateKey, dir / "keys/release2.key");
         // The public key is found by name: release2.pub beside release2.key. The private key is a
         // good one, but a signature made with it would not match the public key handed out with
         // it.
         fs::copy_file(pair->publicKey, dir / "keys/release2.pub");
         return dir / "keys/release2.key";
       },
       {},
       "is not the private half of the public key"},
#ifndef _WIN32
      {"a private key others can read",
       [&] {
         // With add, the owner's own bits stay. Without it these two bits would replace them and
         // the owner could no longer read the key.
         fs::permissions(other->privateKey, fs::perms::group_read | fs::perms::others_read,
                         fs::perm_options::add);
         return other->privateKey;
       },
       {},
       "can be read by other users"},
#endif
      {"the same, allowed", [&] { return other->privateKey; }, {.allowReadableKey = true}, ""},
      {"not a key",
       [&] {
         WriteText(dir / "junk.key", "hello");
         fs::permissions(dir / "junk.key", fs::perms::owner_read);
         return dir / "junk.key";
       },
       {},
       "does not hold a private key"},
  };
  const fs::path sig = built->manifestPath.string() + ".sig";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The signature of an earlier successful case must be gone, or the check after a refusal would
    // find it. Removing a file that is not there is no error.
    fs::remove(sig);
    auto signedRelease = SignManifest(c.key(), built->manifestPath, c.opts);
    if (*c.wantErr == '\0') {
      ASSERT_TRUE(signedRelease) << signedRelease.error().message();
      EXPECT_TRUE(fs::exists(sig));
    } else {
      ASSERT_FALSE(signedRelease);
      EXPECT_NE(signedRelease.error().message().find(c.wantErr), std::string::npos)
          << signedRelease.error().message();
      EXPECT_FALSE(fs::exists(sig));
    }
  }
}

// What the build refuses or warns about in its inputs; nothing is written for a refusal.
TEST_F(ReleaseTest, BuildRefusesWhatNoLauncherCouldUseAndWarnsOfRisks) {
  // Each case changes one thing in inputs that would otherwise build. An empty wantErr means the
  // build must succeed.
  struct Case {
    const char* name;
    std::function<void(BuildOptions&)> set;
    const char* wantErr;   // empty: built
    const char* wantWarn;  // a part of one warning, or empty for none
  };
  const Case cases[] = {
      {"https and a version.json that agrees",
       [&](BuildOptions& b) {
         b.blobBase = "https://cdn.example/t/blobs";
         // The file starts with a UTF-8 byte order mark, which some Windows editors add. The build
         // must read past it.
         WriteText(game / "version.json", "\xEF\xBB\xBF{\"version\": \"2.0.0\", \"proto_ver\": 7}");
       },
       "", ""},
      {"plain http", [&](BuildOptions& b) { b.blobBase = "http://cdn.example/blobs"; }, "",
       "is plain http"},
      {"no host", [&](BuildOptions& b) { b.blobBase = "https:///blobs"; }, "blob base", ""},
      {"a space", [&](BuildOptions& b) { b.blobBase = "https://cdn.example/my blobs"; },
       "is not a well-formed address", ""},
      {"a query", [&](BuildOptions& b) { b.blobBase = "https://cdn.example/blobs?sig=x"; },
       "has a query or fragment", ""},
      {"a password", [&](BuildOptions& b) { b.blobBase = "https://u:p@cdn.example/blobs"; },
       "carries a user name or password", ""},
      {"not http", [&](BuildOptions& b) { b.blobBase = "ftp://cdn.example/blobs"; },
       "is not an http(s) address", ""},
      {"no version.json", [&](BuildOptions&) { fs::remove(game / "version.json"); }, "",
       "has no version.json"},
      {"version.json of another version",
       [&](BuildOptions&) {
         WriteText(game / "version.json", R"({"version": "1.9.0", "proto_ver": 7})");
       },
       "names version \"1.9.0\", not the release's \"2.0.0\"", ""},
      {"version.json without proto_ver",
       [&](BuildOptions&) { WriteText(game / "version.json", R"({"version": "2.0.0"})"); },
       "has no integer \"proto_ver\"", ""},
      {"--proto-ver that disagrees",
       [&](BuildOptions& b) {
         // The file has no version here, so only the two protocol numbers, 7 and 6, are left to
         // disagree.
         WriteText(game / "version.json", R"({"proto_ver": 7})");
         b.protoVer = 6;
       },
       "--proto-ver 6 disagrees with \"proto_ver\" 7", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    fs::remove_all(publish);
    makeGame(game);
    WriteText(game / "version.json", R"({"version": "2.0.0", "proto_ver": 7})");
    BuildOptions b = options();
    // Replaces the test server's plain http address, which would bring a warning of its own into
    // each case.
    b.blobBase = "https://cdn.example/blobs";
    // Runs last, so that what the case sets replaces the defaults above, in the options as well as
    // in the game folder.
    c.set(b);
    auto built = BuildRelease(b);
    if (*c.wantErr != '\0') {
      ASSERT_FALSE(built);
      EXPECT_NE(built.error().message().find(c.wantErr), std::string::npos)
          << built.error().message();
      EXPECT_FALSE(fs::exists(publish / "manifest.json"));
      continue;
    }
    ASSERT_TRUE(built) << built.error().message();
    // One case removes the file, and then there is no number to compare. In the others that build,
    // 7 must come from version.json, as no protoVer option is set.
    if (fs::exists(game / "version.json")) {
      EXPECT_EQ(built->manifest.ProtoVer, 7);
    }
    const bool warned =
        std::any_of(built->warnings.begin(), built->warnings.end(), [&](const std::string& w) {
          return *c.wantWarn != '\0' && w.find(c.wantWarn) != std::string::npos;
        });
    EXPECT_EQ(warned, *c.wantWarn != '\0') << fmt::format("{}", fmt::join(built->warnings, "; "));
  }
}

TEST_F(ReleaseTest, ARebuildNeverLeavesTheOldSignatureBesideTheNewManifest) {
  makeGame(game);
  ASSERT_TRUE(BuildRelease(options()));
  auto pair = Keygen(dir / "keys");
  ASSERT_TRUE(pair);
  ASSERT_TRUE(SignManifest(pair->privateKey, publish / "manifest.json"));
  // Changes the manifest, so the signature made above no longer covers it. Left in place it would
  // be uploaded beside a manifest that launchers then reject.
  WriteText(game / "new.txt", "a new file");
  ASSERT_TRUE(BuildRelease(options()));
  EXPECT_FALSE(fs::exists(publish / "manifest.json.sig"));
}

// The launcher's cap on the manifest: refused above it, a warning from 80 % of it.
TEST(ManifestSizeTest, RefusedOverTheLauncherLimitAndWarnedNearIt) {
  // The cap is 4194304 bytes, and four fifths of it in whole numbers is 3355443. The cases lie one
  // byte to either side of that: 3355442 without a warning, 3355444 with one. The cap itself still
  // fits and one byte more does not.
  const int64_t cap = manifest::kMaxResponseBytes;
  struct Case {
    int64_t bytes;
    bool fits;
    bool warned;
  };
  for (const Case& c :
       {Case{1000, true, false}, Case{cap * 4 / 5 - 1, true, false},
        Case{cap * 4 / 5 + 1, true, true}, Case{cap, true, true}, Case{cap + 1, false, false}}) {
    SCOPED_TRACE(c.bytes);
    std::vector<std::string> warnings;
    auto st = ManifestSizeFits(c.bytes, warnings);
    EXPECT_EQ(static_cast<bool>(st), c.fits);
    if (!st) {
      EXPECT_NE(st.error().message().find("over the launcher's limit of 4194304 B"),
                std::string::npos);
    }
    // Above the cap the error says it all, so no warning is expected beside it.
    EXPECT_EQ(!warnings.empty(), c.warned);
  }
}

// Our signature as OpenSSL checks it: raw Ed25519 over the tag and the file's bytes.
TEST_F(ReleaseTest, SignatureVerifiesWithOpenSSL) {
#ifdef _WIN32
  GTEST_SKIP() << "the openssl command line is the Linux machine's";
#endif
  makeGame(game);
  fs::create_directories(publish);
  ASSERT_TRUE(server.Start(publish));
  auto pair = Keygen(dir / "keys");
  ASSERT_TRUE(pair);
  auto built = BuildRelease(options());
  ASSERT_TRUE(built) << built.error().message();
  auto sig = SignManifest(pair->privateKey, built->manifestPath);
  ASSERT_TRUE(sig);
  // The fixed prefix is 12 bytes long. With the 32 bytes of the key it makes the 44-byte DER form
  // of an Ed25519 public key that openssl can load.
  const std::string der = HexDecode("302a300506032b6570032100" + pair->publicHex).value();
  WriteText(dir / "pub.der", der);
  // The signature covers the bytes SignedMessage returns and not the bare manifest, so openssl has
  // to be given the same bytes.
  WriteText(dir / "msg", manifest::SignedMessage(ReadText(built->manifestPath)));
  // With -rawin openssl takes the input as the message itself and not as a digest made beforehand,
  // which is how plain Ed25519 signs.
  const std::string cmd = fmt::format(
      "openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey {} -in {} -sigfile {} "
      ">/dev/null 2>&1",
      (dir / "pub.der").string(), (dir / "msg").string(), sig->sigPath.string());
  // The output is thrown away, so the exit status is the whole answer. A machine without the
  // openssl program fails here too.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace tl::release
