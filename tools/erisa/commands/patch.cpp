// erisa patch build as the command table runs it: a folder given with --from is packed by
// `erisa create` itself (its row, run on the create arguments that patch build's options
// stand for), then handed to the patch build in patch_build.cpp.
#include <sstream>
#include <streambuf>

#include "tools/erisa/cli/command_table.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/commands/patch_build.h"

namespace erisa {

namespace {

// create's messages as patch build's: its name, its help and its scratch archive (a name
// the user never gave) are patch build's own and the patcher's. Progress lines (they start
// with "\r") pass as they come; every other line once it ends.
class AsPatchBuild : public std::streambuf {
 public:
  AsPatchBuild(std::ostream& err, std::string scratch, std::string output)
      : m_err(err), m_scratch(std::move(scratch)), m_output(std::move(output)) {}
  ~AsPatchBuild() override {
    if (!m_line.empty()) m_err << Rewritten(m_line) << std::flush;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    m_line += traits_type::to_char_type(c);
    if (m_line.back() == '\n') {
      m_err << Rewritten(m_line);
      m_line.clear();
    }
    return c;
  }
  int sync() override {
    if (!m_line.empty() && m_line[0] == '\r') {
      m_err << m_line;
      m_line.clear();
    }
    m_err.flush();
    return 0;
  }

 private:
  std::string Rewritten(std::string line) const {
    Replace(line, "erisa create: ", "erisa patch build: ");
    Replace(line, "'erisa create --help'", "'erisa patch build --help'");
    // The scratch archive, and create's own temporaries beside it ("SCRATCH.RANDOM.part").
    const std::string shown = "the archive for '" + m_output + "'";
    for (std::size_t at = line.find("'" + m_scratch); at != std::string::npos;
         at = line.find("'" + m_scratch, at + shown.size())) {
      const std::size_t end = line.find('\'', at + 1);
      line.replace(at, end == std::string::npos ? std::string::npos : end + 1 - at, shown);
    }
    Replace(line, m_scratch, shown);
    return line;
  }
  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }

  std::ostream& m_err;
  std::string m_scratch, m_output;
  std::string m_line;
};

}  // namespace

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
    AsPatchBuild messages(ctx.err, archive, options.output);
    std::ostream err(&messages);
    Context quiet{options.verbose ? ctx.out : report, err, env};
    const int status = RunCommand(CreateRow(), create, quiet);
    err.flush();
    return status == 0 ? std::string() : "the archive could not be made";
  };
  return PatchBuild(parsed, pack, ctx, nullptr);
}

}  // namespace erisa
