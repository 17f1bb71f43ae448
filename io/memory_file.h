// EMemoryFile: a file object whose bytes live in one growable block of the library heap.
#pragma once
#include <cstdint>

#include "io/file_object.h"

class EMemoryFile : public ESLFileObject {
  ESL_DECLARE_TYPE_INFO(EMemoryFile, ESLFileObject)

 public:
  EMemoryFile() = default;
  ~EMemoryFile() override;
  EMemoryFile(const EMemoryFile&) = delete;
  EMemoryFile& operator=(const EMemoryFile&) = delete;

  // An empty, writable file (open flags modeCreate | modeRead | modeWrite) with storage
  // for `capacity` bytes. Always 0.
  int Create(std::uint32_t capacity);
  // A read-only view of caller's bytes, which must outlive the file (open flags modeRead;
  // the storage is not owned and never written). Always 0.
  int Open(const void* data, std::uint32_t bytes);
  void Close();

  // The valid bytes (null when closed); stays valid until the next write that grows.
  const void* GetBuffer() const { return m_storage; }
  std::uint32_t GetCapacity() const { return m_capacity; }

  ESLFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  // Grows the storage for the end of the write plus one more write of the same size,
  // in whole 4,096-byte pages. Writes in full; 0 only when the storage cannot hold the
  // bytes (past 4 GiB, the heap out of memory, a closed or read-only file).
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint32_t GetLength() override { return m_length; }
  // A negative result gives position 0 and result 0. Past the end of a writable file the
  // length follows the position, and the bytes in between are zero.
  std::uint32_t Seek(std::int32_t distance, int origin) override;
  std::uint32_t GetPosition() override { return m_position; }
  // The length becomes the position; the storage is not shrunk. Always 0.
  int SetEndOfFile() override;

 private:
  bool OwnsStorage() const { return (m_openFlags & modeWrite) != 0; }
  // Makes the storage hold `capacity` bytes; false when the heap has no memory.
  bool Reserve(std::uint32_t capacity);
  // Raises the length to `end` (growing the storage to `capacity` when it must),
  // zero-filling the new bytes before `dataStart`; false when it cannot.
  bool Extend(std::uint32_t end, std::uint32_t capacity, std::uint32_t dataStart);

  std::uint8_t* m_storage = nullptr;
  std::uint32_t m_length = 0;
  std::uint32_t m_position = 0;
  std::uint32_t m_capacity = 0;
};
