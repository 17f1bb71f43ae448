// EXEImageFileObject: finds a resource inside a PE image by walking its resource directory
// (no module loading), then reads as a read-only file whose contents are that resource.
#pragma once
#include <cstdint>

#include "io/file_object.h"

// Type and name arguments below 0x10000 are numeric identifiers; anything else points to
// a zero-terminated code page 932 text.
inline const char* eslMakeResourceId(std::uint16_t id) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(id));
}

class EXEImageFileObject : public ESLFileObject {
  ESL_DECLARE_TYPE_INFO(EXEImageFileObject, ESLFileObject)

 public:
  EXEImageFileObject();
  ~EXEImageFileObject() override;
  EXEImageFileObject(const EXEImageFileObject&) = delete;
  EXEImageFileObject& operator=(const EXEImageFileObject&) = delete;

  // Each returns null on success or a static error text. The image file is not owned and
  // must stay open, and unused by anyone else, while this object reads through it.
  const char* OpenPEImageFile(ESLFileObject* image);
  void ClosePEImageFile();
  // language 0 takes the first language stored for the name.
  const char* LookupResource(const char* type, const char* name, std::uint16_t language,
                             std::uint32_t* offset, std::uint32_t* size);
  const char* OpenResource(const char* type, const char* name, std::uint16_t language);

  // The open resource as a file; all 0 while none is open.
  ESLFileObject* Duplicate() override;  // none: cannot be duplicated
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;  // always 0
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t distance, int origin) override;
  std::uint32_t GetPosition() override;

 private:
  // Position within the window, or -1 when the image file lies outside it.
  std::int64_t WindowPosition();
  const char* FindEntry(std::uint32_t directory, const char* key, bool byLanguage,
                        std::uint32_t* offsetToData);

  ESLFileObject* m_image = nullptr;
  std::uint32_t m_imageLength = 0;
  std::uint8_t* m_headers = nullptr;  // image bytes up to the lowest resource data
  std::uint32_t m_headersLength = 0;
  // The ".rsrc" section header's fields, valid while m_hasResourceSection.
  bool m_hasResourceSection = false;
  std::uint32_t m_sectionVirtualAddress = 0;
  std::uint32_t m_sectionRawSize = 0;
  std::uint32_t m_sectionRawPointer = 0;
  std::uint32_t m_windowOffset = 0;
  std::uint32_t m_windowSize = 0;
};
