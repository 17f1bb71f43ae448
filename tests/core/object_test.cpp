/*
 * Checks that objects name their own class and its bases, and that new and delete go through the
 * heap. A class with a type record answers to its own name and passes other names on to its base;
 * one without a record answers with the record it inherits. Names must match whole and in case,
 * and a matching DynamicCast yields the object's own address.
 */
#include "core/object.h"

#include <gtest/gtest.h>

#include "core/heap.h"
#include "core/ptr_array.h"
#include "core/stream_buffer.h"
#include "core/string.h"
#include "core/wide_string.h"

namespace {

// A class of the kind the application derives: no type record of its own.
class OwningList : public EPtrArray {};

// A two-level chain with records, to see the queries fall back through every base.
class NamedList : public EPtrArray {
  ESL_DECLARE_TYPE_INFO(NamedList, EPtrArray)
};
ESL_IMPLEMENT_TYPE_INFO(NamedList, "NamedList")

TEST(ObjectTypeRecords, QueriesFollowTheClassChainByExactName) {
  EString s("x");
  struct Case {
    const char* name;
    int kind;
  };
  const Case cases[] = {
      {"EString", 1}, {"ESLObject", 1}, {"EPtrArray", 0}, {"estring", 0},
      {"EStrin", 0},  {"EStringX", 0},  {"", 0},          {nullptr, 0},
  };
  EXPECT_STREQ(s.GetClassName(), "EString");
  for (const auto& c : cases) {
    EXPECT_EQ(s.IsKindOf(c.name), c.kind) << (c.name ? c.name : "(null)");
    EXPECT_EQ(s.DynamicCast(c.name), c.kind ? static_cast<void*>(&s) : nullptr);
  }
}

TEST(ObjectTypeRecords, ClassWithoutRecordAnswersAsItsBase) {
  EGenericString<char> narrow;
  EGenericString<char16_t> wide;
  OwningList list;
  EXPECT_STREQ(narrow.GetClassName(), "ESLObject");
  EXPECT_STREQ(wide.GetClassName(), "ESLObject");
  EXPECT_STREQ(list.GetClassName(), "EPtrArray");
  EXPECT_EQ(list.IsKindOf("EPtrArray"), 1);

  NamedList named;
  // The static type is now ESLObject, so NamedList can only be found through virtual dispatch, and
  // the two base names only by walking up from its record.
  ESLObject* base = &named;
  EXPECT_STREQ(base->GetClassName(), "NamedList");
  EXPECT_EQ(base->IsKindOf("EPtrArray"), 1);
  EXPECT_EQ(base->IsKindOf("ESLObject"), 1);
  EXPECT_EQ(base->DynamicCast("NamedList"), static_cast<void*>(&named));
  EXPECT_EQ(base->DynamicCast("EString"), nullptr);
}

TEST(ObjectTypeRecords, EveryLibraryClassNamesItself) {
  EWideString w;
  EStreamBuffer b;
  EPtrArray a;
  EXPECT_STREQ(w.GetClassName(), "EWideString");
  EXPECT_STREQ(b.GetClassName(), "EStreamBuffer");
  EXPECT_STREQ(a.GetClassName(), "EPtrArray");
  EXPECT_EQ(w.IsKindOf("EString"), 0);
}

TEST(ObjectStorage, NewObjectsLiveOnTheGlobalHeap) {
  EString* s = new EString("abc");
  ASSERT_NE(s, nullptr);
  std::uint32_t length = eslHeapGetLength(nullptr, s);
  // 0xFFFFFFFF would also pass the size comparison below, so it has to be ruled out first.
  EXPECT_NE(length, 0xFFFFFFFFu);
  EXPECT_GE(length, sizeof(EString));
  ESLObject* base = s;
  delete base;  // through the virtual destructor, back to the heap
}

}  // namespace
