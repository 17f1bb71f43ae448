// ESLObject: root of every library class. Objects live on the library's global heap and
// answer class queries by name through one static type record per class.
#pragma once
#include <cstddef>

struct ESLTypeRecord {
  const char* name;
};

// Byte-wise, case-sensitive comparison of class names; a null name equals "".
bool eslTypeNameEquals(const char* a, const char* b);

class ESLObject {
 public:
  ESLObject() = default;
  virtual ~ESLObject() = default;

  virtual const char* GetClassName() const;
  virtual int IsKindOf(const char* name) const;
  virtual void* DynamicCast(const char* name) const;

  static const ESLTypeRecord TypeRecord;

  // Storage comes from the global library heap. A failed allocation yields null and the
  // object is not constructed (the heap has already asked the user to retry).
  static void* operator new(std::size_t size) noexcept;
  static void* operator new[](std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete[](void* p) noexcept;
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};

// Gives a class its own type record and the three queries, falling back to its base's.
#define ESL_DECLARE_TYPE_INFO(Class, Base)            \
 public:                                              \
  static const ESLTypeRecord TypeRecord;              \
  const char* GetClassName() const override;          \
  int IsKindOf(const char* name) const override;      \
  void* DynamicCast(const char* name) const override; \
                                                      \
 private:                                             \
  typedef Base ESLBaseClass;                          \
                                                      \
 public:

#define ESL_IMPLEMENT_TYPE_INFO(Class, Name)                                                       \
  const ESLTypeRecord Class::TypeRecord = {Name};                                                  \
  const char* Class::GetClassName() const { return TypeRecord.name; }                              \
  int Class::IsKindOf(const char* name) const {                                                    \
    return eslTypeNameEquals(TypeRecord.name, name) ? 1 : ESLBaseClass::IsKindOf(name);            \
  }                                                                                                \
  void* Class::DynamicCast(const char* name) const {                                               \
    return eslTypeNameEquals(TypeRecord.name, name) ? static_cast<void*>(const_cast<Class*>(this)) \
                                                    : ESLBaseClass::DynamicCast(name);             \
  }
