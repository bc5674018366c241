// Version comparison, hardware-ID matching and two small text operations.
#ifndef KFP_SYSINFO_VERSION_H_
#define KFP_SYSINFO_VERSION_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace kfp {

constexpr size_t kVersionParts = 10;
using VersionParts = std::array<int32_t, kVersionParts>;

// Splits a version at its dots (an initial V or v dropped, empty pieces
// skipped) and reads the first ten pieces as hexadecimal numbers, clamped
// to the signed 32-bit range; missing or unreadable pieces are 0.
VersionParts ParseVersion(const char16_t* text);

// 1 when `newer` is a higher version than `current` over the first nine
// parts, or `current` is exactly "NONE"; else 0 (also for a null text).
int CompareItemByVersion(const char16_t* current, const char16_t* newer);

// 1 when every "&"-separated token of `catalogue_id` occurs in `device_id`,
// ignoring case; 0 when either text is empty.
int CompareHWID(const char16_t* device_id, const char16_t* catalogue_id);

// Copies the text after the first "." (all of it when there is none) into
// `dst`, cut to cap - 1 units and terminated.
void Str_AfterFirstDot(const char16_t* text, char16_t* dst, size_t cap);

// Replaces every occurrence of `pattern` in `text` (a buffer of at least
// 260 units) from the left, without searching inserted text again. A text
// longer than 260 units is left as it is; a replacement that would not fit
// in 259 units ends the operation there, so the text is never cut.
void Str_ReplaceString(char16_t* text, const char16_t* pattern, const char16_t* replacement);

}  // namespace kfp

#endif  // KFP_SYSINFO_VERSION_H_
