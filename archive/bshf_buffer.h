// ERIBshfBuffer: key and block state of the BSHF cipher, which permutes the 256 bits of each
// 32-byte block along a walk through the key. The stream contexts own one each.
#pragma once
#include <cstdint>

#include "core/object.h"
#include "core/string.h"

class ERIBshfBuffer : public ESLObject {
  ESL_DECLARE_TYPE_INFO(ERIBshfBuffer, ESLObject)

 public:
  enum : std::uint32_t { BlockBytes = 32, MinimumKeyBytes = 32 };

  ERIBshfBuffer();
  ~ERIBshfBuffer() override;
  ERIBshfBuffer(const ERIBshfBuffer&) = delete;
  ERIBshfBuffer& operator=(const ERIBshfBuffer&) = delete;

  // Key setup: the password (or the default password when it is null or empty), extended to
  // at least 32 bytes. Resets the key index to 0. The only operation that allocates: the key
  // and, for keys of up to MaxCachedKey bytes, the permutations of all its starting indices.
  void SetupKey(const char* password);
  // Takes these bytes as the key unchanged (zero bytes included), with key index 0. Keys are
  // set through these two operations only: they keep the permutations in step with the key.
  void SetKeyBytes(const std::uint8_t* key, std::uint32_t length);

  // Transform the input block into the output block, walking from the key index, then advance
  // the key index by one (wrapping at the key length). Allocate nothing.
  void EncipherBlock();
  void DecipherBlock();

  // The permutation of the block whose walk starts at key index `start`; state is unchanged.
  // pi[i] is the input bit that encipher moves to output bit i.
  void GetPermutation(std::uint32_t start, std::uint8_t pi[256]) const;

  std::uint32_t GetKeyLength() const;
  const std::uint8_t* GetKeyBytes() const;

  // Settings shared by every context, read by SetupKey. Archives depend on them: enciphering
  // and deciphering must use the same values. Change them only while no cipher is being set up.
  //  - default password: used for a null or empty password; 1 to MaxDefaultPassword bytes;
  //    SetDefaultPassword refuses (returns 1) null, empty or longer texts, and returns 0.
  //  - key filler: the byte appended to a password shorter than 32 bytes before extension.
  enum : std::uint32_t { MaxDefaultPassword = 255, MaxCachedKey = 1024 };
  static const char* GetDefaultPassword();
  static int SetDefaultPassword(const char* password);
  static std::uint8_t GetKeyFiller();
  static void SetKeyFiller(std::uint8_t filler);
  // The values the library starts with.
  static const char* const DefaultPasswordValue;
  static const std::uint8_t DefaultKeyFillerValue;

  EString m_key;            // the password extended to at least 32 bytes (see SetKeyBytes)
  std::int32_t m_keyIndex;  // key position where the next block's walk starts
  std::uint8_t m_output[BlockBytes];   // result of the last block operation
  std::uint8_t m_input[BlockBytes];    // block to be transformed
  std::uint8_t m_usedMap[BlockBytes];  // bits already assigned during a block operation

 private:
  template <typename Assign>
  void Walk(std::uint32_t start, std::uint8_t* used, Assign assign) const;
  std::uint32_t AdvanceKeyIndex();
  // The permutation for a block starting at `start`, cached or walked into `scratch`.
  const std::uint8_t* PermutationFor(std::uint32_t start, std::uint8_t scratch[256]);
  void BuildPermutations();

  // 256 bytes per starting key index, or null when the key is longer than MaxCachedKey.
  // Each block costs a table lookup per bit instead of a walk of 256 steps.
  std::uint8_t* m_permutations = nullptr;
};
