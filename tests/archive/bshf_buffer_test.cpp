// Key setup, the permutation walk and the block transforms of the BSHF cipher.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/bshf_buffer.h"

namespace {

std::vector<std::uint8_t> KeyOf(const ERIBshfBuffer& buffer) {
  const std::uint8_t* bytes = buffer.GetKeyBytes();
  return std::vector<std::uint8_t>(bytes, bytes + buffer.GetKeyLength());
}

// Keys with zero bytes cannot come from a (zero-terminated) password; tests of the walk
// alone put them into the key directly.
void SetRawKey(ERIBshfBuffer& buffer, const std::vector<std::uint8_t>& key) {
  buffer.SetKeyBytes(key.data(), static_cast<std::uint32_t>(key.size()));
}

std::vector<int> Permutation(const ERIBshfBuffer& buffer, std::uint32_t start) {
  std::uint8_t pi[256];
  buffer.GetPermutation(start, pi);
  return std::vector<int>(pi, pi + 256);
}

bool IsOneToOne(const std::vector<int>& pi) {
  return std::set<int>(pi.begin(), pi.end()).size() == 256;
}

}  // namespace

TEST(BshfKeySetup, KeyLengthsByPasswordLength) {
  const std::uint8_t filler = ERIBshfBuffer::GetKeyFiller();
  struct Case {
    std::size_t passwordLength;
    std::uint32_t keyLength;
  } cases[] = {{1, 32}, {2, 32}, {31, 32}, {32, 32}, {40, 40}, {300, 300}};
  for (const Case& c : cases) {
    std::string password;
    for (std::size_t i = 0; i < c.passwordLength; ++i) password += char('a' + i % 26);
    ERIBshfBuffer buffer;
    buffer.m_keyIndex = 7;
    buffer.SetupKey(password.c_str());
    SCOPED_TRACE(c.passwordLength);
    EXPECT_EQ(buffer.GetKeyLength(), c.keyLength);
    EXPECT_EQ(buffer.m_keyIndex, 0);
    std::vector<std::uint8_t> key = KeyOf(buffer);
    // The password always leads the key unchanged.
    EXPECT_EQ(std::string(key.begin(), key.begin() + password.size()), password);
    if (password.size() < 32) {
      EXPECT_EQ(key[password.size()], filler);
    }
  }
}

TEST(BshfKeySetup, ShortPasswordIsExtendedFromItsOwnBytes) {
  // One byte 0x41 with filler F: L = 2; key[i] = key[i-1] + key[i mod 2], worked by hand.
  ERIBshfBuffer::SetKeyFiller(0x5A);
  ERIBshfBuffer buffer;
  buffer.SetupKey("A");
  std::vector<std::uint8_t> key = KeyOf(buffer);
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(key[0], 0x41);
  EXPECT_EQ(key[1], 0x5A);
  EXPECT_EQ(key[2], 0x9B);  // 0x5A + 0x41
  EXPECT_EQ(key[3], 0xF5);  // 0x9B + 0x5A
  EXPECT_EQ(key[4], 0x36);  // 0xF5 + 0x41, mod 256
  EXPECT_EQ(key[5], 0x90);  // 0x36 + 0x5A

  // Three bytes: L = 4, so key[4] = key[3] + key[0] and key[5] = key[4] + key[1].
  buffer.SetupKey("\x01\x02\x03");
  key = KeyOf(buffer);
  EXPECT_EQ(key[3], 0x5A);
  EXPECT_EQ(key[4], 0x5B);
  EXPECT_EQ(key[5], 0x5D);
  EXPECT_EQ(key[6], 0x60);
  EXPECT_EQ(key[7], 0xBA);  // key[6] + key[7 mod 4] = 0x60 + 0x5A
}

TEST(BshfKeySetup, NullAndEmptyPasswordsUseTheDefaultPassword) {
  EXPECT_STREQ(ERIBshfBuffer::GetDefaultPassword(), ERIBshfBuffer::DefaultPasswordValue);
  EXPECT_EQ(ERIBshfBuffer::GetKeyFiller(), ERIBshfBuffer::DefaultKeyFillerValue);
  EXPECT_EQ(std::strlen(ERIBshfBuffer::DefaultPasswordValue), 1u);

  ERIBshfBuffer fromNull, fromEmpty, fromDefault;
  fromNull.SetupKey(nullptr);
  fromEmpty.SetupKey("");
  fromDefault.SetupKey(ERIBshfBuffer::DefaultPasswordValue);
  EXPECT_EQ(KeyOf(fromNull), KeyOf(fromDefault));
  EXPECT_EQ(KeyOf(fromEmpty), KeyOf(fromDefault));
}

TEST(BshfKeySetup, SettingsChangeTheKeyAndAreValidated) {
  ERIBshfBuffer before;
  before.SetupKey(nullptr);

  EXPECT_EQ(ERIBshfBuffer::SetDefaultPassword(nullptr), 1);
  EXPECT_EQ(ERIBshfBuffer::SetDefaultPassword(""), 1);
  EXPECT_EQ(ERIBshfBuffer::SetDefaultPassword(std::string(256, 'x').c_str()), 1);
  EXPECT_STREQ(ERIBshfBuffer::GetDefaultPassword(), ERIBshfBuffer::DefaultPasswordValue);

  ASSERT_EQ(ERIBshfBuffer::SetDefaultPassword("Q"), 0);
  ERIBshfBuffer other, same;
  other.SetupKey(nullptr);
  same.SetupKey("Q");
  EXPECT_NE(KeyOf(other), KeyOf(before));
  EXPECT_EQ(KeyOf(other), KeyOf(same));

  ERIBshfBuffer::SetKeyFiller(0x01);
  other.SetupKey("pw");
  EXPECT_EQ(KeyOf(other)[2], 0x01);

  ASSERT_EQ(ERIBshfBuffer::SetDefaultPassword(ERIBshfBuffer::DefaultPasswordValue), 0);
  ERIBshfBuffer::SetKeyFiller(ERIBshfBuffer::DefaultKeyFillerValue);
  other.SetupKey(nullptr);
  EXPECT_EQ(KeyOf(other), KeyOf(before));
}

TEST(BshfPermutation, ZeroKeyIsMadeBySkipRulesAlone) {
  ERIBshfBuffer buffer;
  SetRawKey(buffer, std::vector<std::uint8_t>(32, 0));
  std::vector<int> pi = Permutation(buffer, 0);
  // Worked by hand: p never moves at the key step, so bits fill byte 0, then the full byte
  // is skipped to bit 15, which steps to the byte after the next (bit 24), and so on.
  const int expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 15, 24, 25, 26, 27, 28, 29, 30, 31, 39, 48};
  for (std::size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    EXPECT_EQ(pi[i], expected[i]) << "pi(" << i << ")";
  }
  EXPECT_TRUE(IsOneToOne(pi));
}

TEST(BshfPermutation, StepPastLastBitSkipsOneByteAndWraps) {
  // key[0] = x puts bit x first; key[1] = 0 leaves p on it, so the second bit is the step
  // past a used last bit: byte 5 -> 7, byte 30 -> 0, byte 31 -> 1.
  struct Case {
    int first;
    int second;
  } cases[] = {{47, 56}, {247, 0}, {255, 8}, {7, 16}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> key(32, 3);
    key[0] = static_cast<std::uint8_t>(c.first);
    key[1] = 0;
    ERIBshfBuffer buffer;
    SetRawKey(buffer, key);
    std::vector<int> pi = Permutation(buffer, 0);
    SCOPED_TRACE(c.first);
    EXPECT_EQ(pi[0], c.first);
    EXPECT_EQ(pi[1], c.second);
    EXPECT_TRUE(IsOneToOne(pi));
  }
}

TEST(BshfPermutation, EveryWalkIsOneToOne) {
  std::mt19937 random(1234);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> key(32 + random() % 20);
    for (auto& b : key) b = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random());
    ERIBshfBuffer buffer;
    SetRawKey(buffer, key);
    ASSERT_TRUE(IsOneToOne(Permutation(buffer, random() % key.size()))) << round;
  }
}

TEST(BshfBlock, EncipherMovesInputBitPiOfIToOutputBitI) {
  // A short key uses the permutations made at key setup, a very long one walks each block.
  std::string longPassword;
  for (int i = 0; i < 1500; ++i) longPassword += char('!' + i % 90);
  for (const std::string& password : {std::string("secret"), longPassword}) {
    ERIBshfBuffer buffer;
    buffer.SetupKey(password.c_str());
    std::vector<int> pi = Permutation(buffer, 0);
    for (int bit : {0, 9, 130, 255}) {
      std::memset(buffer.m_input, 0, 32);
      buffer.m_input[pi[bit] / 8] = static_cast<std::uint8_t>(0x80 >> (pi[bit] % 8));
      buffer.m_keyIndex = 0;
      buffer.EncipherBlock();
      std::uint8_t expected[32] = {};
      expected[bit / 8] = static_cast<std::uint8_t>(0x80 >> (bit % 8));
      EXPECT_EQ(std::memcmp(buffer.m_output, expected, 32), 0) << bit;

      // Deciphering from the same key index brings the bit back.
      std::memcpy(buffer.m_input, buffer.m_output, 32);
      buffer.m_keyIndex = 0;
      buffer.DecipherBlock();
      std::uint8_t original[32] = {};
      original[pi[bit] / 8] = static_cast<std::uint8_t>(0x80 >> (pi[bit] % 8));
      EXPECT_EQ(std::memcmp(buffer.m_output, original, 32), 0) << bit;
    }
  }
}

TEST(BshfBlock, KeyIndexCyclesThroughTheWholeKey) {
  struct Case {
    const char* password;
    int keyLength;
  };
  std::string longPassword(1100, 'k');  // longer than the keys whose walks are kept
  longPassword[7] = 'x';
  const Case cases[] = {
      {"pw", 32}, {"0123456789012345678901234567890123456789", 40}, {longPassword.c_str(), 1100}};
  for (const Case& c : cases) {
    ERIBshfBuffer encoder, decoder;
    encoder.SetupKey(c.password);
    decoder.SetupKey(c.password);
    std::mt19937 random(7);
    for (int block = 0; block < 2 * c.keyLength + 3; ++block) {
      ASSERT_EQ(encoder.m_keyIndex, block % c.keyLength);
      std::uint8_t plain[32];
      for (auto& b : plain) b = static_cast<std::uint8_t>(random());
      std::memcpy(encoder.m_input, plain, 32);
      encoder.EncipherBlock();
      std::memcpy(decoder.m_input, encoder.m_output, 32);
      decoder.DecipherBlock();
      ASSERT_EQ(std::memcmp(decoder.m_output, plain, 32), 0) << c.password << " " << block;
    }
  }
}

TEST(BshfBlock, WalksDifferFromBlockToBlock) {
  ERIBshfBuffer buffer;
  buffer.SetupKey("pw");
  std::set<std::vector<int>> walks;
  for (std::uint32_t start = 0; start < 32; ++start) walks.insert(Permutation(buffer, start));
  EXPECT_GT(walks.size(), 1u);
  EXPECT_EQ(std::string(buffer.GetClassName()), "ERIBshfBuffer");
  EXPECT_TRUE(buffer.IsKindOf("ESLObject"));
}
