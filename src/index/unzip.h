// ZIP archive extraction with the library's own reader on zlib: stored and
// deflated entries, folders, the central directory, ZIP64 sizes and offsets,
// data in front of the archive (a self-extracting stub); no encryption. An entry whose name is absolute, names a drive or stream,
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
// word of UnZipFolder; *error is 0 or the failure number (2 copy, 4 count,
// 5 limits).
uint32_t ExtractZipArchive(const std::u16string& zip, const std::u16string& destination,
                           int* error);

// What an archive that is not trusted yet may unpack: its directory may
// list at most `max_entries` entries and `max_total_bytes` uncompressed
// bytes, or nothing of it is written.
struct ZipLimits {
  uint32_t max_entries;
  uint64_t max_total_bytes;
};
// The index and pre-index archives, unpacked before their signature is
// checked.
constexpr ZipLimits kUntrustedArchiveLimits = {16, 64ull << 20};

// UnZipFolder within `limits` (failure 5, traced, when the archive's
// directory asks for more). Every file and folder it creates in
// `destination` is added to *created in the order made, whether or not the
// extraction succeeds, so that the caller can remove what it did not ask
// for (RemoveCreated).
uint32_t UnZipFolderBounded(const char16_t* zip, const char16_t* destination,
                            const ZipLimits& limits, std::vector<std::u16string>* created);
// Deletes the files and (then empty) folders of a `created` list, last
// first.
void RemoveCreated(const std::vector<std::u16string>& created);

// An entry name as the archive stores it (UTF-8 when `utf8`, else code page
// 437) turned into relative path components. False when it is refused.
// *is_folder is set for a name that ends with a separator.
bool SplitEntryName(const std::string& raw, bool utf8, std::vector<std::u16string>* components,
                    bool* is_folder);

}  // namespace kfp

#endif  // KFP_INDEX_UNZIP_H_
