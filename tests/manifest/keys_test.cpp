/*
 * Checks how trusted keys are read from text and how a signed manifest is accepted or refused.
 * ParseKeysHex turns a comma-separated list into raw keys, and Verify tries a signature against
 * them before it parses and validates the document. Throwaway key pairs stand for trusted and
 * unknown signers. VerifyInPlace is held to the answers of Verify, and the openssl command line
 * confirms that the signatures are ordinary Ed25519 over the tagged document.
 */
#include "manifest/keys.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.hpp"
#include "support/testsupport.hpp"

namespace tl::manifest {
namespace {

using test::Document;
using test::TestKey;
using test::ValidManifest;

TEST(ParseKeysHexTest, BlanksAndEmptyEntries) {
  TestKey a, b;
  // Splits into four entries: the first key with a tab after it, an empty one, the second key
  // behind a space and a newline, and a last blank one. Trimming and dropping the empty ones
  // leaves two keys, in the order written.
  auto keys = ParseKeysHex(" " + a.hex + "\t,, \n" + b.hex + " ,");
  ASSERT_TRUE(keys) << keys.error().message();
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0], a.pub);
  EXPECT_EQ((*keys)[1], b.pub);
  // No keys at all is a valid result here; refusing an empty list is left to Verify.
  EXPECT_TRUE(ParseKeysHex("").value().empty());
  EXPECT_TRUE(ParseKeysHex(" , ,").value().empty());
}

TEST(ParseKeysHexTest, Errors) {
  TestKey a;
  const std::string short62 = a.hex.substr(0, 62);
  // One bad entry fails the whole list, even after a good one, and the message quotes the entry at
  // fault.
  EXPECT_EQ(ParseKeysHex(a.hex + "," + short62).error().message(),
            "trusted key \"" + short62 + "\" is 31 bytes, want 32");
  // Replaces two digits rather than adding them, so the length stays 64 and only the digits are
  // wrong.
  auto notHex = ParseKeysHex("zz" + a.hex.substr(2));
  ASSERT_FALSE(notHex);
  EXPECT_TRUE(notHex.error().message().starts_with("trusted key \"zz"));
  EXPECT_NE(notHex.error().message().find("\" is not hex: "), std::string::npos);
  ASSERT_NE(notHex.error().cause(), nullptr);
}

// Guards the keys compiled into the build: a typing error in them, or an empty list, fails here
// and not at a user's first fetch.
TEST(TrustedKeysTest, BuildCarriesUsableKeys) {
  auto keys = TrustedKeys();
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_GE(keys->size(), 1u);
}

TEST(VerifyTest, Outcomes) {
  TestKey first, second, stranger;
  const std::vector<std::string> keys{first.pub, second.pub};
  const std::string doc = Document(ValidManifest());

  auto ok = Verify(doc, second.Sign(doc), keys);  // the first key's failure does not matter
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->Version, "1.4.0");

  std::string changed = doc;
  changed.back() = ' ';  // white space counts
  // The signature is genuine but belongs to the other text; below, the text is right but the
  // signer is not in the list. Both give the same ErrUntrusted.
  EXPECT_TRUE(Is(Verify(changed, first.Sign(doc), keys).error(), ErrUntrusted));
  EXPECT_TRUE(Is(Verify(doc, stranger.Sign(doc), keys).error(), ErrUntrusted));
  // A signature over the bare document, without the tag, proves nothing.
  const std::string untagged = Ed25519Sign(first.seed, doc).value();
  EXPECT_TRUE(Is(Verify(doc, untagged, keys).error(), ErrUntrusted));

  // With no keys the message names the build as the cause instead of calling the signature
  // untrusted.
  EXPECT_EQ(Verify(doc, first.Sign(doc), {}).error().message(),
            "no trusted manifest key is compiled into this build");
  const std::string sig = first.Sign(doc);
  // Hex doubles the 64 raw bytes to 128 characters, so the length check stops it before any key is
  // tried.
  const std::string hexSig =
      HexEncode(std::span(reinterpret_cast<const uint8_t*>(sig.data()), sig.size()));
  EXPECT_EQ(Verify(doc, hexSig, keys).error().message(), "signature is 128 bytes, want 64");
  // A key of the wrong length is passed over, not fatal.
  EXPECT_TRUE(Verify(doc, first.Sign(doc), {"short", first.pub}));
}

// The copy-free form answers as Verify does and hands the document back as it was.
TEST(VerifyTest, InPlaceAnswersAsVerifyAndKeepsTheDocument) {
  TestKey first, stranger;
  const std::vector<std::string> keys{first.pub};
  const std::string doc = Document(ValidManifest());
  const std::string invalid = "{}";
  // One case that passes, then an unknown signer, no keys, a signature of the wrong length, a
  // signed document that fails validation, an added trailing space, and a signature made without
  // the tag.
  const struct {
    std::string doc, sig;
    std::vector<std::string> keys;
  } cases[] = {
      {doc, first.Sign(doc), keys},
      {doc, stranger.Sign(doc), keys},
      {doc, first.Sign(doc), {}},
      {doc, "short", keys},
      {invalid, first.Sign(invalid), keys},
      {doc + " ", first.Sign(doc), keys},
      {doc, Ed25519Sign(first.seed, doc).value(), keys},
  };
  for (const auto& c : cases) {
    // A separate copy is lent, so that c.doc remains the reference. The comparison after the call
    // runs for refused documents too.
    std::string lent = c.doc;
    auto got = VerifyInPlace(lent, c.sig, c.keys);
    auto want = Verify(c.doc, c.sig, c.keys);
    EXPECT_EQ(lent, c.doc);
    // Must stop the test on a mismatch, because the branches below read a value or an error from
    // both results.
    ASSERT_EQ(bool(got), bool(want));
    if (want) {
      EXPECT_EQ(got->Version, want->Version);
    } else {
      EXPECT_EQ(got.error().message(), want.error().message());
    }
  }
}

// A genuine signature moves the failure on to validation, whose message comes back without a
// prefix and is not ErrUntrusted.
TEST(VerifyTest, SignedButInvalidGivesTheValidationMessage) {
  TestKey key;
  Manifest m = ValidManifest();
  m.SchemaVersion = 2;
  const std::string doc = Document(m);
  auto r = Verify(doc, key.Sign(doc), {key.pub});
  ASSERT_FALSE(r);
  EXPECT_FALSE(Is(r.error(), ErrUntrusted));
  EXPECT_EQ(r.error().message(), "manifest schema_version 2, this launcher understands 1");
}

// An independent signer: OpenSSL's command line over the same tag and bytes.
class OpenSSLTest : public ::testing::Test {
 protected:
  tl::test::TempDir dir;
  std::string path(std::string_view name) { return (dir / name).string(); }
  // Zero means that the command succeeded; its output is discarded, so the exit status is the only
  // result.
  int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
};

TEST_F(OpenSSLTest, SignaturesAgreeBothWays) {
#ifdef _WIN32
  GTEST_SKIP() << "the openssl command line is the Linux machine's";
#endif
  const std::string doc = Document(ValidManifest());
  // OpenSSL knows nothing of the tag, so it is given the tagged message ready made.
  tl::test::WriteText(path("msg"), SignedMessage(doc));
  ASSERT_EQ(run("openssl genpkey -algorithm ed25519 -out " + path("key.pem")), 0);
  ASSERT_EQ(
      run("openssl pkey -in " + path("key.pem") + " -pubout -outform DER -out " + path("pub.der")),
      0);
  // Ed25519 signs the message itself and not a digest computed beforehand, which is what -rawin
  // asks for.
  ASSERT_EQ(run("openssl pkeyutl -sign -rawin -inkey " + path("key.pem") + " -in " + path("msg") +
                " -out " + path("sig")),
            0);
  const std::string der = tl::test::ReadText(path("pub.der"));
  ASSERT_EQ(der.size(), 44u);  // fixed SubjectPublicKeyInfo prefix, then the raw key
  // Of the 44 bytes, the first 12 are the prefix and the remaining 32 are the key in the form
  // Verify takes.
  const std::string pub = der.substr(12);
  auto m = Verify(doc, tl::test::ReadText(path("sig")), {pub});
  EXPECT_TRUE(m) << m.error().message();

  // And the other way: our signature checked by OpenSSL.
  TestKey ours;
  // The prefix is the same for every Ed25519 public key, so putting it before our raw key gives a
  // file OpenSSL can read.
  tl::test::WriteText(path("ours.der"), der.substr(0, 12) + ours.pub);
  tl::test::WriteText(path("ours.sig"), ours.Sign(doc));
  EXPECT_EQ(run("openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey " + path("ours.der") +
                " -in " + path("msg") + " -sigfile " + path("ours.sig")),
            0);
  // Key and signature stay as they were in the check that just passed; only the message changes.
  tl::test::WriteText(path("msg"), doc);  // without the tag it must not verify
  EXPECT_NE(run("openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey " + path("ours.der") +
                " -in " + path("msg") + " -sigfile " + path("ours.sig")),
            0);
}

}  // namespace
}  // namespace tl::manifest
