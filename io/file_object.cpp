/*
 * Default behaviour for streams that work in 32 bits: the 64-bit calls forward to the 32-bit
 * virtuals a subclass supplies, truncating of files is reported as not done, and the lock lives
 * exactly as long as the object.
 */
#include "io/file_object.h"

ESL_IMPLEMENT_TYPE_INFO(ESLFileObject, "ESLFileObject")

ESLFileObject::ESLFileObject() { m_lock.Init(); }

ESLFileObject::~ESLFileObject() { m_lock.Destroy(); }

int ESLFileObject::SetEndOfFile() { return 1; }

std::uint64_t ESLFileObject::GetLargeLength() { return GetLength(); }

std::uint64_t ESLFileObject::SeekLarge(std::int64_t distance, int origin) {
  return Seek(static_cast<std::int32_t>(distance), origin);
}

std::uint64_t ESLFileObject::GetLargePosition() { return GetPosition(); }

ESLFileObject* ESLFileObject::OpenRelative(const char16_t* name, std::uint32_t flags) {
  return m_relatedFile ? m_relatedFile->OpenRelative(name, flags) : nullptr;
}
