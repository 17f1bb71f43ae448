/*
 * Keeps a text with its length in one of three states. A null m_text is an empty string without a
 * buffer; a text with capacity 0 is borrowed and must be neither written nor freed; any other
 * capacity means an owned block from the library heap with one more element than the capacity, for
 * the terminator. Changes to the text go through AllocBuffer, which turns a borrowed text into an
 * owned copy, and set the length last. Methods return nothing when memory runs out; they just
 * stop.
 */
#include "core/generic_string.h"

#include <cstring>

#include "core/heap.h"

namespace {

// Above this a block cannot come from the library heap; refusing early keeps the byte
// count from wrapping.
constexpr std::uint64_t kLargestBlock = 0x3FFFFFF8u;

template <typename T>
T* AllocateChars(std::uint32_t count) {
  // Multiplied in 64 bits: 0x80000001 two-byte characters would wrap to 2 bytes in 32.
  std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(T);
  if (bytes > kLargestBlock) return nullptr;
  return static_cast<T*>(eslHeapAllocate(nullptr, static_cast<std::uint32_t>(bytes), 0));
}

template <typename T>
T* ReallocateChars(T* block, std::uint32_t count) {
  std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(T);
  if (bytes > kLargestBlock) return nullptr;
  return static_cast<T*>(eslHeapReallocate(nullptr, block, static_cast<std::uint32_t>(bytes), 0));
}

}  // namespace

// Adds half as much again, so that repeated appends do not reallocate each time: 10 gives 16, 0
// gives 1. A sum that wraps to exactly 0 becomes 1.
template <typename T>
std::uint32_t EGenericString<T>::GrowCapacity(std::uint32_t n) {
  std::uint32_t c = n + n / 2 + 1;
  return c ? c : 1;
}

template <typename T>
std::uint32_t EGenericString<T>::TextLength(const T* text) {
  if (!text) return 0;
  std::uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

template <typename T>
const T* EGenericString<T>::EmptyText() {
  static const T empty[1] = {0};
  return empty;
}

template <typename T>
EGenericString<T>::EGenericString(const T* text) {
  if (!text) return;
  std::uint32_t n = TextLength(text);
  if (!AllocBuffer(GrowCapacity(n))) return;
  std::memcpy(m_text, text, n * sizeof(T));
  m_text[n] = 0;
  m_length = n;
}

// A negative count means up to the terminator. Any other count is taken as it is, so the text
// needs no terminator and zeros inside it are kept.
template <typename T>
EGenericString<T>::EGenericString(const T* text, std::int32_t count) {
  if (!text) return;
  std::uint32_t n = count < 0 ? TextLength(text) : static_cast<std::uint32_t>(count);
  if (n == 0) return;
  if (!AllocBuffer(GrowCapacity(n))) return;
  std::memcpy(m_text, text, n * sizeof(T));
  m_text[n] = 0;
  m_length = n;
}

// The copy owns its buffer even when the other string only borrows its text.
template <typename T>
EGenericString<T>::EGenericString(const EGenericString& other) : ESLObject() {
  std::uint32_t n = other.m_length;
  if (!AllocBuffer(n ? n : 1)) return;
  if (n) std::memcpy(m_text, other.m_text, n * sizeof(T));
  m_text[n] = 0;
  m_length = n;
}

template <typename T>
EGenericString<T>::~EGenericString() {
  if (m_capacity != 0) eslHeapFree(nullptr, m_text, 0);
}

// Makes room for capacity characters and a terminator; on failure the members stay as they were.
// m_length is not touched, so a caller that shrinks the buffer must set it.
template <typename T>
bool EGenericString<T>::AllocBuffer(std::uint32_t capacity) {
  if (capacity == 0) capacity = 1;
  // One more for the terminator would wrap this value to 0.
  if (capacity == 0xFFFFFFFFu) return false;
  if (!m_text) {
    T* block = AllocateChars<T>(capacity + 1);
    if (!block) return false;
    block[0] = 0;
    m_text = block;
  } else if (m_capacity != 0) {
    T* block = ReallocateChars<T>(m_text, capacity + 1);
    if (!block) return false;
    m_text = block;
  } else {
    // A borrowed text is copied, not reallocated, because its memory is not ours.
    T* block = AllocateChars<T>(capacity + 1);
    if (!block) return false;
    std::uint32_t keep = m_length < capacity ? m_length : capacity;
    std::memcpy(block, m_text, keep * sizeof(T));
    block[keep] = 0;
    m_text = block;
  }
  m_capacity = capacity;
  return true;
}

template <typename T>
void EGenericString<T>::FreeBuffer() {
  if (m_capacity != 0) eslHeapFree(nullptr, m_text, 0);
  m_text = nullptr;
  m_length = 0;
  m_capacity = 0;
}

template <typename T>
void EGenericString<T>::RecalcLength() {
  if (!m_text) return;
  if (m_capacity == 0) {
    // A borrowed text has no capacity to scan; its terminator is all there is.
    m_length = TextLength(m_text);
    return;
  }
  std::uint32_t i = 0;
  while (i < m_capacity && m_text[i] != 0) ++i;
  // If no zero is found within the capacity, the last counted character gives way to one: capacity
  // 8 gives length 7.
  m_length = i < m_capacity ? i : m_capacity - 1;
  m_text[m_length] = 0;
}

template <typename T>
int EGenericString<T>::Compare(const T* text) const {
  // Compared as unsigned, so characters from 0x80 up sort after ASCII where char is signed.
  typedef typename std::make_unsigned<T>::type U;
  if (!text) text = EmptyText();
  for (std::uint32_t i = 0;; ++i) {
    bool selfEnd = i >= m_length;
    U a = selfEnd ? U(0) : static_cast<U>(m_text[i]);
    U b = static_cast<U>(text[i]);
    if (a != b) return static_cast<int>(a) - static_cast<int>(b);
    // Both are zero here. If this string has not ended, the zero lies inside it, so it is the
    // longer one and sorts after.
    if (b == 0) return selfEnd ? 0 : 1;  // the other text ends inside this one
  }
}

template <typename T>
void EGenericString<T>::AssignString(const EGenericString& other) {
  if (&other == this) return;
  std::uint32_t n = other.m_length;
  // An owned buffer is kept for later use when the new text is empty.
  if (n == 0 && m_capacity != 0) {
    m_text[0] = 0;
    m_length = 0;
    return;
  }
  // The buffer is made before the length changes: a borrowed text is copied with its own
  // length, never read beyond it.
  if (!AllocBuffer(n + 1)) return;
  if (n) std::memcpy(m_text, other.m_text, n * sizeof(T));
  m_text[n] = 0;
  m_length = n;
}

template <typename T>
void EGenericString<T>::AssignText(const T* text) {
  if (text && text == m_text) return;
  std::uint32_t n;
  if (!text) {
    if (m_length == 0) return;
    n = 0;
  } else {
    n = TextLength(text);
    // A text inside our own buffer would not survive the reallocation: move it to the
    // front first (the buffer holds it, so the move stays inside).
    if (m_capacity != 0 && text > m_text && text <= m_text + m_capacity) {
      std::memmove(m_text, text, n * sizeof(T));
      m_text[n] = 0;
      // Null now says that the characters are already at the front. Assigning from the third
      // character of "hello" has moved "llo" there; the reallocation keeps it and the copy below
      // is skipped.
      text = nullptr;
    }
  }
  if (!AllocBuffer(GrowCapacity(n))) return;
  if (text && n) std::memcpy(m_text, text, n * sizeof(T));
  m_text[n] = 0;
  m_length = n;
}

template <typename T>
void EGenericString<T>::AppendChar(T c) {
  std::uint32_t n = m_length + 1;
  if (n == 0) return;
  // A borrowed text has capacity 0, so it always takes this path and is copied before the write.
  // An owned one grows once the new length reaches its capacity: length 9 and capacity 10 give 16.
  if (n >= m_capacity && !AllocBuffer(GrowCapacity(n))) return;
  m_text[m_length] = c;
  m_text[n] = 0;
  m_length = n;
}

template <typename T>
void EGenericString<T>::AppendText(const T* text, std::uint32_t count) {
  if (!text || count == 0) return;
  std::uint64_t n64 = static_cast<std::uint64_t>(m_length) + count;
  if (n64 >= 0xFFFFFFFFu) return;
  std::uint32_t n = static_cast<std::uint32_t>(n64);
  // Appending a string to itself: remember where the text sits in the buffer.
  bool inside = m_capacity != 0 && text >= m_text && text <= m_text + m_capacity;
  // The reallocation may move the block, which would leave text pointing at the old one; the
  // offset finds it again.
  std::uint32_t offset = inside ? static_cast<std::uint32_t>(text - m_text) : 0;
  if (n >= m_capacity && !AllocBuffer(GrowCapacity(n))) return;
  if (inside) text = m_text + offset;
  // A source inside the buffer can run into the place being written, so memcpy would not do.
  std::memmove(m_text + m_length, text, count * sizeof(T));
  m_text[n] = 0;
  m_length = n;
}

// The members are defined in this source file, so other character types would not link without a
// line of their own here.
template class EGenericString<char>;
template class EGenericString<char16_t>;
