// EPtrArray: the library's growable array of untyped pointers. It never owns what its
// elements point to; containers that own their elements derive from it.
#pragma once
#include <cstdint>

#include "core/object.h"

class EPtrArray : public ESLObject {
  ESL_DECLARE_TYPE_INFO(EPtrArray, ESLObject)

 public:
  EPtrArray() = default;
  ~EPtrArray() override;
  EPtrArray(const EPtrArray&) = delete;
  EPtrArray& operator=(const EPtrArray&) = delete;

  std::uint32_t GetSize() const { return m_count; }
  std::uint32_t GetLimit() const { return m_capacity; }
  std::uint32_t GetGrowStep() const { return m_growStep; }
  // Null when index >= count.
  void* GetAt(std::uint32_t index) const { return index < m_count ? m_elements[index] : nullptr; }
  void* operator[](std::uint32_t index) const { return GetAt(index); }
  // Replaces an element in use; an index outside the count is ignored.
  void SetAt(std::uint32_t index, void* pointer);

  // Sets the count; new slots are null. growStep 0 keeps the current step; with a step of
  // 0 the array grows by half its count (at least one slot).
  void SetSize(std::uint32_t count, std::uint32_t growStep = 0);
  // Reserves storage for `capacity` slots (never below the count).
  void SetLimit(std::uint32_t capacity, std::uint32_t growStep = 0);
  // Inserts at `index`; an index beyond the end leaves the slots between null.
  void InsertAt(std::uint32_t index, void* pointer);
  void Add(void* pointer) { InsertAt(m_count, pointer); }
  // Removes the element at `index` (the pointed-to object is left alone).
  void RemoveAt(std::uint32_t index);
  // Count 0 and no storage.
  void RemoveAll();

  // Storage of exactly `capacity` slots; the count is not changed. If the heap cannot
  // provide it, the old storage and capacity stay as they were.
  virtual void AllocArray(std::uint32_t capacity);
  virtual void FreeArray();

 protected:
  void** m_elements = nullptr;
  std::uint32_t m_count = 0;
  std::uint32_t m_capacity = 0;
  std::uint32_t m_growStep = 0;
};
