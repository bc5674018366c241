/*
 * Brings a model's index from the server or from the kept copy to a filtered list of update items.
 * MyGetUpgradableItems leads: it downloads when needed, has UnwrapIndexFile turn the enciphered
 * copy into a signed container, verifies that and extracts its document, then parses and filters.
 * The stages pass their results on as files with fixed names, so IndexFilesLock is held throughout
 * and taken again by the nested calls. Where both locks are needed, IndexFilesLock comes first and
 * IndexLock second.
 */
#include "index/retrieval.h"

#include <string>
#include <vector>

#include "state/identity_state.h"
#include "state/module.h"
#include "catalogue/filter.h"
#include "catalogue/parser.h"
#include "diag/analytics.h"
#include "base/format.h"
#include "base/text.h"
#include "diag/trace.h"
#include "diag/cipher.h"
#include "index/container.h"
#include "index/daily.h"
#include "index/locations.h"
#include "diag/settings.h"
#include "index/unzip.h"
#include "kfpcore.h"
#include "net/http_download.h"
#include "platform/platform.h"

namespace kfp {
namespace {

constexpr const char16_t* kCipherCopyName = u"cdat.tmp";
constexpr const char16_t* kDecipheredName = u"cdat.zip";
constexpr const char* kIndexLabel = "INDEX";
constexpr const char* kIndexEventValue = "4";

std::u16string WorkFile(const std::u16string& name) { return IndexWorkFolder() + u"\\" + name; }

void Delete(const std::u16string& path) { Sys().files->DeleteFile(path); }

// The category of the index events: the model as single-byte text.
std::string NarrowModel(const char16_t* model) {
  return Sys().process->ToAnsi(model != nullptr ? model : u"");
}

void SendIndexEvent(const char16_t* model, const std::string& action) {
  Send2GA(NarrowModel(model), action, kIndexLabel, kIndexEventValue);
}

// The failure path of a skipped or failed fetch.
uint32_t FailRetrieval(const char16_t* model, uint32_t code) {
  // MyGetUpgradableItems already holds IndexFilesLock here; RemoveIndexFiles takes it once more,
  // which works because the lock is re-entrant.
  RemoveIndexFiles(model);
  char text[256];
  // The code is printed as eight hexadecimal digits and returned unchanged, so the caller sees the
  // download's own state: the daily skip shows as 80000007.
  FormatA256(text,
             "Fail to connect to server or can't find index file in server, error code: %08X\n",
             code);
  Dbg_PrintLine(text);
  SendIndexEvent(model, "Sign Index Download fail");
  Dbg_LogTrack(text);
  return code;
}

// Called before filtering, so the trace shows what the document listed and not what this machine
// needs. Of the dependencies only the first is printed.
void TraceItems(const UpdateItemList& list) {
  for (const UPDATE_ITEM& item : list) {
    Dbg_Print("-----------------------------------------\n");
    Dbg_PrintW(u"\t Type: %d\n", static_cast<int>(item.Type));
    Dbg_PrintW(u"\t Severity: %d\n", static_cast<int>(item.Severity));
    Dbg_PrintW(u"\t Index: %d\n", static_cast<int>(item.Index));
    Dbg_PrintW(u"\t Title: %s\n", item.wszTitle.c_str());
    Dbg_PrintW(u"\t Version: %s\n", item.wszVersion.c_str());
    Dbg_PrintW(u"\t Description: %s\n", item.wszDescription.c_str());
    Dbg_PrintW(u"\t Size: %u\n", item.Size);
    Dbg_PrintW(u"\t Dependency[0]: %d\n", static_cast<int>(item.Dependence[0]));
    Dbg_PrintW(u"\t Dest path: %s\n", item.wszDestPath.c_str());
    Dbg_PrintW(u"\t SpecialItem: %d\n", static_cast<int>(item.SpecialItem));
    Dbg_PrintW(u"\t SpecialItem2: %d\n", static_cast<int>(item.SpecialItem2));
  }
  Dbg_Print("-----------------------------------------\n");
}

// The two names a signed container may carry inside the archive.
void SignNames(const char16_t* model, const char16_t* board_model, std::u16string* own,
               std::u16string* board) {
  *own = WorkFile(RemoteModelName(model != nullptr ? model : u"") + u".sign");
  *board = WorkFile(RemoteModelName(board_model != nullptr ? board_model : u"") + u".sign");
}

// Does the unwrapping for UnwrapIndexFile, which holds both locks and removes the work files
// whichever way this returns. Early returns therefore clean up nothing themselves. Names of
// unpacked files and folders are added to `unpacked`, also when extraction stops halfway.
uint32_t UnwrapLocked(const std::u16string& source, const std::u16string& destination,
                      const char16_t* model, const char16_t* board_model,
                      std::vector<std::u16string>* unpacked) {
  const std::u16string copy = WorkFile(kCipherCopyName);
  const std::u16string zip = WorkFile(kDecipheredName);
  std::u16string own_sign, board_sign;
  SignNames(model, board_model, &own_sign, &board_sign);
  // A container left by an earlier unwrap must not stand in for one that
  // this archive lacks.
  Delete(own_sign);
  Delete(board_sign);

  // Deciphering reads a copy, so the kept index itself is opened only for copying.
  Sys().files->CopyFile(source, copy, false);
  auto settings = GetSettings();
  Process* process = Sys().process;
  if (!Aes_DecryptFile(settings->index_key.c_str(), settings->vector.c_str(), nullptr, 0,
                       process->ToAnsi(copy).c_str(), process->ToAnsi(zip).c_str())) {
    SendIndexEvent(model, "Bad Index File");
    return KFP_ERR_INDEX_UNWRAP;
  }
  const uint32_t kind = Dat_GetType(zip.c_str());
  if (kind == RC_DAT_ERROR || kind == RC_DAT_UNKNOWN) {
    Dbg_Print("RC_DAT_ERROR or RC_DAT_UNKNOWN");
    SendIndexEvent(model, "Sign Index Download fail");
    return KFP_ERR_INDEX_UNWRAP;
  }
  // Stricter than the pre-index, where a bare container counts as a document without values.
  if (kind == RC_DAT_NORMAL) {
    // Only an archive holding the container is accepted.
    Dbg_Print("RC_DAT_COMPRESSED: can't create zip!");
    SendIndexEvent(model, "Sign Index Unzip fail");
    return KFP_ERR_INDEX_UNWRAP;
  }
  // Not trusted before its signature is checked: bounded, and everything
  // it unpacks is removed afterwards.
  if (UnZipFolderBounded(zip.c_str(), IndexWorkFolder().c_str(), kUntrustedArchiveLimits,
                         unpacked) != 1) {
    Dbg_Print("RC_DAT_COMPRESSED: unzip failed!");
    SendIndexEvent(model, "Sign Index Unzip fail");
    return KFP_ERR_INDEX_UNWRAP;
  }
  // The model's own container wins when the archive carries both; the board's is the fallback.
  const std::u16string* chosen = &own_sign;
  if (!FileExists(own_sign)) chosen = &board_sign;
  // Needed although unpacking reported success: UnZipFolderBounded also returns 1 when it could
  // not open the archive and so unpacked nothing.
  if (!FileExists(*chosen)) {
    Dbg_Print("RC_DAT_COMPRESSED: a bad zip file!");
    SendIndexEvent(model, "Bad Sign Index Zip");
    return KFP_ERR_INDEX_UNWRAP;
  }
  // Only the kind is checked here, not the signature. The destination must not be relied on until
  // the caller has passed it through Dat_VerifyAndExtract.
  if (Dat_GetType(chosen->c_str()) != RC_DAT_NORMAL) {
    Dbg_Print("RC_DAT_COMPRESSED: can't unzip!");
    SendIndexEvent(model, "Sign Index Unzip fail");
    return KFP_ERR_INDEX_UNWRAP;
  }
  Dbg_Print("RC_DAT_NORMAL!");
  if (Sys().files->CopyFile(*chosen, destination, false).ok())
    Dbg_Print("[3.4.7] Copy idx file succeeded");
  else Dbg_Print("[3.4.7] Copy idx file failed");
  return KFP_OK;
}

}  // namespace

namespace {

// Recursive because MyGetUpgradableItems holds it while calling UnwrapIndexFile and
// RemoveIndexFiles. Allocated and never freed, so it stays usable while static objects are being
// destroyed.
std::recursive_mutex& IndexFilesMutex() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}
// Nesting depth on the owning thread. The lock file is opened on the step from 0 to 1 and closed
// on the step from 1 to 0.
int g_indexFilesDepth = 0;        // guarded by IndexFilesMutex()
// Null while the lock is held means that it went on without the lock file.
File* g_indexLockFile = nullptr;  // guarded by IndexFilesMutex()
constexpr uint32_t kLockPollMs = 50;

SysError OpenIndexLockFile(std::unique_ptr<File>* file) {
  // Without write sharing a second writer is refused, in this process too.
  return Sys().files->OpenFile(DataFile(kIndexLockName), FileAccess::kWrite,
                               FileDisposition::kOpenAlways, kShareRead, file);
}

}  // namespace

// Takes the mutex against other threads first, then the lock file against other processes. The
// mutex stays locked until the destructor, so each object has to be destroyed on the thread that
// made it.
IndexFilesLock::IndexFilesLock() {
  IndexFilesMutex().lock();
  // A nested lock ends here: MyGetUpgradableItems raises the depth from 0 to 1 and opens the file,
  // UnwrapIndexFile within it goes from 1 to 2 and relies on that file.
  if (g_indexFilesDepth++ != 0) return;
  std::unique_ptr<File> file;
  // `waited` adds up the sleeps (0, 50, 100 and so on), not the time spent trying to open, so the
  // real wait can be somewhat longer than the deadline.
  for (uint32_t waited = 0;; waited += kLockPollMs) {
    SysError e = OpenIndexLockFile(&file);
    if (e.ok()) break;
    // Only another holder is worth the wait; a folder we cannot write
    // leaves the files as unguarded as they always were.
    if (e.code != kErrSharingViolation || waited >= kServerFileDeadlineMs) {
      Dbg_Print("Index files taken without their lock, err: %u\n", e.code);
      file.reset();
      break;
    }
    Sys().process->Sleep(kLockPollMs);
  }
  g_indexLockFile = file.release();
}

// The file is closed before the mutex is released, since the next thread may open it as soon as it
// gets the mutex. After a wait that was given up the pointer is null and the delete does nothing.
IndexFilesLock::~IndexFilesLock() {
  if (--g_indexFilesDepth == 0) {
    delete g_indexLockFile;
    g_indexLockFile = nullptr;
  }
  IndexFilesMutex().unlock();
}

// Probes by opening the lock file for a moment; the handle closes on return. Any error other than
// a sharing violation counts as not busy, in line with the constructor, which goes on without the
// file then.
bool IndexFilesBusy() {
  std::unique_lock<std::recursive_mutex> local(IndexFilesMutex(), std::try_to_lock);
  if (!local.owns_lock()) return true;
  // A recursive mutex lets its owner in again, so only the depth shows that this thread holds the
  // files.
  if (g_indexFilesDepth != 0) return false;  // this thread's own
  std::unique_ptr<File> file;
  return OpenIndexLockFile(&file).code == kErrSharingViolation;
}

// Not recursive: code that runs under it, such as UnwrapLocked, must not call UnwrapIndexFile.
// Taking it before IndexFilesLock would reverse the order used here and could deadlock.
std::mutex& IndexLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The name is appended directly, so DataPath has to end in a separator.
std::u16string IndexWorkFolder() { return DataPath() + u"Temp"; }

uint32_t UnwrapIndexFile(const std::u16string& source, const std::u16string& destination,
                         const char16_t* model, const char16_t* board_model) {
  IndexFilesLock files;
  std::lock_guard<std::mutex> hold(IndexLock());
  std::vector<std::u16string> unpacked;
  uint32_t result = UnwrapLocked(source, destination, model, board_model, &unpacked);
  // Runs on success and failure alike; the container has been copied to the destination by then.
  // The deletions after it cover the two work copies and both possible container names.
  RemoveCreated(unpacked);
  std::u16string own_sign, board_sign;
  SignNames(model, board_model, &own_sign, &board_sign);
  Delete(WorkFile(kCipherCopyName));
  Delete(WorkFile(kDecipheredName));
  Delete(own_sign);
  Delete(board_sign);
  return result;
}

// Clears only the work folder: model.cdat and model.dat in the data folder are left alone, so a
// failed download does not cost the kept index.
void RemoveIndexFiles(const char16_t* model) {
  IndexFilesLock files;
  const std::u16string m = RemoteModelName(model != nullptr ? model : u"");
  const std::u16string idx = WorkFile(m + u".idx");
  const std::u16string dat = WorkFile(m + u".dat");
  Dbg_PrintW(u"Delete index file: %s\n", idx.c_str());
  Dbg_PrintW(u"Delete encrypted index file: %s\n", dat.c_str());
  Delete(idx);
  Delete(WorkFile(m + u".ide"));
  Delete(dat);
}

// Works in the order kept copy, download, signature, parse, filter. The lock is held to the end,
// so no other unwrap can replace the document between its extraction and the parse.
uint32_t MyGetUpgradableItems(int32_t blMode, const char16_t* model, const char16_t* bios_version,
                              UpdateItemList* list, int32_t force, const MACHINE_IDENTITY& identity,
                              bool* use_board_model, TransferCause* cause) {
  // The outputs get their values before the first return, so a caller can read them after any
  // result.
  if (use_board_model != nullptr) *use_board_model = false;
  TransferCause ignored = TransferCause::kNone;
  // Pointed at a local when the caller passes none, so the later assignments need no null test.
  if (cause == nullptr) cause = &ignored;
  *cause = TransferCause::kNone;
  if (model == nullptr || list == nullptr) return KFP_ERR_GENERAL;
  IndexFilesLock files;
  Sys().files->CreateDirectory(IndexWorkFolder());
  const std::u16string m = RemoteModelName(model);
  const uint32_t line = identity.EnclosureKind;
  const std::u16string raw = WorkFile(m + u".dat");
  const std::u16string kept = DataFile(kKeptIndexName);
  const std::u16string verified = DataFile(kVerifiedIndexName);
  const std::u16string document = WorkFile(m + u".idx");
  Dbg_PrintW(u"wszModelNameOri = %s, wszModelName = %s\n", model, m.c_str());
  Dbg_Print("Type = %d\n", static_cast<int>(line));
  Dbg_PrintW(u"Raw file = %s", raw.c_str());
  Dbg_PrintW(u"Dat/7z file = %s", verified.c_str());
  Dbg_PrintW(u"Decrypt file = %s", document.c_str());
  Dbg_Print("blMode in MyGetUpgradableItems = %d", static_cast<int>(blMode));

  std::u16string folder, url;
  if (GetIndexFolder(blMode, line, &folder)) url = ComposeModelUrlExt(folder, m, u"dat");

  // Comes before the kept copy is looked at: on a skipped day the release tree returns no items
  // even when an index is on disk. `cause` stays kNone in that case.
  if (blMode == 1 && Idx_ReadDailySwitch()) {
    Dbg_Print("[3.3.3] Skip NB encrypted index file download");
    return FailRetrieval(model, HTTPDOWNLOAD_ERROR_STATUS);
  }

  // A kept copy rebuilds the verified container without the network; when
  // that fails the download below replaces it.
  if (force == 0 && FileExists(kept)) UnwrapIndexFile(kept, verified, model, identity.Type2Model);

  // The presence of model.dat decides here, not the result of the unwrap above. With force 1 the
  // download runs in any case; with force 0 it runs only when no container is there.
  if (force == 1 || !FileExists(verified)) {
    Dbg_PrintW(u"[3.4.7] Download encrypted file from %s", url.c_str());
    Dbg_PrintW(u"[3.4.7] Save encrypted file to %s", raw.c_str());
    // Into a file of this thread's own, which then becomes the kept copy
    // in one step: a fetch of another process never shares a file with it.
    const uint32_t state = FetchServerFileTo(url, raw, kept, cause);
    // FetchServerFileTo has been given `cause`, so it is passed on as the fetch left it.
    if (state != HTTPDOWNLOAD_COMPLETED) return FailRetrieval(model, state);
    // Here a failed unwrap ends the call, as the copy is fresh and there is no further source to
    // try.
    const uint32_t unwrapped = UnwrapIndexFile(kept, verified, model, identity.Type2Model);
    if (unwrapped != KFP_OK) {
      *cause = TransferCause::kSignature;
      return unwrapped;
    }
  } else {
    Dbg_PrintW(u"[3.4.7] Skip download from server, Idx File %s exists", verified.c_str());
  }

  Dbg_Print("Decrypt encrypted index file");
  // The signature check for both paths, kept copy and download. The document for the parser comes
  // into being only through this call.
  if (Dat_VerifyAndExtract(verified.c_str(), document.c_str()) != 1) {
    Dbg_Print("Decrypt encrypted index file failed\n");
    // Left behind, the refused container (and the kept copy it came from)
    // would be read again by every call without the force flag; without
    // them the next call fetches anew.
    Dbg_PrintW(u"Delete file: %s", verified.c_str());
    Delete(verified);
    Dbg_PrintW(u"Delete file: %s", kept.c_str());
    Delete(kept);
    Delete(document);
    SendIndexEvent(model, "Sign Index sign check fail\xA1\xA8");
    // A catalogue that cannot be trusted is a failure, not one that offers
    // nothing: the caller reports it as such.
    *cause = TransferCause::kSignature;
    return KFP_ERR_INDEX_UNWRAP;
  }
  Dbg_Print("Decrypt encrypted index file success\n");
  Dbg_Print("_blMode in MyGetUpgradableItems = %d", static_cast<int>(_blMode));
  bool board = false;
  ParseUpdateItemFile(document.c_str(), model, list, blMode, identity, &board);
  // The document named the board's model: the filters below match with it.
  MACHINE_IDENTITY machine = identity;
  // Works on a copy because `identity` is the caller's; the caller learns of the change through
  // use_board_model.
  if (board) UseBoardModel(&machine);
  if (use_board_model != nullptr) *use_board_model = board;
  Dbg_Print("After parsing index file, item count = %d", static_cast<int>(list->size()));
  Dbg_PrintW(u"Delete file: %s", document.c_str());
  Delete(document);
  Dbg_PrintW(u"Delete file: %s", verified.c_str());
  // The container is rebuilt on each call. model.cdat remains, so the next call with force 0 can
  // do that without the network.
  Delete(verified);

  if (!list->empty()) {
    if (g_bEnumerateFile) TraceItems(*list);
    // This can empty the list, which is why emptiness is tested a second time below.
    RemoveDuplicateItems(list, bios_version, machine);
  }
  if (!list->empty()) {
    Dbg_Print("[3.4.8] Index file check passed");
    Dbg_LogTrack("Index file check passed\n");
  } else {
    Dbg_Print("No items in the index file\n");
  }
  return KFP_OK;
}

}  // namespace kfp
