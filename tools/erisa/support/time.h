// Time stamps: seconds since 1970 UTC to and from the archive's stamps, their text, and a
// host file's modification time.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "archive/erisa_archive.h"

namespace erisa {

// Seconds since 1970-01-01 UTC to the archive's time stamp and back.
ERISAArchive::EFileTime ToFileTime(std::int64_t seconds);
std::optional<std::int64_t> FromFileTime(const ERISAArchive::EFileTime& t);
// "YYYY-MM-DD HH:MM:SS" (or with "T" and "Z" for JSON); odd stamps shown as stored.
std::string FormatFileTime(const ERISAArchive::EFileTime& t, bool iso);
// Epoch seconds, "@SECONDS", "YYYY-MM-DD" or "YYYY-MM-DD[T ]HH:MM:SS[Z]" (UTC).
std::optional<std::int64_t> ParseTime(const std::string& text);

// A file's modification time in seconds since 1970 UTC, and setting it.
std::optional<std::int64_t> ModificationTime(const std::filesystem::path& path);
void SetModificationTime(const std::filesystem::path& path, std::int64_t seconds);

}  // namespace erisa
