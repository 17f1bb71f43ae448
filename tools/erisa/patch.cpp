// erisa patch build: gives a patcher stub its archive. The image work is in
// tools/patchbuild; a folder is packed by `erisa create` itself. `erisa patch apply` lives
// in patch_apply.cpp.
#include <sstream>

#include "tools/erisa/commands.h"
#include "tools/erisa/default_stub.h"
#include "tools/erisa/patch_apply.h"
#include "tools/erisa/patch_archive_check.h"
#include "tools/patchbuild/patch_build_command.h"

namespace erisa {

int PatchCommand(const std::vector<std::string>& args, Context& ctx) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    (args.empty() ? ctx.err : ctx.out)
        << "Usage: erisa patch build [--stub PATCHER.exe] (--from DIR | --archive ARCHIVE)\n"
           "                         [--encode TYPE] [--base OLD_DIR [-v]] -o OUT.exe\n"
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
  auto pack = [&ctx](const std::string& folder, const patchbuild::PackOptions& options,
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
    // The patcher knows only the cipher's built-in password: never the environment's.
    Environment env = ctx.env;
    env.password.reset();
    Context quiet{options.verbose ? ctx.out : report, ctx.err, env};
    return CreateCommand(create, quiet) == 0 ? std::string() : "erisa create failed";
  };
  std::vector<std::string> build(args.begin() + 1, args.end());
  ctx.err << AddDefaultStub(build);
  return patchbuild::RunPatchBuild(build, pack, ctx.out, ctx.err, PatchArchiveProblem);
}

}  // namespace erisa
