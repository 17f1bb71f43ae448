// ESLFileObject: the library's abstract seekable byte stream. Disk files, memory blocks,
// image resources, archives and their open entries are all read and written through it.
#pragma once
#include <cstdint>

#include "core/object.h"
#include "platform/thread.h"

class ESLFileObject : public ESLObject {
  ESL_DECLARE_TYPE_INFO(ESLFileObject, ESLObject)

 public:
  enum OpenFlag : std::uint32_t {
    modeCreate = 0x01,
    modeRead = 0x02,
    modeWrite = 0x04,
    shareRead = 0x10,
    shareWrite = 0x20,
  };
  enum SeekOrigin : int {
    FromBegin = 0,
    FromCurrent = 1,
    FromEnd = 2,
  };

  ESLFileObject();
  ~ESLFileObject() override;

  // A new object of the same class over the same data, owned by the caller; or null.
  virtual ESLFileObject* Duplicate() = 0;
  // Transfers return the bytes moved; fewer than asked is their only failure signal.
  virtual std::uint32_t Read(void* buffer, std::uint32_t bytes) = 0;
  virtual std::uint32_t Write(const void* buffer, std::uint32_t bytes) = 0;
  virtual std::uint32_t GetLength() = 0;
  virtual std::uint32_t Seek(std::int32_t distance, int origin) = 0;
  virtual std::uint32_t GetPosition() = 0;
  // 0 done, non-zero not done.
  virtual int SetEndOfFile();
  // 64-bit forms; 0 on error.
  virtual std::uint64_t GetLargeLength();
  virtual std::uint64_t SeekLarge(std::int64_t distance, int origin);
  virtual std::uint64_t GetLargePosition();
  // Opens another file named relative to this one; null when none can be opened.
  virtual ESLFileObject* OpenRelative(const char16_t* name, std::uint32_t flags);

  void Lock() { m_lock.Enter(); }
  void Unlock() { m_lock.Leave(); }

  std::uint32_t GetOpenFlags() const { return m_openFlags; }

 protected:
  platform::RecursiveLock m_lock;
  std::uint32_t m_openFlags = 0;
  ESLFileObject* m_relatedFile = nullptr;  // not owned; the default OpenRelative delegates to it
};

// Holds an object's lock for one operation.
class ESLFileLock {
 public:
  explicit ESLFileLock(ESLFileObject& file) : m_file(file) { m_file.Lock(); }
  ~ESLFileLock() { m_file.Unlock(); }
  ESLFileLock(const ESLFileLock&) = delete;
  ESLFileLock& operator=(const ESLFileLock&) = delete;

 private:
  ESLFileObject& m_file;
};
