// The update session file process.xml: the items a run left for after a
// restart, in the index document's vocabulary, read back by its parser and
// verified against the model's signed catalogue before they are trusted.
#ifndef KFP_INSTALL_SESSION_H_
#define KFP_INSTALL_SESSION_H_

#include <cstdint>
#include <string>

#include "catalogue/item.h"
#include "kfpcore.h"

namespace kfp {

// Writes `list` to `path` (null: process.xml in the data folder), through a
// temporary file beside it that replaces the old one in one step, so that a
// run killed while saving leaves the old session or the new one whole. The
// list is not changed. A file that cannot be written is traced and leaves
// no session at all: the old one may name steps that ran since. True when
// the new session is in place.
bool SaveUpdateStatus(const char16_t* model, int32_t blMode, const UpdateItemList& list,
                      const char16_t* path = nullptr);

// Restores the session of `path` (null: process.xml) into `list` and
// checks every item against the kept catalogue (model.cdat / model.dat):
// same display title, version and size, the same key name, type, non-empty
// commands, hash and package signature, and a path (when there is one)
// directly in the item's package folder. 1 when items were restored and all passed; 0
// otherwise, with `list` empty after a failed check. *blMode becomes the
// run mode the session was saved in (its "opt": 1 for the debug tree).
uint32_t RestoreUpdateStatusEx(const char16_t* model, int32_t* blMode, UpdateItemList* list,
                               const char16_t* path, const MACHINE_IDENTITY& identity);
uint32_t RestoreUpdateStatus(const char16_t* model, int32_t* blMode, UpdateItemList* list,
                             const MACHINE_IDENTITY& identity);

// Deletes process.xml of the data folder.
void DeleteProcessFile();

// The five special characters of XML as entities, and tab, CR and LF as
// character references (a parser would fold them otherwise).
std::u16string XmlEscape(const std::u16string& text);

// The run mode a session file was saved in: 0 for opt="1" (debug tree), 1
// for opt="0"; `fallback` when the first line says neither.
int32_t SessionRunMode(const std::u16string& path, int32_t fallback);

// True when every restored item has a catalogue twin (display title,
// version, size) and agrees with each twin on its key name, its type, its
// non-empty commands, its hash and its package signature, and its path is
// empty or names a file directly in its package folder.
bool VerifySessionItems(const UpdateItemList& restored, const UpdateItemList& catalogue);

}  // namespace kfp

#endif  // KFP_INSTALL_SESSION_H_
