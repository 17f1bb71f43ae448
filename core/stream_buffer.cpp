/*
 * Serves writable space from a singly linked list of chunks, looking only at the last one and
 * appending a new chunk when it lacks room. Clear walks the list and releases each data block with
 * its record.
 */
#include "core/stream_buffer.h"

#include <cstring>
#include <new>

#include "core/heap.h"

ESL_IMPLEMENT_TYPE_INFO(EStreamBuffer, "EStreamBuffer")

EStreamBuffer::~EStreamBuffer() { Clear(); }

void* EStreamBuffer::GetBuffer(std::uint32_t bytes) {
  if (Chunk* last = m_last) {
    if (last->capacity - last->length >= bytes) {
      if (last->readOffset != 0 && last->length != 0)
        std::memmove(last->data, last->data + last->readOffset, last->length);
      last->readOffset = 0;
      return last->data + last->length;
    }
  }
  // Rounds up to 4,096 bytes, so 5000 gives 8192. The 64-bit sum keeps the largest requests from
  // wrapping; they are refused below.
  std::uint64_t capacity = (static_cast<std::uint64_t>(bytes) + 0xFFF) & ~std::uint64_t(0xFFF);
  if (capacity > 0xFFFFFFFFu) return nullptr;
  Chunk* chunk = new (std::nothrow) Chunk{};
  if (!chunk) return nullptr;
  chunk->data =
      static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, static_cast<std::uint32_t>(capacity), 0));
  if (!chunk->data) {
    delete chunk;
    return nullptr;
  }
  chunk->capacity = static_cast<std::uint32_t>(capacity);
  // Linked only once its data exists, so a failed allocation leaves the list unchanged.
  if (m_last)
    m_last->next = chunk;
  else
    m_first = chunk;
  m_last = chunk;
  return chunk->data;
}

void EStreamBuffer::Clear() {
  Chunk* chunk = m_first;
  while (chunk) {
    Chunk* next = chunk->next;
    if (chunk->data) eslHeapFree(nullptr, chunk->data, 0);
    delete chunk;
    chunk = next;
  }
  m_first = nullptr;
  m_last = nullptr;
}
