// The journal of an all-or-nothing run: one line per file with the target, its staged
// temporary and the name its original is set aside under, all relative to the game's
// folder; "committed" once every new file is in place. A text the run wrote whole, or it is
// not trusted.
#pragma once
#include <string>
#include <vector>

#include "core/string.h"

struct PatchChange {
  EString target, temporary, backup;  // library paths; backup empty: the target is a new file
};

// The journal's text for `changes`, all below `location` (which ends in "\").
std::string FormatPatchJournal(const EString& location, const std::vector<PatchChange>& changes,
                               bool committed);
// False unless `text` is a whole journal whose every path stays inside `location`: each a
// chain of sound entry names, each temporary and backup named after its own target.
bool ParsePatchJournal(const EString& location, const std::string& text,
                       std::vector<PatchChange>* changes, bool* committed);
