// Index retrieval: a verified copy of the model's index on disk (fetched
// from the update server when needed), unwrapped, parsed into update items
// and filtered against this machine.
//
// Files (data folder D, work folder D + "Temp", M = model with '/' as '_'):
//   Temp\M.dat     the index as downloaded (enciphered), deleted once kept
//   D\model.cdat   kept copy of the last downloaded index
//   Temp\cdat.tmp  copy of model.cdat for deciphering
//   Temp\cdat.zip  the deciphered archive
//   Temp\M.sign    the signed container from the archive (or the board's
//                  model name M2 + ".sign")
//   D\model.dat    the verified container, until its document is extracted
//   Temp\M.idx     the document handed to the parser
// Runs on the caller's thread. The work files have fixed names, so every
// retrieval, unwrap and clean-up of them holds IndexFilesLock, which keeps
// the threads and the processes of the machine apart.
#ifndef KFP_INDEX_RETRIEVAL_H_
#define KFP_INDEX_RETRIEVAL_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "catalogue/item.h"
#include "net/http_download.h"

namespace kfp {

constexpr const char16_t* kKeptIndexName = u"model.cdat";
constexpr const char16_t* kVerifiedIndexName = u"model.dat";

// The index lock: held for the whole of an unwrap. Never destroyed.
std::mutex& IndexLock();

// Holds the index work files (and the pre-index files) for one thread of
// the machine: a lock file in the data folder opened for exclusive access,
// so another process waits for it too. Re-entrant on one thread; waits as
// long as a server file may take, then goes on without it.
class IndexFilesLock {
 public:
  IndexFilesLock();
  ~IndexFilesLock();
  IndexFilesLock(const IndexFilesLock&) = delete;
  IndexFilesLock& operator=(const IndexFilesLock&) = delete;
};
// True when some thread or process holds the index files now. Never waits.
bool IndexFilesBusy();
constexpr const char16_t* kIndexLockName = u"index.lock";

// Data folder + "Temp" (no trailing backslash).
std::u16string IndexWorkFolder();

// Fills `list` with the items of the model's index that this machine
// needs. `blMode` 1 release tree, 0 debug; `bios_version` goes to the
// filters; `force` 1 downloads even when a verified copy is on disk.
// 1 when the steps ran through with a verified catalogue (the list may be
// empty); 0x80000007 when the index is skipped for today; the download's
// final state when it failed; 0x70001016 when the index could not be
// unwrapped or its signature does not verify (never an empty list that
// would read as "nothing to install"). `cause` (may be null) says why a
// failure ended: the download's cause, or kSignature for 0x70001016. `identity` is the machine (its line and
// board model); `*use_board_model` (may be null) reports the parser's
// decision that the board's model is the machine's from now on, for the
// caller to apply to the module's identity.
uint32_t MyGetUpgradableItems(int32_t blMode, const char16_t* model, const char16_t* bios_version,
                              UpdateItemList* list, int32_t force, const MACHINE_IDENTITY& identity,
                              bool* use_board_model, TransferCause* cause = nullptr);

// model.cdat (or any enciphered index at `source`) into the verified
// container `destination`, under the index lock; `board_model` is the
// machine's board model, the other name the archive may sign with. 1, or
// 0x70001016 with its usage event; the work files are removed either way.
uint32_t UnwrapIndexFile(const std::u16string& source, const std::u16string& destination,
                         const char16_t* model, const char16_t* board_model);

// The index clean-up: removes Temp\M.idx, Temp\M.ide and Temp\M.dat.
void RemoveIndexFiles(const char16_t* model);

}  // namespace kfp

#endif  // KFP_INDEX_RETRIEVAL_H_
