// Index command texts: "program", a separator, "parameters". The separator
// is the first "%%%", else the first "@@@", else the first "%%"; a text
// without one is a program without parameters.
#ifndef KFP_INSTALL_COMMAND_H_
#define KFP_INSTALL_COMMAND_H_

#include <cstdint>
#include <string>

namespace kfp {

constexpr size_t kProgramNameChars = 260;

struct CommandParts {
  std::u16string program;
  std::u16string parameters;  // empty: none
  bool has_separator = false;
};

// Splits an (already expanded) command text at its separator.
CommandParts SplitCommand(const std::u16string& text);

// The program file name that a step command runs, as the Authenticode check
// sees it: lower-cased, the quoted name of a quoted program, or the .msi
// file that an msiexec command installs. Writes at most 259 characters and
// a terminating zero into `out` (kProgramNameChars characters); an empty
// or null command gives an empty name.
void ExtractCommandProgram(const char16_t* command, char16_t* out);

// Starts the command hidden from `directory` and waits for it to end,
// dispatching the calling thread's messages every 100 ms. `milliseconds`
// is only traced. 1 when it was started (and any process it made has
// ended), 0 when it could not be started.
int Proc_RunAndWaitTimeout(const char16_t* directory, const char16_t* command,
                           uint32_t milliseconds);

// An update run's step command: Proc_RunAndWaitTimeout from the package's
// working folder `folder`, except that a program named with a folder (an
// absolute path, or one that the expansion makes absolute) starts only
// when it lies in `folder` or below it, or in %windir%\System32; any other
// counts as missing (0, nothing started). Bare names (msiexec, setup.exe)
// and batch files (through the system's cmd.exe) start as before.
int RunStepCommand(const char16_t* folder, const char16_t* command);

}  // namespace kfp

#endif  // KFP_INSTALL_COMMAND_H_
