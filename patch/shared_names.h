// The names the patcher shares with the game's installer and with the patch builder: the
// registry key and value that hold the game's folder, and the resource of the patcher's
// image that holds the archive. The patcher, the tool, the PE writer, the fuzzers and the
// tests all take them from here.
#pragma once

namespace shared_names {

// One text for each name; the narrow forms are code page 932, as every narrow literal of
// the project is compiled, and the UTF-16 forms are made from the same text.
#define PATCHER_INSTALL_KEY "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ポルカミナ"
#define PATCHER_INSTALL_VALUE "InstallLocation"
#define PATCHER_ARCHIVE_TYPE "RT_RCDATA"
#define PATCHER_ARCHIVE_NAME "IDR_ARCHIVE"

// Below HKEY_LOCAL_MACHINE: where the game's installer records its folder.
inline constexpr char kInstallKey[] = PATCHER_INSTALL_KEY;
inline constexpr char16_t kInstallKeyUtf16[] = u"" PATCHER_INSTALL_KEY;
// The key as messages name it.
inline constexpr char kInstallKeyShown[] = "HKLM\\" PATCHER_INSTALL_KEY;
inline constexpr char kInstallValue[] = PATCHER_INSTALL_VALUE;
inline constexpr char16_t kInstallValueUtf16[] = u"" PATCHER_INSTALL_VALUE;

// The archive: a resource of the named type "RT_RCDATA" (a name, not the predefined
// numeric type 10) named "IDR_ARCHIVE", first language.
inline constexpr char kArchiveResourceType[] = PATCHER_ARCHIVE_TYPE;
inline constexpr char kArchiveResourceName[] = PATCHER_ARCHIVE_NAME;
inline constexpr char16_t kArchiveResourceTypeUtf16[] = u"" PATCHER_ARCHIVE_TYPE;
inline constexpr char16_t kArchiveResourceNameUtf16[] = u"" PATCHER_ARCHIVE_NAME;

#undef PATCHER_INSTALL_KEY
#undef PATCHER_INSTALL_VALUE
#undef PATCHER_ARCHIVE_TYPE
#undef PATCHER_ARCHIVE_NAME

}  // namespace shared_names
