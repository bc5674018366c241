#include "install/command.h"

#include <memory>

#include "base/path.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "platform/processes.h"

namespace kfp {
namespace {

constexpr size_t kRunExpandChars = 1024;

char16_t Lower(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // The accented Latin-1 capitals also lie 32 below their small letters; 0xD7 in their midst is
  // the multiplication sign and stays as it is.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

std::u16string ToLower(std::u16string s) {
  for (char16_t& c : s) c = Lower(c);
  return s;
}

// The text between the first two double quotes; `s` itself with fewer.
std::u16string BetweenQuotes(const std::u16string& s) {
  size_t open = s.find(u'"');
  if (open == std::u16string::npos) return s;
  size_t close = s.find(u'"', open + 1);
  if (close == std::u16string::npos) return s;
  return s.substr(open + 1, close - open - 1);
}

bool IsMsiexec(const std::u16string& program) {
  return EqualsNoCase(program, u"msiexec.exe") || EqualsNoCase(program, u"msiexec");
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Where a step program named with a folder may lie: the package's working
// folder (or below it) and the system folder, both by their full path.
// Bare names are left to the shell's search, which begins in the working
// folder. *file gets the program to start: the name as written, or the
// canonical full path of one that names a folder. False when the program
// lies anywhere else: it then counts as missing.
bool ConfinedProgram(const std::u16string& directory, const std::u16string& program,
                     std::u16string* file) {
  size_t b = 0, e = program.size();
  while (b < e && IsBlank(program[b])) ++b;
  while (e > b && IsBlank(program[e - 1])) --e;
  std::u16string name = program.substr(b, e - b);
  if (name.size() >= 2 && name.front() == u'"' && name.back() == u'"')
    name = name.substr(1, name.size() - 2);
  if (name.find_first_of(u"\\/:") == std::u16string::npos) {
    *file = program;
    return true;
  }
  std::u16string folder, system, canonical;
  const bool have_folder = CanonicalPath(directory, &folder);
  std::u16string windows;
  if (Sys().environment->Expand(u"%windir%\\System32", kRunExpandChars, &windows))
    CanonicalPath(windows, &system);
  const bool absolute =
      name.size() >= 2 && (name[1] == u':' || name[0] == u'\\' || name[0] == u'/');
  if (absolute) {
    if (!CanonicalPath(name, &canonical)) return false;
  } else if (!have_folder || !CanonicalPath(folder + u"\\" + name, &canonical)) {
    return false;
  }
  const bool in_package =
      have_folder && canonical.size() > folder.size() && PathIsInside(canonical, folder);
  const bool in_system =
      !system.empty() && canonical.size() > system.size() && PathIsInside(canonical, system);
  if (!in_package && !in_system) return false;
  *file = canonical;
  return true;
}

int RunAndWaitImpl(const char16_t* directory, const char16_t* command, uint32_t milliseconds,
                   bool confined) {
  const std::u16string dir = directory != nullptr ? directory : u"";
  std::u16string text;
  bool expanded = command != nullptr && Sys().environment->Expand(command, kRunExpandChars, &text);
  CommandParts parts = SplitCommand(text);
  Dbg_PrintW(u"Proc_RunAndWaitTimeout - Dir : \"%s\", File : \"%s\", Parameters : \"%s\"\n",
             dir.c_str(), parts.program.c_str(), parts.parameters.c_str());
  std::u16string file = parts.program;
  bool allowed = true;
  if (confined && expanded && !file.empty() && !ConfinedProgram(dir, parts.program, &file)) {
    Dbg_PrintW(
        u"Proc_RunAndWaitTimeout - %s is neither in the package nor in the system "
        u"folder\n",
        parts.program.c_str());
    allowed = false;
  }
  // A command cut short by the expansion would run something else.
  std::unique_ptr<ChildProcess> child;
  if (!expanded || !allowed || file.empty() ||
      !Sys()
           .processes
           ->ShellExecute(ShellExecuteRequest{u"", file, parts.parameters, dir, kSwHide}, &child)
           .ok()) {
    Dbg_Print("Proc_RunAndWaitTimeout - ShellExecuteEx function fail\n");
    return 0;
  }
  if (child) {
    for (;;) {
      Sys().processes->PumpMessages();
      Sys().process->Sleep(100);
      if (child->Wait(0)) break;
    }
    child.reset();
  }
  Dbg_Print("Will sleep for %d ms all the way\n", static_cast<int>(milliseconds));
  return 1;
}

}  // namespace

CommandParts SplitCommand(const std::u16string& text) {
  CommandParts parts;
  size_t at = std::u16string::npos, width = 0;
  // "%%%" has to be tried before "%%", which it contains: "a%%%b" gives "a" and "b", not "a" and
  // "%b". The kind decides, not the position, so "a%%b@@@c" splits into "a%%b" and "c".
  for (const char16_t* sep : {u"%%%", u"@@@", u"%%"}) {
    at = text.find(sep);
    if (at != std::u16string::npos) {
      width = StrLen(sep);
      break;
    }
  }
  if (at == std::u16string::npos) {
    parts.program = text;
    return parts;
  }
  parts.has_separator = true;
  parts.program = text.substr(0, at);
  parts.parameters = text.substr(at + width);
  return parts;
}

void ExtractCommandProgram(const char16_t* command, char16_t* out) {
  if (out == nullptr) return;
  out[0] = 0;
  if (command == nullptr || *command == 0) return;
  std::u16string text;
  // A text that does not fit expanded is checked as written: its program
  // then names no file of the package and the check fails.
  if (!Sys().environment->Expand(command, kProgramNameChars, &text))
    text = std::u16string(command).substr(0, kProgramNameChars - 1);

  CommandParts parts = SplitCommand(text);
  std::u16string program = ToLower(parts.program);
  const std::u16string& params = parts.parameters;
  std::u16string result;
  if (program.find(u".msi\"") != std::u16string::npos ||
      program.find(u".exe\"") != std::u16string::npos ||
      program.find(u".bat\"") != std::u16string::npos) {
    result = BetweenQuotes(program);
  } else if (!params.empty() && IsMsiexec(program) &&
             params.find(u".msi") != std::u16string::npos) {
    if (params.find(u".msi\"") != std::u16string::npos) {
      result = BetweenQuotes(params);
    } else {
      size_t start = 0;
      while (start <= params.size()) {
        size_t end = params.find(u' ', start);
        if (end == std::u16string::npos) end = params.size();
        std::u16string word = params.substr(start, end - start);
        if (word.find(u".msi") != std::u16string::npos) {
          result = word;
          break;
        }
        start = end + 1;
      }
    }
  } else {
    result = program;
  }
  CopyCut(out, kProgramNameChars, result);
}

int Proc_RunAndWaitTimeout(const char16_t* directory, const char16_t* command,
                           uint32_t milliseconds) {
  return RunAndWaitImpl(directory, command, milliseconds, false);
}

int RunStepCommand(const char16_t* folder, const char16_t* command) {
  return RunAndWaitImpl(folder, command, 0, true);
}

}  // namespace kfp
