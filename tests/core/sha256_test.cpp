// SHA-256 against the published examples and against digests of messages around the block
// and padding boundaries, on the portable path and, where the processor has them, on the SHA
// instructions; and the streaming form against the one-shot form.
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/processor.h"

namespace {

std::string Hex(const std::uint8_t* digest) {
  std::string text;
  // Two hex digits and the terminating zero that snprintf writes.
  char pair[3];
  for (std::size_t i = 0; i < ESLSha256::kDigestBytes; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

std::string DigestOf(const std::string& message) {
  std::uint8_t digest[ESLSha256::kDigestBytes];
  ESLSha256::Digest(message.data(), message.size(), digest);
  return Hex(digest);
}

// Bytes i*131+7: a pattern that is not periodic within a block.
std::string Patterned(std::size_t length) {
  std::string message(length, '\0');
  for (std::size_t i = 0; i < length; ++i) message[i] = char((i * 131 + 7) & 0xFF);
  return message;
}

struct Vector {
  std::string message;
  const char* digest;
};

// The padding adds one byte and an eight-byte length, so the edge seen at 55 and 56 returns a
// block later: 119 + 1 + 8 = 128 fills two blocks, while 120 needs a third. The million letters
// make exactly 15625 blocks, which leaves the padding a block of its own.
std::vector<Vector> Vectors() {
  return {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55 and 56 bytes: the length still fits after the padding byte, or needs a block more.
      {Patterned(55), "16ed9c4697ca11d5f6fb25ea7900252dd4cb97215d7f6d0b2bb3e2a86ac0ec72"},
      {Patterned(56), "939ada93b2fe1e9c596d767bb408567c83e253667f0b25e5be8e16f35f2cbac9"},
      {Patterned(57), "ab84281f3b181e6cfc7cf870c7f3e7912be6fd1ac49c7dd6b21f6c25bb9a5eaa"},
      {Patterned(63), "6073f83b09ae82016cdbe24c18996c48f0eaa08ca675d0f6b90b807fc29e0149"},
      {Patterned(64), "b337ba9b0c69c391364e985fdcb23a889887e59800832c92fbfa22b8a3c40304"},
      {Patterned(65), "9d6a3fb113b586b4ab97bc11c993a27bd9b7bbcb756e0646083dc47a679600e6"},
      {Patterned(119), "9773fbac8194c3d789af101b49b6a26073076895ef6e0f658432849dd477a43f"},
      {Patterned(120), "070a538f085dd94821d4dc197c5c8b791051891d4fa2a1bf25d3c275236676f7"},
      {Patterned(127), "5072b7a9a4cda7f6d80f1eff09b8b9653201dba22319daf32c6c05339d57f483"},
      {Patterned(128), "485a94e53eba9717a5d8b7b4489cad92a752f1c5722e7dfd29dd164b7c438d11"},
      {Patterned(129), "72b63785704123441e7405a2620b859d1f107604ef5882e2674e82cc40d173a6"},
      {Patterned(1000), "533b698850849b7908b20a22658f639c0b2a476f1791f85f50188287c31a9aba"},
  };
}

// Both path tests run this same table, so the portable code and the SHA instructions are held to
// identical digests.
void ExpectVectors() {
  for (const Vector& v : Vectors()) {
    EXPECT_EQ(DigestOf(v.message), v.digest) << "length " << v.message.size();
  }
}

TEST(Sha256, PortablePathGivesTheStandardDigests) {
  // Clearing the bit forces the portable path even on a processor that has the instructions. The
  // check that follows matters because the digests alone could not tell which path produced them.
  glsDisableProcessorType(GLS_PROCESSOR_SHA);
  EXPECT_FALSE(ESLSha256::UsesProcessorInstructions());
  ExpectVectors();
  // Detection is restored so that later tests again use whatever the processor offers.
  glsEnableProcessorType(0);
}

TEST(Sha256, InstructionPathGivesTheStandardDigests) {
  glsEnableProcessorType(0);
  // The test skips instead of switching the bit on by hand: the enable call takes a set as given,
  // and running the instructions on a processor without them would fault.
  if (!(glsGetEnabledProcessorType() & GLS_PROCESSOR_SHA)) {
    GTEST_SKIP() << "this processor has no SHA instructions";
  }
  ASSERT_TRUE(ESLSha256::UsesProcessorInstructions());
  ExpectVectors();
}

TEST(Sha256, PiecesOfAnySizeGiveTheOneShotDigest) {
  const std::string message = Patterned(1000);
  const std::string whole = DigestOf(message);
  // The sizes reach different states of a 64-byte block: 1 and 3 fill it over many calls, 63 and
  // 65 make the boundary drift, 64 keeps to it, 200 spans several blocks at once, and 999 leaves a
  // single byte for the last call.
  for (std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 200u, 999u}) {
    ESLSha256 hash;
    for (std::size_t at = 0; at < message.size(); at += piece) {
      // The last piece is cut to what remains: with 55, eighteen pieces cover 990 bytes and the
      // nineteenth has 10.
      hash.Update(message.data() + at, std::min(piece, message.size() - at));
    }
    std::uint8_t digest[ESLSha256::kDigestBytes];
    hash.Final(digest);
    EXPECT_EQ(Hex(digest), whole) << "pieces of " << piece;
    // Init starts afresh: the same object gives the same digest again.
    hash.Init();
    hash.Update(message.data(), message.size());
    hash.Final(digest);
    EXPECT_EQ(Hex(digest), whole);
  }
}

}  // namespace
