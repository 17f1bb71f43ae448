// ERegistryKey: one open key of the system registry, reading string values with a
// default. The platform layer provides the registry (on Linux, a Wine prefix's).
#pragma once
#include <cstdint>

#include "core/object.h"
#include "core/string.h"
#include "platform/registry.h"

class ERegistryKey : public ESLObject {
  ESL_DECLARE_TYPE_INFO(ERegistryKey, ESLObject)

 public:
  typedef platform::RegistryKey HKey;

  ERegistryKey() = default;
  ~ERegistryKey() override;
  ERegistryKey(const ERegistryKey&) = delete;
  ERegistryKey& operator=(const ERegistryKey&) = delete;

  // 0 opened, 1 not opened. Any key open before is closed first, even when this fails.
  // `winePrefix`: where a POSIX build reads the registry from (platform::RegistryOpen).
  int Open(HKey root, const char* path, std::uint32_t access, const char* winePrefix = nullptr);
  // The value's data as text (up to its first zero byte), or a copy of `defaultText` when
  // the value cannot be read; its registry type is not looked at.
  EString GetValue(const char* name, const char* defaultText);
  // 0, or the system's error code when closing fails.
  std::int32_t Close();

 private:
  HKey m_key = 0;
  int m_open = 0;
};
