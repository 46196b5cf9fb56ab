/*
 * Runs FetchManifest and FetchDocument against a local HTTP server and checks which requests
 * arrive, which error text comes back and what lands in the tool folder. A test scripts the
 * answers with publish() or by filling bodies, then calls fetch(), which uses a real client over
 * loopback. The server's handler and the test body share the maps and the request list through mu.
 * Keys are generated afresh for each test, so a signature is made at run time from the exact
 * document text served.
 */
#include "manifest/fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "fixture.hpp"
#include "support/loopback_server.hpp"
#include "support/testsupport.hpp"

namespace tl::manifest {
namespace {

using test::Document;
using test::TestKey;
using test::ValidManifest;

// A distribution server whose answers each test scripts: a body per path, anything else 404.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One pattern catches every GET path, so unexpected requests are recorded too and show up in
    // requested(). It is registered before start(), so no request can arrive without it.
    server.srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // httplib runs handlers on its own threads, so the lock keeps them apart from a test that is
      // changing bodies.
      std::lock_guard lock(mu);
      requests.push_back(req.path);
      cacheControl[req.path] = req.get_header_value("Cache-Control");
      if (auto it = bodies.find(req.path); it != bodies.end()) {
        res.set_content(it->second, "application/octet-stream");
      } else {
        res.status = 404;
      }
    });
    server.start();
  }

  // Both entries change under one lock, so a request never meets a new document beside an old
  // signature.
  void publish(const std::string& doc, const std::string& sig) {
    std::lock_guard lock(mu);
    bodies["/m.json"] = doc;
    bodies["/m.json.sig"] = sig;
  }
  // Returns a copy made under the lock, in order of arrival, which lets a test compare it while
  // the server is still up.
  std::vector<std::string> requested() {
    std::lock_guard lock(mu);
    return requests;
  }

  Result<Manifest> fetch(const std::string& keys) {
    return FetchManifest(client, server.url("/m.json"), toolDir, keys);
  }

  tl::test::LoopbackServer server;
  HttpClient client{ClientOptions()};
  tl::test::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path toolDir = dir / ".tlpatch";
  TestKey key, other;
  std::mutex mu;
  std::map<std::string, std::string> bodies;
  std::vector<std::string> requests;
  std::map<std::string, std::string> cacheControl;
};

TEST_F(FetchTest, VerifiedManifestAndCopies) {
  const std::string doc = Document(ValidManifest());
  // Signed with the second of the two listed keys, so the fetch passes only if keys after the
  // first are tried as well.
  const std::string sig = other.Sign(doc);
  publish(doc, sig);
  auto m = fetch(key.hex + "," + other.hex);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, "1.4.0");
  EXPECT_EQ(requested(), (std::vector<std::string>{"/m.json", "/m.json.sig"}));
  EXPECT_EQ(cacheControl["/m.json"], "no-cache");
  EXPECT_EQ(cacheControl["/m.json.sig"], "no-cache");
  EXPECT_EQ(tl::test::ReadText(toolDir / "manifest.json"), doc);
  EXPECT_EQ(tl::test::ReadText(toolDir / "manifest.json.sig"), sig);
}

TEST_F(FetchTest, FailuresNameTheirCauseAndLeaveTheCopies) {
  const std::string good = Document(ValidManifest());
  publish(good, key.Sign(good));
  // This good fetch leaves copies in the tool folder, which the failing cases below must not
  // overwrite.
  ASSERT_TRUE(fetch(key.hex));

  Manifest v2 = ValidManifest();
  v2.SchemaVersion = 2;
  const std::string docV2 = Document(v2);
  std::string changed = good;
  // Swaps the last byte and keeps the length. The signature over the good text then no longer
  // matches.
  changed.back() = ' ';
  const std::string sig = key.Sign(good);
  // A raw signature has 64 bytes, so its hex form has 128, the length the expected message names.
  const std::string hexSig =
      HexEncode(std::span(reinterpret_cast<const uint8_t*>(sig.data()), sig.size()));
  const std::string base = server.url("/m.json");

  struct Case {
    const char* name;
    std::optional<std::string> doc, sig;  // nullopt: 404
    std::string message;
  };
  // The schema 2 document carries a valid signature of its own; otherwise the signature error
  // would hide the schema message.
  const Case cases[] = {
      {"manifest 404", std::nullopt, sig, base + " answered 404 Not Found"},
      {"signature 404", good, std::nullopt,
       "cannot fetch the manifest signature: " + base + ".sig answered 404 Not Found"},
      {"hex signature", good, hexSig, "signature is 128 bytes, want 64"},
      {"one byte changed", changed, sig, "manifest signature is not from a trusted key"},
      {"signed schema 2", docV2, key.Sign(docV2),
       "manifest schema_version 2, this launcher understands 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      // Emptied for each case, so a document or signature left as nullopt answers 404 rather than
      // the previous case's body.
      bodies.clear();
      if (c.doc) bodies["/m.json"] = *c.doc;
      if (c.sig) bodies["/m.json.sig"] = *c.sig;
    }
    auto m = fetch(key.hex);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), c.message);
    // Only a well-formed signature that fails to verify counts as untrusted. A missing or wrongly
    // sized one is a different kind of error.
    EXPECT_EQ(Is(m.error(), ErrUntrusted), std::string(c.name) == "one byte changed");
    EXPECT_EQ(tl::test::ReadText(toolDir / "manifest.json"), good);
  }
}

TEST_F(FetchTest, ResponseSizeLimit) {
  std::string exact(kMaxResponseBytes, 'x');
  {
    std::lock_guard lock(mu);
    bodies["/exact"] = exact;
    bodies["/over"] = exact + "y";
  }
  auto body = FetchDocument(client, server.url("/exact"));
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->size(), 4194304u);
  auto over = FetchDocument(client, server.url("/over"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "the manifest response is larger than any manifest should be");

  const std::string doc = Document(ValidManifest());
  // The document is fine here and only the signature is one byte over, which shows that the limit
  // covers both downloads.
  publish(doc, exact + "y");
  EXPECT_EQ(fetch(key.hex).error().message(),
            "cannot fetch the manifest signature: the manifest response is larger than any "
            "manifest should be");
}

TEST_F(FetchTest, KeysCheckedBeforeAndAfterTheDownloads) {
  const std::string doc = Document(ValidManifest());
  publish(doc, key.Sign(doc));
  // 62 hex digits decode to 31 bytes, one short of a key. The spaces around the commas must be
  // trimmed, as the message quotes the key without them.
  const std::string short62 = key.hex.substr(0, 62);
  auto bad = fetch(" " + key.hex + " , " + short62);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "the trusted keys in this build are unusable: trusted key \"" +
                                       short62 + "\" is 31 bytes, want 32");
  EXPECT_TRUE(requested().empty());

  auto none = fetch(" , ");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no trusted manifest key is compiled into this build");
  // The malformed key above made no request, so both of these belong to this call: an empty key
  // list is reported only after the document and signature were fetched.
  EXPECT_EQ(requested().size(), 2u);
}

TEST_F(FetchTest, UnwritableToolFolderDoesNotFailTheFetch) {
  const std::string doc = Document(ValidManifest());
  publish(doc, key.Sign(doc));
  // A regular file now holds the folder's name, so no copy can be written beneath it. The copies
  // are optional, and the verified manifest must still be returned.
  tl::test::WriteText(toolDir, "a file where the tool folder should be");
  auto m = fetch(key.hex);
  EXPECT_TRUE(m) << m.error().message();
}

TEST_F(FetchTest, UnreachableServerGivesTheClientError) {
  const std::string url = server.url("/m.json");
  server.stop();
  auto m = FetchManifest(client, url, toolDir, key.hex);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().message().starts_with("Get \"" + url + "\": ")) << m.error().message();
  // A failed download must not create the tool folder.
  EXPECT_FALSE(std::filesystem::exists(toolDir));
}

TEST(SignatureURLTest, AppendedAfterAnyQuery) {
  EXPECT_EQ(SignatureURL("https://x/m.json"), "https://x/m.json.sig");
  // The suffix goes on the end of the whole string, so with a query it extends the last value:
  // ch=beta becomes ch=beta.sig.
  EXPECT_EQ(SignatureURL("https://x/m.json?ch=beta"), "https://x/m.json?ch=beta.sig");
}

}  // namespace
}  // namespace tl::manifest
