// The patcher stub that `erisa patch build` starts from when no --stub is given: the one
// installed with the tool, found relative to the running program so that the Linux
// package (bin/ and share/erisa/) and the Windows ZIP (side by side) work alike.
#pragma once
#include <string>
#include <vector>

namespace erisa {

// The places looked at, in order, for the program at `program_path` (UTF-8):
// DIR/../share/erisa/patch.exe, then DIR/patch.exe, where DIR holds the program.
std::vector<std::string> DefaultStubCandidates(const std::string& program_path);

// The first candidate that is a file, for the running program; "" when there is none
// (`looked` then lists where it looked).
std::string FindDefaultStub(std::vector<std::string>* looked = nullptr);

}  // namespace erisa
