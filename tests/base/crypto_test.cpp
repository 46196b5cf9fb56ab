/*
 * Checks the Ed25519, SHA-256 and hex helpers against published test vectors, known digests and
 * malformed input. Keys, messages and signatures are kept as hex and decoded to raw bytes held in
 * strings before use. Hashing is tested in one call, in pieces and from a file, and these must
 * agree with each other.
 */
#include "base/crypto.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/testsupport.hpp"

namespace tl {
namespace {

// Unwraps the result without a check, so it is meant for the constants in this file and not for
// input that may be malformed.
std::string unhex(std::string_view h) {
  return HexDecode(h).value();
}

// RFC 8032 section 7.1, tests 1 to 3.
struct Vector {
  // All four are hex: seed and pub decode to 32 bytes, sig to 64.
  const char *seed, *pub, *msg, *sig;
};
constexpr Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519Test, Rfc8032Vectors) {
  for (const auto& v : kVectors) {
    const auto seed = unhex(v.seed), pub = unhex(v.pub), msg = unhex(v.msg), sig = unhex(v.sig);
    EXPECT_EQ(Ed25519PublicFromSeed(seed).value(), pub);
    EXPECT_EQ(Ed25519Sign(seed, msg).value(), sig);
    EXPECT_TRUE(Ed25519Verify(pub, msg, sig));
    auto bad = sig;
    // Flips a single bit in a copy, leaving sig intact for the checks that follow.
    bad[10] ^= 1;
    EXPECT_FALSE(Ed25519Verify(pub, msg, bad));
    EXPECT_FALSE(Ed25519Verify(pub, msg + "x", sig));
    // A key of 31 bytes or a signature of 63 must give a plain false.
    EXPECT_FALSE(Ed25519Verify(pub.substr(1), msg, sig));
    EXPECT_FALSE(Ed25519Verify(pub, msg, sig.substr(1)));
  }
}

TEST(Sha256Test, KnownDigestsAndStreaming) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  // Feeding "a" and then "bc" must equal hashing "abc" at once: where the input is cut has no
  // effect on the digest.
  h.Update("a");
  h.Update("bc");
  EXPECT_EQ(h.HexDigest(), Sha256Hex("abc"));
}

// Only the form the manifest and state.json write is a digest; the hex digits come back as
// they were read.
TEST(Sha256DigestTest, ReadsAndWritesLowerCaseHexOnly) {
  const std::string abc = Sha256Hex("abc");
  const auto d = Sha256Digest::FromHex(abc);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, Sha256Sum("abc"));
  EXPECT_EQ(d->Hex(), abc);
  EXPECT_EQ(fmt::format("[{}]", *d), "[" + abc + "]");
  EXPECT_NE(*d, Sha256Sum("abd"));
  // The first three have the wrong length (0, 63 and 65). The others keep all 64 characters, so
  // they can be refused only for what they contain: an upper-case digit, a letter past f, a space,
  // or NUL bytes.
  for (const std::string& bad : {std::string(), abc.substr(1), abc + "0", "A" + abc.substr(1),
                                 abc.substr(1) + "g", abc.substr(1) + " ", std::string(64, '\0')}) {
    EXPECT_FALSE(Sha256Digest::FromHex(bad)) << bad;
  }
  // A default-constructed digest is the absent one and prints as nothing.
  const Sha256Digest none;
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(none.Hex(), "");
  // All zeros is a digest like any other, not the absence of one.
  const auto zeros = Sha256Digest::FromHex(std::string(64, '0'));
  ASSERT_TRUE(zeros);
  EXPECT_FALSE(zeros->Empty());
  EXPECT_NE(*zeros, none);
}

TEST(Sha256Test, FileLargerThanOneReadBuffer) {
  test::TempDir dir;
  // Two full MiB and a partial tail of 12345 bytes, so the file takes several reads and the last
  // may come up short.
  std::string data((1 << 20) * 2 + 12345, '\0');
  // The pattern repeats every 251 bytes, which does not line up with power-of-two blocks, so a
  // block read twice, skipped or swapped would change the hash.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  test::WriteText(dir / "big", data);
  EXPECT_EQ(Sha256File(dir / "big").value(), Sha256Hex(data));
  EXPECT_FALSE(Sha256File(dir / "missing").has_value());
}

TEST(HexTest, DecodeRejectsBadInput) {
  // Unlike Sha256Digest::FromHex, HexDecode takes both letter cases. The explicit length 2 fixes
  // the expected bytes.
  EXPECT_EQ(HexDecode("0aFF").value(), std::string("\x0a\xff", 2));
  // An odd number of digits leaves half a byte, which is refused and not padded.
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_FALSE(HexDecode("zz").has_value());
}

}  // namespace
}  // namespace tl
