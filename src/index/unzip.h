// ZIP archive extraction with the library's own reader on zlib: stored and
// deflated entries, folders, the central directory (no ZIP64, no
// encryption). An entry whose name is absolute, names a drive or stream,
// climbs out of the destination or would be written through a link is
// refused and fails the extraction.
#ifndef KFP_INDEX_UNZIP_H_
#define KFP_INDEX_UNZIP_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kfp {

// Unpacks `zip` into the existing folder `destination` on a worker thread
// and waits for it. 1 on success, 0 on failure. A missing archive or
// destination copies nothing and still gives 1 (callers check for the
// files they expect). After the copy the destination must hold at least as
// many entries as the archive's root.
uint32_t UnZipFolder(const char16_t* zip, const char16_t* destination);

// The worker's body, on the calling thread (fuzzing, tests): the result
// word of UnZipFolder; *error is 0 or the failure number (2 copy, 4 count).
uint32_t ExtractZipArchive(const std::u16string& zip, const std::u16string& destination,
                           int* error);

// An entry name as the archive stores it (UTF-8 when `utf8`, else code page
// 437) turned into relative path components. False when it is refused.
// *is_folder is set for a name that ends with a separator.
bool SplitEntryName(const std::string& raw, bool utf8, std::vector<std::u16string>* components,
                    bool* is_folder);

}  // namespace kfp

#endif  // KFP_INDEX_UNZIP_H_
