// EStreamBuffer: a chunked scratch buffer that hands out large writable blocks from the
// library heap; every block stays valid until Clear or destruction.
#pragma once
#include <cstdint>

#include "core/object.h"

class EStreamBuffer : public ESLObject {
  ESL_DECLARE_TYPE_INFO(EStreamBuffer, ESLObject)

 public:
  EStreamBuffer() = default;
  ~EStreamBuffer() override;
  EStreamBuffer(const EStreamBuffer&) = delete;
  EStreamBuffer& operator=(const EStreamBuffer&) = delete;

  // At least `bytes` writable bytes right after the buffered data of the last chunk.
  // Writing there does not change the data length, so a later call may hand out the same
  // area again. Null only when the heap has no memory.
  void* GetBuffer(std::uint32_t bytes);
  // Releases every chunk and its block.
  void Clear();

 private:
  // Plain records from the ordinary allocator; only their data blocks are heap blocks.
  struct Chunk {
    Chunk* next;
    std::uint8_t* data;
    std::uint32_t readOffset;  // first valid byte in data
    std::uint32_t length;      // valid bytes from readOffset
    std::uint32_t capacity;    // size of data, a multiple of 4,096
  };

  Chunk* m_first = nullptr;
  Chunk* m_last = nullptr;
};
