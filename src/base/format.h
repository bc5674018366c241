// printf-style formatting with fixed capacities and the Windows meaning of
// the conversions, the same on every platform:
//   narrow format: %s narrow, %S UTF-16, %c char, %C UTF-16 unit
//   wide format:   %s UTF-16, %S narrow, %c UTF-16 unit, %C char
//   %hs/%hc always narrow, %ls/%lc/%ws/%wc always UTF-16
//   d i u x X o p n-less; h hh l ll I64 I32 I z length prefixes; - + 0 # blank;
//   width, precision, '*'; %% ; e f g E G a via the C library.
// Narrow text is in the ANSI code page; conversions between the two go
// through the code page installed with SetFormatCodePage (the platform
// installs Process::ToAnsi/FromAnsi; until then UTF-8 stands in).
// Output that does not fit is cut at the capacity and always terminated;
// the result is the count of units written, or -1 when the text was cut.
#ifndef KFP_BASE_FORMAT_H_
#define KFP_BASE_FORMAT_H_

#include <cstdarg>
#include <cstddef>
#include <string>

namespace kfp {

int VFormatA(char* buf, size_t cap, const char* fmt, va_list ap);
int VFormatW(char16_t* buf, size_t cap, const char16_t* fmt, va_list ap);
// The same for one line of a trace: the control characters that text
// arguments (%s, %S, %c, %C) bring in are written as \r, \n, \t or \xHH,
// so that outside text cannot break the line or start one of its own; the
// format's own line breaks stay.
int VFormatLineA(char* buf, size_t cap, const char* fmt, va_list ap);
int VFormatLineW(char16_t* buf, size_t cap, const char16_t* fmt, va_list ap);
int FormatA(char* buf, size_t cap, const char* fmt, ...);
int FormatW(char16_t* buf, size_t cap, const char16_t* fmt, ...);

// The fixed-capacity helpers: the destination's capacity is in the name.
int FormatA256(char (&buf)[256], const char* fmt, ...);
int FormatA512(char (&buf)[512], const char* fmt, ...);
int FormatA1024(char (&buf)[1024], const char* fmt, ...);
int FormatW260(char16_t (&buf)[260], const char16_t* fmt, ...);
int FormatW1024(char16_t (&buf)[1024], const char16_t* fmt, ...);

// Unbounded forms for building texts and paths in the core.
std::string StrA(const char* fmt, ...);
std::u16string StrW(const char16_t* fmt, ...);

// The ANSI code page of %S and of the other width's %s. Null restores the
// UTF-8 stand-in.
using AnsiEncoder = std::string (*)(const std::u16string& text);
using AnsiDecoder = std::u16string (*)(const std::string& text);
void SetFormatCodePage(AnsiEncoder to_ansi, AnsiDecoder from_ansi);

}  // namespace kfp

#endif  // KFP_BASE_FORMAT_H_
