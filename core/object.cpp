/*
 * Ends the by-name class queries that derived classes pass up through their bases, and keeps
 * object storage on the global heap by passing a null heap handle.
 */
#include "core/object.h"

#include "core/heap.h"

bool eslTypeNameEquals(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  // Testing only *a is enough: "ESLObject" against "ESL" stops at 'O' versus the terminator, which
  // compares unequal.
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

const ESLTypeRecord ESLObject::TypeRecord = {"ESLObject"};

const char* ESLObject::GetClassName() const { return TypeRecord.name; }

int ESLObject::IsKindOf(const char* name) const {
  return eslTypeNameEquals(TypeRecord.name, name) ? 1 : 0;
}

void* ESLObject::DynamicCast(const char* name) const {
  return eslTypeNameEquals(TypeRecord.name, name) ? const_cast<ESLObject*>(this) : nullptr;
}

// Being noexcept makes the new expression check for null before running the constructor.
void* ESLObject::operator new(std::size_t size) noexcept {
  return eslHeapAllocate(nullptr, static_cast<std::uint32_t>(size), 0);
}

void* ESLObject::operator new[](std::size_t size) noexcept {
  return eslHeapAllocate(nullptr, static_cast<std::uint32_t>(size), 0);
}

void ESLObject::operator delete(void* p) noexcept { eslHeapFree(nullptr, p, 0); }

void ESLObject::operator delete[](void* p) noexcept { eslHeapFree(nullptr, p, 0); }
