// erisa list: shows the archive's tree with sizes, stored sizes, encode types and time stamps.
#include <cstdio>

#include "tools/erisa/cli/command_table.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/cli/standard_streams.h"
#include "tools/erisa/engine/archive_tree.h"
#include "tools/erisa/support/encode_types.h"
#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/json.h"
#include "tools/erisa/support/number_format.h"
#include "tools/erisa/support/time.h"

namespace erisa {

namespace {

// Prints an archive's tree, each folder ahead of its contents, as a table, as bare paths or as one
// JSON document. RunList opens the archive, writes the JSON frame if asked to and hands the root
// to a Printer. Its Level recurses through the folders and calls Entry, passing the path of the
// containing folder so that StoredLength can find the entry. An encode type without a name is
// shown as eight hex digits. Entry errors do not stop the listing; they are counted and decide the
// exit status.
std::string EncodeText(std::uint32_t type) {
  if (const char* name = EncodeTypeName(type)) return name;
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%08X", type);
  return buf;
}

// RunList fills ctx, reader and json by position, so these must stay the first three members.
struct Printer {
  Context& ctx;
  ArchiveReader& reader;
  bool json;
  // Governs the commas between JSON entries, and afterwards tells RunList whether an entry was
  // written at all.
  bool first = true;
  int failures = 0;
  std::string archiveShown;

  void Entry(const TreeEntry& e, const ArchivePath& folder, const std::string& path) {
    std::uint64_t stored = 0;
    // Folders are not looked up. When the lookup fails the listing goes on, with null in JSON and
    // "?" in the table.
    const bool known = !e.folder && StoredLength(reader, folder, e, stored);
    const std::string encode = e.folder ? "folder" : EncodeText(e.info.dwEncodeType);
    // Tested before quiet, so -q does not change the JSON output.
    if (json) {
      // The separator goes before the entry, not after it, because JSON allows no comma after the
      // last one.
      ctx.out << (first ? "\n" : ",\n") << "  {\"path\": " << JsonString(path) << ", \"type\": \""
              << (e.folder ? "folder" : "file") << "\"";
      if (!e.folder) {
        ctx.out << ", \"size\": " << e.info.nBytes << ", \"stored\": ";
        if (known)
          ctx.out << stored;
        else
          ctx.out << "null";
        ctx.out << ", \"ratio\": ";
        // An empty file would mean a division by zero, so its ratio is null. Otherwise 250 stored
        // bytes of 1000 give 0.2500, a fraction, where the table shows a percentage.
        if (known && e.info.nBytes) {
          char ratio[32];
          std::snprintf(ratio, sizeof ratio, "%.4f",
                        static_cast<double>(stored) / static_cast<double>(e.info.nBytes));
          ctx.out << ratio;
        } else {
          ctx.out << "null";
        }
        ctx.out << ", \"encode\": " << JsonString(encode);
      }
      ctx.out << ", \"time\": " << JsonString(FormatFileTime(e.info.ftFileTime, true))
              << ", \"weekday\": " << unsigned{e.info.ftFileTime.byWeek}
              << ", \"attribute\": " << e.info.dwAttribute;
      if (!e.error.empty()) ctx.out << ", \"error\": " << JsonString(e.error);
      ctx.out << "}";
      first = false;
    } else if (ctx.quiet) {
      ctx.out << Printable(path) << (e.folder ? "/" : "") << "\n";
    } else {
      const std::string size = e.folder ? "-" : GroupDigits(e.info.nBytes);
      const std::string storedText = e.folder ? "-" : known ? GroupDigits(stored) : "?";
      const std::string ratio = e.folder ? "-" : known ? RatioText(stored, e.info.nBytes) : "?";
      // Holds the fixed columns only. The path is written straight to the stream, so a long one is
      // not cut to the size of this buffer.
      char line[160];
      std::snprintf(line, sizeof line, "%14s  %14s  %6s  %-11s  %s  ", size.c_str(),
                    storedText.c_str(), ratio.c_str(), encode.c_str(),
                    FormatFileTime(e.info.ftFileTime, false).c_str());
      ctx.out << line << Printable(path) << (e.folder ? "/" : "") << "\n";
    }
    // Runs in each of the three formats. In JSON the error therefore appears in the entry and on
    // the error stream too.
    if (!e.error.empty()) {
      ctx.err << "erisa list: '" << archiveShown << "': " << e.error << "\n";
      ++failures;
    }
  }

  void Level(ArchivePath& folder, const std::vector<TreeEntry>& entries, const std::string& where) {
    for (const auto& e : entries) {
      std::string path = where.empty() ? ToUtf8(e.name) : where + "/" + ToUtf8(e.name);
      // Called before the push, because Entry needs the folder that holds the entry, while the
      // recursion below needs the entry's own path. The pop restores the path for the next
      // sibling.
      Entry(e, folder, path);
      if (e.folder) {
        folder.push_back(e.name);
        Level(folder, e.children, path);
        folder.pop_back();
      }
    }
  }
};

int RunList(const ParsedArgs& parsed, Context& ctx) {
  const std::string shown = ArchiveShown(parsed.positional[0]);
  InputArchive input;
  if (!input.Open(parsed.positional[0], ctx, "list")) return kFailure;
  ArchiveReader reader(input.Path());
  std::vector<TreeEntry> root;
  if (!OpenTree(reader, root, ctx.err, "list", shown)) return kFailure;
  Printer printer{ctx, reader, parsed.Has("json")};
  printer.archiveShown = shown;
  // The document carries the argument as it was given, not the form prepared for messages.
  if (printer.json)
    ctx.out << "{\"format_version\": 1, \"archive\": " << JsonString(parsed.positional[0])
            << ", \"entries\": [";
  ArchivePath folder;
  printer.Level(folder, root, "");
  // Without entries the array closes at once, as "[]"; otherwise the bracket goes on a line of its
  // own.
  if (printer.json) ctx.out << (printer.first ? "]}\n" : "\n]}\n");
  return printer.failures ? kFailure : kSuccess;
}

}  // namespace

const CommandRow& ListRow() {
  // The row asks for exactly one argument, which RunList reads as positional[0].
  static const CommandRow row{
      "list",
      "list ARCHIVE",
      "show the archive's tree (--json for scripts)",
      "Usage: erisa list [OPTIONS] ARCHIVE\n"
      "\n"
      "Shows every entry of the archive, folders before their contents, one per line:\n"
      "size, stored size (the bytes the entry takes in the archive), ratio (stored size\n"
      "as a percentage of the size), encode type, time stamp (UTC) and path. Folders show\n"
      "'-' for the sizes; a stored size that cannot be read shows '?'. ARCHIVE '-' is the\n"
      "standard input, kept in a temporary file while it is read (an archive is read by\n"
      "seeking).\n",
      {{"json", 0, nullptr,
        "one JSON document: {\"format_version\": 1, \"archive\": ...,\n"
        "\"entries\": [{\"path\", \"type\", \"size\", \"stored\", \"ratio\",\n"
        "\"encode\", \"time\", \"weekday\", \"attribute\"}, ...]}; \"ratio\"\n"
        "is stored / size (null for an empty file), \"stored\" null\n"
        "when it cannot be read"},
       {"quiet", 'q', nullptr, "paths only, one per line (folders end in '/')"},
       {"verbose", 'v', nullptr, "every column (as without it)"},
       {"help", 'h', nullptr, "show this text"}},
      "",
      {1, 1, {"missing ARCHIVE"}, "too many arguments"},
      &RunList};
  return row;
}

}  // namespace erisa
