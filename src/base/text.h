// UTF-16 text helpers shared by the whole core.
#ifndef KFP_BASE_TEXT_H_
#define KFP_BASE_TEXT_H_

#include <cstddef>
#include <string>

namespace kfp {

using u16string = std::u16string;

size_t StrLen(const char16_t* s);
// Copies at most cap - 1 units and always terminates (cap 0: nothing).
// Returns the number of units copied.
size_t CopyCut(char16_t* dst, size_t cap, const char16_t* src);
size_t CopyCut(char16_t* dst, size_t cap, const u16string& src);
size_t CopyCut(char* dst, size_t cap, const char* src);

// UTF-8 <-> UTF-16 (lone surrogates become U+FFFD). For file names of the
// posix backend, settings and tests; the ANSI code page is the platform's.
std::string ToUtf8(const u16string& s);
u16string FromUtf8(const std::string& s);
// ASCII-only widening, for literals built in narrow code.
u16string Widen(const char* ascii);

// Case-insensitive comparison as Windows does it for names (ASCII and
// Latin-1 letters fold; other characters compare as they are).
// Inline: the filters fold every unit of every hardware ID and title.
inline char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  // Latin-1 lower-case letters except the division sign and y-diaeresis.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  return c;
}
bool EqualsNoCase(const u16string& a, const u16string& b);
u16string ToUpper(const u16string& s);
bool StartsWith(const u16string& s, const u16string& prefix);
bool EndsWith(const u16string& s, const u16string& suffix);

// Windows-1252 code page: the ANSI code page of the posix machine image.
// Characters it lacks become '?', its default character.
std::string ToCp1252(const u16string& s);
u16string FromCp1252(const std::string& s);

}  // namespace kfp

#endif  // KFP_BASE_TEXT_H_
