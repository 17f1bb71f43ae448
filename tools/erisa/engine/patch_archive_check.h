// What `erisa patch build` asks of an archive before it goes into a patcher: that the
// patcher can read all of it. The patcher opens its archive with no password of its own
// (only the cipher's built-in one) and copies every file, so an archive it cannot open, or
// an entry it cannot decode without a password, makes a patcher that fails when it runs.
#pragma once
#include <string>

namespace erisa {

// Opens the archive file at `path` (a host path, UTF-8), walks every folder and decodes
// every file entry to its end without a password, checking its checksum, as the patcher
// does. Returns "" when all of it reads, else why not ("entry 'a/b' cannot be read ...",
// "a patcher (...), not an archive", "not an archive the patcher can read: ...").
std::string PatchArchiveProblem(const std::string& path);

}  // namespace erisa
