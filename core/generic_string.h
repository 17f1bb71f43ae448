// EGenericString: the string base shared by the byte string (code page 932) and the UTF-16
// string: text pointer, length and capacity, with buffers from the library's global heap.
#pragma once
#include <cstdint>
#include <type_traits>

#include "core/object.h"

// Invariants after every operation but AllocBuffer: a non-null text is zero-terminated at
// `length`, and length <= capacity when capacity != 0. Capacity 0 with a non-null text
// means the text is borrowed: it is never freed or reallocated, and the first operation
// that needs a buffer copies it into one of its own.
template <typename T>
class EGenericString : public ESLObject {
 public:
  typedef T CharType;

  EGenericString() = default;
  // Zero-terminated text; null gives the default (no buffer). Capacity: the grown capacity.
  explicit EGenericString(const T* text);
  // count < 0: measured up to the terminator. A count of 0 gives the default (no buffer).
  EGenericString(const T* text, std::int32_t count);
  // Exact capacity: the other's length, or 1 when it is empty.
  EGenericString(const EGenericString& other);
  ~EGenericString() override;

  // The text pointer as stored: null for a string that never had a buffer.
  const T* GetText() const { return m_text; }
  // Never null: an empty text for a string without one. For passing to other functions.
  operator const T*() const { return m_text ? m_text : EmptyText(); }
  // The owned buffer, for writing into it directly after AllocBuffer (then RecalcLength).
  T* GetBuffer() { return m_text; }
  std::uint32_t GetLength() const { return m_length; }
  std::uint32_t GetCapacity() const { return m_capacity; }
  bool IsEmpty() const { return m_length == 0; }
  T operator[](std::uint32_t index) const { return index < m_length ? m_text[index] : T(0); }

  // Makes the string own a buffer of `capacity` characters (0 counts as 1) plus the
  // terminator; an owned buffer is reallocated, which may also shrink it. The length is
  // not changed. Returns false, leaving the string as it was, when the heap has no memory.
  virtual bool AllocBuffer(std::uint32_t capacity);
  // Releases an owned buffer; text null, length 0, capacity 0 afterwards.
  virtual void FreeBuffer();

  // After text was written into the buffer: the length becomes the index of the first
  // zero within the capacity (capacity - 1 when there is none) and is terminated there.
  void RecalcLength();

  // 0 when equal; otherwise the sign of the first differing unit (unsigned), the end of
  // either text counting as 0. A null text counts as "".
  int Compare(const T* text) const;

  // The grown capacity of n: n + n/2 + 1.
  static std::uint32_t GrowCapacity(std::uint32_t n);

 protected:
  void AssignString(const EGenericString& other);
  void AssignText(const T* text);
  void AppendChar(T c);
  void AppendText(const T* text, std::uint32_t count);
  static std::uint32_t TextLength(const T* text);
  static const T* EmptyText();

  T* m_text = nullptr;
  std::uint32_t m_length = 0;
  std::uint32_t m_capacity = 0;
};

extern template class EGenericString<char>;
extern template class EGenericString<char16_t>;
