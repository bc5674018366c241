// Where the update server keeps its files, and how they are fetched.
//
// Base address (HTTPS unless kfphttp was present at load, g_bUseHttps) +
// one of twelve index folders (transport x tree x product line) or one of
// two settings folders + the model's file name. Addresses are composed as
// written, without adding separators or percent-encoding.
#ifndef KFP_INDEX_LOCATIONS_H_
#define KFP_INDEX_LOCATIONS_H_

#include <cstdint>
#include <string>

#include "net/http_download.h"

namespace kfp {

// Product lines (EnclosureKind of MACHINE_IDENTITY).
enum : uint32_t { kLineNotebook = 0, kLineAllInOne = 1, kLineDesktop = 2 };

// The base address for the transport in force. False when that setting is
// unusable (then nothing is fetched).
bool GetBaseAddress(std::u16string* base);

// Index folder: blMode 1 release tree, anything else debug tree. False for
// an unknown product line or an unusable base address.
bool GetIndexFolder(int32_t blMode, uint32_t product_line, std::u16string* folder);
// The operating-system name file's folder (the same for every product line).
bool GetSettingsFolder(int32_t blMode, std::u16string* folder);

// The model name as it appears in remote and local file names: every '/'
// becomes '_'.
std::u16string RemoteModelName(const std::u16string& model);

// "%s%s%s": folder + model + suffix (e.g. "_pre.dat").
std::u16string ComposeModelUrl(const std::u16string& folder, const std::u16string& model,
                               const char16_t* suffix);
// "%s%s.%s": folder + model + "." + extension.
std::u16string ComposeModelUrlExt(const std::u16string& folder, const std::u16string& model,
                                  const char16_t* extension);

// Fetches `url` into `local` through a download session without callback,
// polled every 100 ms until it is final. The final state (6: the file
// arrived whole), or 0 when no session could be made.
//
// For the whole files of the server (index, pre-index, operating-system
// names), whose old copy stays useful until a new one is complete: the
// download goes to FetchTemporaryPath(local) and replaces `local` only when
// it completed, in one step; after a failure `local` is as it was and the
// temporary file is gone. A replace refused for a moment (a reader holds
// `local`) is tried again; one that stays refused ends as
// HTTPDOWNLOAD_ERROR_INCOMPLETE, never as a write failure (a full disk).
// The session is limited to kServerFileMaxBytes and kServerFileDeadlineMs
// (net/http_download.h). `cause` (may be null) says why a failed fetch
// ended.
uint32_t FetchServerFile(const std::u16string& url, const std::u16string& local,
                         TransferCause* cause = nullptr);
// FetchServerFile whose completed download replaces `target` instead of
// `local` (the temporary file is still named after `local`).
uint32_t FetchServerFileTo(const std::u16string& url, const std::u16string& local,
                           const std::u16string& target, TransferCause* cause = nullptr);
// Where FetchServerFile downloads before it replaces `local`: a file of the
// calling thread's own (its id in the name), so that concurrent fetches of
// one file, in this process or another, never share it.
std::u16string FetchTemporaryPath(const std::u16string& local);

}  // namespace kfp

#endif  // KFP_INDEX_LOCATIONS_H_
