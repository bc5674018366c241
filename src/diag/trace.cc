#include "diag/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "state/module.h"
#include "base/format.h"
#include "base/text.h"
#include "platform/platform.h"

namespace kfp {

namespace {

constexpr size_t kLine = 4096;
constexpr char kPrefixA[] = "<kfpcore> ";
constexpr char16_t kPrefixW[] = u"<kfpcore> ";
constexpr size_t kPrefixLen = 10;

// The trace collector's entry: one narrow NUL-terminated line.
typedef void (*SendDebugStringFn)(const char*);

std::atomic<Library*> g_traceLib{nullptr};
std::atomic<SendDebugStringFn> g_sendDebugString{nullptr};
std::mutex g_traceLibLock;  // one publisher at a time

// Loads evtrace.dll from the host folder, then the module folder, by full
// path only: a planted copy in the working folder or on PATH never loads.
bool EnsureTraceLibrary() {
  if (g_traceLib.load(std::memory_order_acquire) != nullptr) return true;
  u16string host = HostFolder();
  u16string module = ModuleFolder();
  std::unique_ptr<Library> lib;
  SysError e = Sys().process->LoadLibrary(host + u"evtrace.dll", &lib);
  if (!e.ok() && !EqualsNoCase(host, module)) {
    e = Sys().process->LoadLibrary(module + u"evtrace.dll", &lib);
  }
  if (!e.ok() || !lib) return false;
  auto fn = reinterpret_cast<SendDebugStringFn>(lib->Symbol("SendDebugString"));
  std::lock_guard<std::mutex> hold(g_traceLibLock);
  if (g_traceLib.load(std::memory_order_relaxed) != nullptr) {
    return true;  // another thread won: our handle closes, its count absorbs it
  }
  // The entry point first: whoever sees the handle also sees the entry.
  g_sendDebugString.store(fn, std::memory_order_release);
  g_traceLib.store(lib.release(), std::memory_order_release);  // kept for the process
  return true;
}

std::mutex g_journalLock;

// A prefixed line, to the debugger and the collector.
void EmitA(const char* line) {
  Sys().process->DebugOutputA(line);
  if (!EnsureTraceLibrary()) return;
  SendDebugStringFn fn = g_sendDebugString.load(std::memory_order_acquire);
  if (fn != nullptr) fn(line);
}

void EmitW(const char16_t* line) {
  Sys().process->DebugOutputW(line);
  if (!EnsureTraceLibrary()) return;
  char narrow[kLine];
  CopyCut(narrow, sizeof narrow, Sys().process->ToAnsi(line).c_str());
  SendDebugStringFn fn = g_sendDebugString.load(std::memory_order_acquire);
  if (fn != nullptr) fn(narrow);
}

}  // namespace

// The arguments are names, paths and texts from the catalogue, the caller
// and the machine: their control characters are escaped, so that each
// call stays one line of its own.
void Dbg_PrintImpl(const char* fmt, ...) {
  if (!TraceOn()) return;
  char line[kLine];
  memcpy(line, kPrefixA, kPrefixLen);
  va_list ap;
  va_start(ap, fmt);
  VFormatLineA(line + kPrefixLen, kLine - kPrefixLen, fmt, ap);
  va_end(ap);
  EmitA(line);
}

void Dbg_PrintWImpl(const char16_t* fmt, ...) {
  if (!TraceOn()) return;
  char16_t line[kLine];
  memcpy(line, kPrefixW, kPrefixLen * sizeof(char16_t));
  va_list ap;
  va_start(ap, fmt);
  VFormatLineW(line + kPrefixLen, kLine - kPrefixLen, fmt, ap);
  va_end(ap);
  EmitW(line);
}

void Dbg_PrintLine(const char* text) {
  if (!TraceOn()) return;
  char line[kLine];
  memcpy(line, kPrefixA, kPrefixLen);
  CopyCut(line + kPrefixLen, kLine - kPrefixLen, text != nullptr ? text : "");
  EmitA(line);
}

void Dbg_PrintLineW(const char16_t* text) {
  if (!TraceOn()) return;
  char16_t line[kLine];
  memcpy(line, kPrefixW, kPrefixLen * sizeof(char16_t));
  CopyCut(line + kPrefixLen, kLine - kPrefixLen, text != nullptr ? text : u"");
  EmitW(line);
}

void Dbg_ResetTraceLibrary() {
  delete g_traceLib.exchange(nullptr);
  g_sendDebugString.store(nullptr);
}

std::string Dbg_TimeStamp() {
  LocalTime t = Sys().process->GetLocalTime();
  char buf[512];
  FormatA512(buf, "%.2d/%.2d/%.2d %.2d:%.2d:%.2d", t.year, t.month, t.day, t.hour, t.minute,
             t.second);
  return buf;
}

void Dbg_LogToFile(const char* file_name, const char* message) {
  // The path is formed in the ANSI code page, as the journal always was.
  char path[260];
  char data[260];
  Fs_GetDataPathA(data, sizeof data);
  FormatA(path, sizeof path, "%s%s", data, file_name);
  char msg[1024];
  CopyCut(msg, sizeof msg, message != nullptr ? message : "");
  std::string line = "[" + Dbg_TimeStamp() + "] ";
  // One message, one stamped line: the control characters that names and
  // texts from outside bring in are escaped; only the message's own line
  // end stays, stored as CR LF (text mode).
  size_t end = strlen(msg);
  while (end > 0 && (msg[end - 1] == '\n' || msg[end - 1] == '\r')) --end;
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(msg[i]);
    if (c >= 0x20 && c != 0x7F) {
      line += msg[i];
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      line += "\\x";
      line += kHex[c >> 4];
      line += kHex[c & 15];
    }
  }
  for (size_t i = end; msg[i] != 0; ++i) {
    if (msg[i] == '\n') line += "\r\n";
  }
  // One write per line under the lock: threads of this process never
  // interleave, and append mode keeps other processes' lines whole.
  std::lock_guard<std::mutex> hold(g_journalLock);
  std::unique_ptr<File> f;
  SysError e = Sys().files->OpenFile(Sys().process->FromAnsi(path), FileAccess::kAppend,
                                     FileDisposition::kOpenAlways, kShareRead | kShareWrite, &f);
  if (!e.ok() || !f) return;
  f->Write(line.data(), line.size());
  f->Flush();
}

void Dbg_LogTrack(const char* message) { Dbg_LogToFile("logtrack.txt", message); }

int Con_Print(const char* fmt, ...) {
  char buf[kLine];
  va_list ap;
  va_start(ap, fmt);
  VFormatA(buf, sizeof buf, fmt, ap);
  va_end(ap);
  size_t n = strlen(buf);
  fwrite(buf, 1, n, stdout);
  return static_cast<int>(n);
}

}  // namespace kfp
