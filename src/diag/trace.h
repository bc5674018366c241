// Debug trace and journal.
//
// The trace is off unless the flag file kfpdebug was present at load or the
// first word of the shared block is 1; with the switch off a call costs two
// comparisons. Lines go to the debugger and to evtrace.dll's
// SendDebugString. The journal logtrack.txt is always written.
#ifndef KFP_DIAG_TRACE_H_
#define KFP_DIAG_TRACE_H_

#include <cstdint>
#include <string>

#include "state/module.h"  // the switch: g_bDebugFile, g_pSharedTraceWord

namespace kfp {

inline bool TraceOn() {
  if (g_bDebugFile == 1) return true;
  volatile uint32_t* w = g_pSharedTraceWord;
  return w != nullptr && *w == 1;
}

// A prefixed trace line; the control characters of text arguments are
// escaped (base/format.h, VFormatLineA), the format's own are kept.
void Dbg_PrintImpl(const char* fmt, ...);
void Dbg_PrintWImpl(const char16_t* fmt, ...);
// One finished line of the library's own (not a format), sent as it is: the
// module state's printer, and lines that also go to the journal.
void Dbg_PrintLine(const char* line);
void Dbg_PrintLineW(const char16_t* line);

// Current local time as "YYYY/MM/DD hh:mm:ss".
std::string Dbg_TimeStamp();
// Appends "[time] message" to logtrack.txt; the message is not a format.
// It stays one line: control characters inside it are written as \r, \n,
// \t or \xHH, and only its final line end is kept.
void Dbg_LogTrack(const char* message);
// Appends one stamped line to a journal file of the data folder with the
// same mechanism (used for GDPR.log).
void Dbg_LogToFile(const char* file_name, const char* message);

int Con_Print(const char* fmt, ...);

// Forgets the loaded trace library (tests).
void Dbg_ResetTraceLibrary();

}  // namespace kfp

// The switch test stays inline so that a silent trace formats nothing.
#define Dbg_Print(...)                                       \
  do {                                                       \
    if (::kfp::TraceOn()) ::kfp::Dbg_PrintImpl(__VA_ARGS__); \
  } while (0)
#define Dbg_PrintW(...)                                       \
  do {                                                        \
    if (::kfp::TraceOn()) ::kfp::Dbg_PrintWImpl(__VA_ARGS__); \
  } while (0)

#endif  // KFP_DIAG_TRACE_H_
