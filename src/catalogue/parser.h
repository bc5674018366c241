// The index document parser: a catalogue (or session) document to update
// items that fit this machine.
#ifndef KFP_CATALOGUE_PARSER_H_
#define KFP_CATALOGUE_PARSER_H_

#include <cstdint>
#include <vector>

#include "catalogue/item.h"
#include "kfpcore.h"

namespace kfp {

// Parses `path` on a thread of its own and waits for it, appending the
// accepted items to `list`; then, when the document offered hotfix-type
// items, makes them the module's catalogue hotfix list (under the catalogue
// lock). `product` is a label for the trace and must be given; `blMode` is
// the run mode the catalogue OS name depends on; `identity` the machine the
// document must name. Returns ParsingUpdateItem's result, or 0x70001000 when
// an argument is missing or no thread started.
uint32_t ParseUpdateItemFile(const char16_t* path, const char16_t* product, UpdateItemList* list,
                             int32_t blMode, const MACHINE_IDENTITY& identity,
                             bool* use_board_model);

// The parse itself, on the calling thread. 0x70001000 when an argument is
// missing or the file does not exist; 1 otherwise, also when the document
// failed (items accepted before the failure stay in `list`). `hotfixes` is
// emptied and receives the catalogue's hotfix-type entries.
// `*use_board_model` (may be null) becomes true when the document names the
// board's model and not the system's: from then on the board's model is the
// machine's model (UseBoardModel), which the caller applies; the parser
// changes no state of the module.
uint32_t ParsingUpdateItem(const char16_t* path, UpdateItemList* list, int32_t blMode,
                           std::vector<INSTALLED_HOTFIX>* hotfixes,
                           const MACHINE_IDENTITY& identity, bool* use_board_model);

}  // namespace kfp

#endif  // KFP_CATALOGUE_PARSER_H_
