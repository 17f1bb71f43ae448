// erisa list: shows the archive's tree with sizes, encode types and time stamps.
#include <cstdio>

#include "tools/erisa/archive_tree.h"
#include "tools/erisa/commands.h"
#include "tools/erisa/standard_streams.h"

namespace erisa {

namespace {

const char kHelp[] =
    "Usage: erisa list [OPTIONS] ARCHIVE\n"
    "\n"
    "Shows every entry of the archive, folders before their contents, one per line:\n"
    "size (or '-' for a folder), encode type, time stamp (UTC) and path. ARCHIVE '-' is\n"
    "the standard input, kept in a temporary file while it is read (an archive is read\n"
    "by seeking).\n"
    "\n"
    "Options:\n"
    "  --json                 one JSON document: {\"archive\": ..., \"entries\": [{\"path\",\n"
    "                         \"type\", \"size\", \"encode\", \"time\", \"weekday\",\n"
    "                         \"attribute\"}, ...]}\n"
    "  -q, --quiet            paths only, one per line (folders end in '/')\n"
    "  -v, --verbose          every column (as without it)\n"
    "  -h, --help             show this text\n";

// A type without a name is still shown, as eight hex digits: 26 gives 0x0000001A.
std::string encodeText(std::uint32_t type) {
  if (const char* name = encodeTypeName(type)) return name;
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%08X", type);
  return buf;
}

// Writes each entry as the walk meets it, gathering nothing first. `first` places the JSON commas
// and `failures` decides the exit status, so a single Printer has to serve the whole archive.
struct Printer {
  Context& ctx;
  bool json;
  bool first = true;
  int failures = 0;
  std::string archiveShown;

  void entry(const TreeEntry& e, const std::string& path) {
    const std::string size = e.folder ? "-" : std::to_string(e.info.nBytes);
    const std::string encode = e.folder ? "folder" : encodeText(e.info.dwEncodeType);
    if (json) {
      // The comma goes before an entry rather than after it, because at this point nothing tells
      // whether another will follow.
      ctx.out << (first ? "\n" : ",\n") << "  {\"path\": " << jsonString(path)
              << ", \"type\": \"" << (e.folder ? "folder" : "file") << "\"";
      if (!e.folder) ctx.out << ", \"size\": " << e.info.nBytes << ", \"encode\": " << jsonString(encode);
      ctx.out << ", \"time\": " << jsonString(formatFileTime(e.info.ftFileTime, true))
              << ", \"weekday\": " << unsigned{e.info.ftFileTime.byWeek}
              << ", \"attribute\": " << e.info.dwAttribute;
      if (!e.error.empty()) ctx.out << ", \"error\": " << jsonString(e.error);
      ctx.out << "}";
      first = false;
    } else if (ctx.quiet) {
      ctx.out << printable(path) << (e.folder ? "/" : "") << "\n";
    } else {
      char line[96];
      // Only the columns go through the fixed buffer. The path is streamed separately, since
      // snprintf would cut a long one. An unnamed encode type takes 10 characters and so fits its
      // column of 11.
      std::snprintf(line, sizeof line, "%14s  %-11s  %s  ", size.c_str(), encode.c_str(),
                    formatFileTime(e.info.ftFileTime, false).c_str());
      ctx.out << line << printable(path) << (e.folder ? "/" : "") << "\n";
    }
    // An entry with an error is still listed and the walk goes on; the count only turns the final
    // status into a failure. In JSON the error appears in the entry as well as on the error
    // stream.
    if (!e.error.empty()) {
      ctx.err << "erisa list: '" << archiveShown << "': " << e.error << "\n";
      ++failures;
    }
  }

  // Walks depth first, building the path on the way down: folder "a" holding "b" gives "a", then
  // "a/b". An empty `where` marks the top level and keeps a leading "/" off its names.
  void level(const std::vector<TreeEntry>& entries, const std::string& where) {
    for (const auto& e : entries) {
      std::string path = where.empty() ? toUtf8(e.name) : where + "/" + toUtf8(e.name);
      entry(e, path);
      if (e.folder) level(e.children, path);
    }
  }
};

}  // namespace

int ListCommand(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs parsed = ParseArgs(args, {{"json", 0, false}});
  if (parsed.help) {
    ctx.out << kHelp;
    return kSuccess;
  }
  if (parsed.error.empty() && parsed.positional.size() != 1)
    parsed.error = parsed.positional.empty() ? "missing ARCHIVE" : "too many arguments";
  if (!parsed.error.empty()) return UsageError(ctx, "list", parsed.error);
  ApplyVerbosity(parsed, ctx);
  const std::string shown = archiveShown(parsed.positional[0]);
  InputArchive input;
  if (!input.open(parsed.positional[0], ctx, "list")) return kFailure;
  // The reader works from the path `input` provides, so `input` is declared first and outlives it.
  ArchiveReader reader(input.path());
  std::vector<TreeEntry> root;
  if (!openTree(reader, root, ctx.err, "list", shown)) return kFailure;
  Printer printer{ctx, parsed.has("json")};
  printer.archiveShown = shown;
  if (printer.json) ctx.out << "{\"archive\": " << jsonString(parsed.positional[0]) << ", \"entries\": [";
  printer.level(root, "");
  // With no entries `first` is still true and the array closes at once as []; otherwise the
  // bracket goes on a line of its own.
  if (printer.json) ctx.out << (printer.first ? "]}\n" : "\n]}\n");
  return printer.failures ? kFailure : kSuccess;
}

}  // namespace erisa
