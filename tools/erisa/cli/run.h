// The erisa command line as a library: tests and the program's main call Run.
#pragma once
#include <cstdio>
#include <istream>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace erisa {

// What the program takes from its surroundings, so that tests can set it.
struct Environment {
  std::optional<std::string> sourceDateEpoch;  // SOURCE_DATE_EPOCH
  bool progress = false;                       // stderr is a terminal
  bool stdoutIsTerminal = false;               // stdout is a terminal
  int (*terminalColumns)() = nullptr;          // its width now; null: 80 columns
  std::optional<std::string> winePrefix;       // WINEPREFIX
  std::optional<std::string> home;             // HOME
  // STEAM_COMPAT_DATA_PATH: the compatdata folder of the game when Steam runs a tool in
  // its prefix; XDG_DATA_HOME: where Steam may be installed besides ~/.local/share.
  std::optional<std::string> steamCompatDataPath;
  std::optional<std::string> xdgDataHome;
  // ERISA_PASSWORD: the password when neither --password nor --password-file is given, so
  // that it need not appear on a command line other users can see.
  std::optional<std::string> password;
  // The standard input, read as an archive given as "-"; null: none.
  std::istream* input = nullptr;
};

enum ExitCode { kSuccess = 0, kFailure = 1, kBadUsage = 2 };

// args: the arguments after the program name. Data goes to out, diagnostics to err. When
// out cannot take all of the data (a full disk, a pipe nobody reads), the run fails: exit 1
// with a message naming the system's reason when out's buffer is a StandardOutput.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Environment& env);

// The program's data stream over a C stream (stdout by default, made unbuffered: this
// buffer holds the bytes). A write the system refuses keeps the system's reason, and the
// stream writing through this buffer goes bad, so that Run notices.
class StandardOutput : public std::streambuf {
 public:
  explicit StandardOutput(std::FILE* file = stdout);
  ~StandardOutput() override;
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  // The system's code for the first refused write; 0 when none.
  int SystemError() const { return m_error; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool FlushBuffer();
  std::FILE* m_file;
  char m_buffer[16384];
  int m_error = 0;
  bool m_failed = false;
};

}  // namespace erisa
