// The command line and the terminal, for the command-line tool: arguments as UTF-8, and
// whether a standard stream is a terminal (progress bars are drawn only there).
#pragma once
#include <string>
#include <vector>

namespace platform {

enum class StandardStream { kOutput, kError };

// The program's arguments as UTF-8, whatever the system's own encoding of them.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// True when the stream is an interactive terminal (console).
bool IsTerminal(StandardStream stream);

// How many columns wide the terminal (console window) of the stream is now; 0 when it
// is not a terminal or does not say.
int TerminalColumns(StandardStream stream);

// Makes UTF-8 written to the standard streams show as such on a console.
void PrepareConsoleForUtf8();

// Makes the standard input, output and error carry bytes as they are (Windows translates
// line ends and code pages in text mode): archives are read from and written to the first
// two, and UTF-8 messages reach the last whole. POSIX: nothing to do.
void UseBinaryStandardStreams();

// Makes a write to a pipe that nobody reads any more fail with an error the program can
// report, instead of ending the program unannounced (POSIX: SIGPIPE is ignored). Windows has
// no such signal: the write fails there anyway.
void ReportWritesToClosedPipes();

}  // namespace platform
