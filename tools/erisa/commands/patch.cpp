// erisa patch: its subcommands. `patch build` lives in patch_build.cpp (a folder is packed
// by `erisa create` itself), `patch apply` in patch_apply.cpp.
#include <sstream>

#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/commands/patch_apply.h"
#include "tools/erisa/commands/patch_build.h"

namespace erisa {

int PatchCommand(const std::vector<std::string>& args, Context& ctx) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    (args.empty() ? ctx.err : ctx.out)
        << "Usage: erisa patch build [OPTIONS] (--from DIR | --archive ARCHIVE) -o OUT.exe\n"
           "       erisa patch apply PATCHER.exe [--prefix DIR | --steam-appid N | --target DIR]\n"
           "                         [--dry-run]\n"
           "       erisa patch check PATCHER.exe [--prefix DIR | --steam-appid N | --target DIR]\n"
           "                         [--json]\n"
           "       erisa patch recover [--prefix DIR | --steam-appid N | --target DIR]\n"
           "       erisa patch find PATCHER.exe\n"
           "Run 'erisa patch COMMAND --help' for a command's options.\n";
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "apply") return PatchApplyCommand({args.begin() + 1, args.end()}, ctx);
  if (args[0] == "check") return PatchCheckCommand({args.begin() + 1, args.end()}, ctx);
  if (args[0] == "recover") return PatchRecoverCommand({args.begin() + 1, args.end()}, ctx);
  if (args[0] == "find") return PatchFindCommand({args.begin() + 1, args.end()}, ctx);
  if (args[0] != "build") return UsageError(ctx, "patch", "unknown command '" + args[0] + "'");
  auto pack = [&ctx](const std::string& folder, const PackOptions& options,
                     const std::string& archive) -> std::string {
    std::vector<std::string> create;
    if (!options.encode.empty()) create.insert(create.end(), {"--encode", options.encode});
    if (!options.base.empty()) create.insert(create.end(), {"--base", options.base});
    if (options.verbose) create.push_back("-v");
    // The trailing separator stores what the folder holds, not the folder itself: the
    // patcher copies the archive's root into the installation folder.
    std::string contents = folder;
    if (contents.back() != '/' && contents.back() != '\\') contents += '/';
    create.insert(create.end(), {"--", archive, contents});
    std::ostringstream report;  // create's summary; its errors still reach stderr
    // The patcher knows only the built-in password: the environment's is never used.
    Environment env = ctx.env;
    env.password.reset();
    Context quiet{options.verbose ? ctx.out : report, ctx.err, env};
    return CreateCommand(create, quiet) == 0 ? std::string() : "erisa create failed";
  };
  return RunPatchBuild({args.begin() + 1, args.end()}, pack, ctx);
}

}  // namespace erisa
