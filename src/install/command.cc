/*
 * Turns an index command text into a program and its parameters, names the file that the
 * Authenticode check looks at, and runs a command hidden until it ends. Both uses expand
 * environment variables first and split afterwards, so a separator that comes out of a variable's
 * value counts too. They differ when expansion fails: the name is then taken from the text as
 * written, while the run refuses to start.
 */
#include "install/command.h"

#include <memory>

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
  // A quote right after the extension marks a quoted path; arguments behind that quote are
  // dropped.
  if (program.find(u".msi\"") != std::u16string::npos ||
      program.find(u".exe\"") != std::u16string::npos ||
      program.find(u".bat\"") != std::u16string::npos) {
    result = BetweenQuotes(program);
  } else if (!params.empty() && IsMsiexec(program) && params.find(u".msi") != std::u16string::npos) {
    if (params.find(u".msi\"") != std::u16string::npos) {
      result = BetweenQuotes(params);
    } else {
      // Unquoted parameters are searched word by word: "/i pkg.msi /qn" gives "pkg.msi". After the
      // last word start passes the size, which ends the loop.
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
  const std::u16string dir = directory != nullptr ? directory : u"";
  std::u16string text;
  // A null command leaves the text empty and ends in the failure branch below.
  bool expanded = command != nullptr &&
                  Sys().environment->Expand(command, kRunExpandChars, &text);
  CommandParts parts = SplitCommand(text);
  Dbg_PrintW(u"Proc_RunAndWaitTimeout - Dir : \"%s\", File : \"%s\", Parameters : \"%s\"\n",
             dir.c_str(), parts.program.c_str(), parts.parameters.c_str());
  // A command cut short by the expansion would run something else.
  std::unique_ptr<ChildProcess> child;
  if (!expanded || parts.program.empty() ||
      !Sys().processes
           ->ShellExecute(ShellExecuteRequest{u"", parts.program, parts.parameters, dir, kSwHide},
                          &child)
           .ok()) {
    Dbg_Print("Proc_RunAndWaitTimeout - ShellExecuteEx function fail\n");
    return 0;
  }
  // A start can succeed without giving a process to wait for; that still counts as started.
  if (child) {
    for (;;) {
      Sys().processes->PumpMessages();
      Sys().process->Sleep(100);
      // Wait(0) only polls, so messages keep being dispatched between the sleeps. The loop has no
      // time limit.
      if (child->Wait(0)) break;
    }
    child.reset();
  }
  Dbg_Print("Will sleep for %d ms all the way\n", static_cast<int>(milliseconds));
  return 1;
}

}  // namespace kfp
