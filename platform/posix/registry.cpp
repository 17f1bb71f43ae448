// The registry on Linux: the machine tree of a Wine prefix, read from the system.reg that
// Wine saves there. Read only; each open reads the file afresh, so a change Wine has saved
// is seen by the next open.
#include "platform/registry.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/text.h"
#include "platform/wine_prefix.h"
#include "platform/wine_registry.h"

namespace platform {
namespace {

constexpr std::int32_t kInvalidHandle = 6;  // ERROR_INVALID_HANDLE
// Rights that would change the key: set value, create sub-key, create link, delete, write
// DAC, write owner, generic write and generic all.
constexpr std::uint32_t kChangingAccess = 0x00000002u | 0x00000004u | 0x00000020u | 0x00010000u |
                                          0x00040000u | 0x00080000u | 0x40000000u | 0x10000000u;

struct OpenKey {
  std::u16string path;  // below the machine root, as asked for
  WineRegistryKey key;
  std::string winePrefix;  // as asked for: keys opened below this one read the same file
};

std::mutex g_mutex;
std::set<OpenKey*> g_openKeys;  // so that a stale or foreign handle is refused, not used

// The system.reg of `winePrefix`, else of the default prefix; "" when there is none.
std::string SystemRegPath(const char* winePrefix) {
  std::string prefix = winePrefix ? winePrefix : "";
  if (prefix.empty()) prefix = DefaultWinePrefix(std::getenv("WINEPREFIX"), std::getenv("HOME"));
  return prefix.empty() ? std::string() : prefix + "/system.reg";
}

OpenKey* Lookup(RegistryKey key) {
  OpenKey* p = reinterpret_cast<OpenKey*>(key);
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_openKeys.count(p) ? p : nullptr;
}

const WineRegistryValue* FindValue(const WineRegistryKey& key, const char* name) {
  std::u16string wanted;
  if (name) {
    std::optional<std::u16string> wide = Utf8ToWide(AnsiToUtf8(name), Utf8Policy::kRefuse);
    if (!wide) return nullptr;
    wanted = *wide;
  }
  for (char16_t& c : wanted) c = WineRegistryUpcase(c);
  for (const auto& value : key.values) {
    std::u16string folded = value.name;
    for (char16_t& c : folded) c = WineRegistryUpcase(c);
    if (folded == wanted) return &value;
  }
  return nullptr;
}

}  // namespace

std::int32_t RegistryOpen(RegistryKey root, const char* path, std::uint32_t access,
                          RegistryKey* key, const char* winePrefix) {
  if (!key) return 87;  // ERROR_INVALID_PARAMETER
  *key = 0;
  std::u16string base;
  std::string source = winePrefix ? winePrefix : "";
  if (root != kRegistryLocalMachine) {
    // The other predefined roots (0x80000000 upward) are not kept in system.reg.
    if (root >= 0x80000000u && root <= 0x80000006u) return kRegistryNotFound;
    OpenKey* parent = Lookup(root);
    if (!parent) return kInvalidHandle;
    base = parent->path;
    source = parent->winePrefix;
  }
  if (access & kChangingAccess) return kRegistryAccessDenied;

  std::u16string full = base;
  std::u16string sub;
  if (path) {
    std::optional<std::u16string> wide = Utf8ToWide(AnsiToUtf8(path), Utf8Policy::kRefuse);
    if (!wide) return kRegistryNotFound;
    sub = *wide;
  }
  if (!sub.empty()) {
    if (!full.empty()) full += u'\\';
    full += sub;
  }

  const std::string systemReg = SystemRegPath(source.c_str());
  if (systemReg.empty()) return kRegistryNotFound;
  std::ifstream file(systemReg, std::ios::binary);
  if (!file) return kRegistryNotFound;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  auto opened = new OpenKey{full, {}, source};
  if (WineRegistryFind(text, full, &opened->key) != WineRegistryLookup::kFound) {
    delete opened;
    return kRegistryNotFound;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_openKeys.insert(opened);
  *key = reinterpret_cast<RegistryKey>(opened);
  return kRegistrySuccess;
}

std::int32_t RegistryClose(RegistryKey key) {
  OpenKey* p = reinterpret_cast<OpenKey*>(key);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_openKeys.erase(p)) return kInvalidHandle;
  }
  delete p;
  return kRegistrySuccess;
}

std::int32_t RegistryQueryInfo(RegistryKey key, char* className, std::uint32_t* classChars,
                               std::uint32_t* maxValueBytes) {
  OpenKey* p = Lookup(key);
  if (!p) return kInvalidHandle;
  if (maxValueBytes) {
    std::uint32_t largest = 0;
    for (const auto& v : p->key.values) {
      if (v.data.size() > largest) largest = static_cast<std::uint32_t>(v.data.size());
    }
    *maxValueBytes = largest;
  }
  if (className && classChars) {
    // Lossy as the system's byte-string call is: a character code page 932 lacks is shown.
    std::string ansi = *Utf8ToAnsi(WideToUtf8(p->key.className), Utf8Policy::kReplace);
    std::uint32_t room = *classChars;
    *classChars = static_cast<std::uint32_t>(ansi.size());
    if (room < ansi.size() + 1) return kRegistryMoreData;
    ansi.copy(className, ansi.size());
    className[ansi.size()] = '\0';
  }
  return kRegistrySuccess;
}

std::int32_t RegistryQueryValue(RegistryKey key, const char* name, std::uint32_t* type, void* data,
                                std::uint32_t* bytes) {
  OpenKey* p = Lookup(key);
  if (!p) return kInvalidHandle;
  const WineRegistryValue* value = FindValue(p->key, name);
  if (!value) return kRegistryNotFound;
  if (type) *type = value->type;
  return RegistryConvertValue(value->type, value->data.data(),
                              static_cast<std::uint32_t>(value->data.size()), data, bytes);
}

}  // namespace platform
