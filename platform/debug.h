// Diagnostics that reach a person: debugger output and the one question the heap asks.
#pragma once

namespace platform {

// Writes a code page 932 text to the debugger. On Windows it goes to the debugger output;
// on Linux to stderr (as UTF-8) when ESL_DEBUG_OUTPUT is set in the environment, else nowhere.
void DebugOutput(const char* text);

// Asks a Yes/No question (code page 932 texts). Windows: a message box. Linux: a prompt on
// the terminal when standard input and error are terminals, else the answer is No.
bool AskYesNo(const char* text, const char* caption);

// Stops in an attached debugger; does nothing when none is attached.
void DebugBreakIfAttached();

}  // namespace platform
