/*
 * Keeps a contiguous block of pointers on the library heap, with a count of slots in use and a
 * capacity that may run ahead of it. Insertion goes through SetSize, which picks a rounded-up
 * capacity and leaves the storage work to AllocArray. These calls return nothing, so a failed
 * allocation shows only in an unchanged count or capacity, which callers compare before touching a
 * slot.
 */
#include "core/ptr_array.h"

#include <cstring>

#include "core/heap.h"

ESL_IMPLEMENT_TYPE_INFO(EPtrArray, "EPtrArray")

EPtrArray::~EPtrArray() { FreeArray(); }

void EPtrArray::SetAt(std::uint32_t index, void* pointer) {
  if (index < m_count) m_elements[index] = pointer;
}

void EPtrArray::AllocArray(std::uint32_t capacity) {
  // The heap refuses blocks above 0x3FFFFFF8 bytes; a slot count whose byte size does not
  // fit in 32 bits must not wrap into a small block.
  std::uint64_t bytes = static_cast<std::uint64_t>(capacity) * sizeof(void*);
  if (bytes > 0xFFFFFFFFu) return;
  void* block = m_elements
                    ? eslHeapReallocate(nullptr, m_elements, static_cast<std::uint32_t>(bytes), 0)
                    : eslHeapAllocate(nullptr, static_cast<std::uint32_t>(bytes), 0);
  if (!block) return;
  m_elements = static_cast<void**>(block);
  m_capacity = capacity;
}

void EPtrArray::FreeArray() {
  if (m_elements) eslHeapFree(nullptr, m_elements, 0);
  m_elements = nullptr;
  m_capacity = 0;
}

void EPtrArray::SetSize(std::uint32_t count, std::uint32_t growStep) {
  std::uint32_t step;
  if (growStep != 0) {
    m_growStep = growStep;
    step = growStep;
  } else {
    step = m_growStep;
    // With 10 elements and no stored step the step is 5, so a count of 11 gets 11 - 1 + 5 = 15
    // slots. The fallback to 1 keeps the modulo below from dividing by zero.
    if (step == 0) step = m_count / 2 ? m_count / 2 : 1;
  }
  if (!m_elements || count > m_capacity) {
    // The next multiple of the step above the count (count + step when it is one).
    std::uint64_t capacity = static_cast<std::uint64_t>(count) - count % step + step;
    if (capacity > 0xFFFFFFFFu) return;
    AllocArray(static_cast<std::uint32_t>(capacity));
    if (!m_elements || count > m_capacity) return;  // no storage: the count stays
  }
  for (std::uint32_t i = m_count; i < count; ++i) m_elements[i] = nullptr;
  m_count = count;
}

void EPtrArray::SetLimit(std::uint32_t capacity, std::uint32_t growStep) {
  if (growStep != 0) m_growStep = growStep;
  if (capacity >= m_count) AllocArray(capacity);
}

void EPtrArray::InsertAt(std::uint32_t index, void* pointer) {
  std::uint32_t oldCount = m_count;
  if (index < oldCount) {
    SetSize(oldCount + 1, 0);
    // SetSize reports failure only through the count; moving the tail without the extra slot could
    // write past the storage.
    if (m_count != oldCount + 1) return;
    std::memmove(m_elements + index + 1, m_elements + index, (oldCount - index) * sizeof(void*));
  } else {
    // Here index + 1 would wrap to 0, pass the check below and lead to a write far outside the
    // storage.
    if (index == 0xFFFFFFFFu) return;
    SetSize(index + 1, 0);
    if (m_count != index + 1) return;
  }
  m_elements[index] = pointer;
}

void EPtrArray::RemoveAt(std::uint32_t index) {
  if (index >= m_count) return;
  std::memmove(m_elements + index, m_elements + index + 1, (m_count - index - 1) * sizeof(void*));
  --m_count;
}

void EPtrArray::RemoveAll() {
  m_count = 0;
  FreeArray();
}
