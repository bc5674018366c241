// Windows paths as text: the one canonical spelling that every check of
// "does this path lie in that folder" compares.
#ifndef KFP_BASE_PATH_H_
#define KFP_BASE_PATH_H_

#include <string>

namespace kfp {

// Canonicalises a drive-absolute Windows path the way the system resolves
// it: '/' as '\'; the \\?\, \??\ and \\.\ prefixes dropped; runs of
// separators and trailing separators removed; "." dropped and ".." taken
// back (never above the drive root); trailing dots and blanks of a name
// dropped; the drive letter upper-cased (names keep their case: compare
// them without regard to it). False, with *canonical empty, for anything
// that is not plainly a file or folder of a drive: a relative or
// drive-relative path, a UNC or device path, a device name (CON, NUL,
// COM1, LPT1.txt, ...) as any component, a name holding a control
// character or one of < > : " | ? *, a name of dots and blanks only.
bool CanonicalPath(const std::u16string& path, std::u16string* canonical);

// True when the canonical `path` is the canonical `folder` itself or lies
// below it, without regard to case.
bool PathIsInside(const std::u16string& path, const std::u16string& folder);

}  // namespace kfp

#endif  // KFP_BASE_PATH_H_
