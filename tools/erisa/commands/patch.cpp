// erisa patch build as the command table runs it: a folder given with --from is packed by
// `erisa create` itself (its row, run on the create arguments that patch build's options
// stand for), then handed to the patch build in patch_build.cpp.
#include <sstream>

#include "tools/erisa/cli/command_table.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/commands/patch_build.h"

namespace erisa {

int RunPatchBuildWithCreate(const ParsedArgs& parsed, Context& ctx) {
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
    return RunCommand(CreateRow(), create, quiet) == 0 ? std::string() : "erisa create failed";
  };
  return PatchBuild(parsed, pack, ctx, nullptr);
}

}  // namespace erisa
