// The update history log: log.xml (and log2.xml for runs in another host)
// in the data folder, appended in place, read back on a worker thread.
//
// File: UTF-16LE with FF FE; "<logs sync="F">" CR LF, where F at byte 26 is
// 1 while a writer is busy; one "<log .../>" line per entry; "</logs>" CR LF.
#ifndef KFP_DIAG_HISTORY_H_
#define KFP_DIAG_HISTORY_H_

#include <cstdint>
#include <string>

#include "kfpcore.h"

namespace kfp {

struct XmlNode;

// Appends one entry to log.xml, journals it and broadcasts
// `log_changed_msg`. `result` nonzero means success; `type` and `severity`
// keep their low 8 bits; a null name or version is written as "(null)".
// A file held by another writer is retried for about 2 s; after that the
// entry is lost (the journal line is still written).
void WriteLog(uint32_t result, uint32_t log_changed_msg, const char16_t* description, uint32_t type,
              const char16_t* name, const char16_t* version, uint32_t severity);
// WriteLog with the entry's time given (seconds since 1970, low 32 bits).
void WriteLogAt(int32_t time, uint32_t result, uint32_t log_changed_msg,
                const char16_t* description, uint32_t type, const char16_t* name,
                const char16_t* version, uint32_t severity);

// An entry that must reach the log exactly once although the process may
// be killed between writing it and recording elsewhere that it was written
// (the run's journal, the registry records of a BIOS flash). The entry is
// noted under the library's key before it is written; a writer that finds
// the same entry noted and already in log.xml writes nothing. The caller
// calls LogEntryCommitted once its own record is updated. `also_log2`
// writes the entry to log2.xml too.
void WriteLogOnce(uint32_t result, uint32_t log_changed_msg, const char16_t* description,
                  uint32_t type, const char16_t* name, const char16_t* version, uint32_t severity,
                  bool also_log2 = false);
void LogEntryCommitted();

// The same entry in log2.xml; no journal line and no message.
void WriteLog2(uint32_t result, uint32_t log_changed_msg, const char16_t* description,
               uint32_t type, const char16_t* name, const char16_t* version, uint32_t severity);

// Readers of log.xml. The document is parsed on a thread of its own and
// kept while the file keeps its identity, size and last-write time; a
// reader that finds it kept answers from it on the caller's thread.
// Number of entries by the count rule; 0 when there is no readable file.
uint32_t GetLogCount();
// KFP_OK with `item` filled, KFP_ERR_BAD_ARGUMENT for a null record,
// KFP_ERR_GENERAL when there is no such entry or no readable file.
uint32_t GetLogItem(uint32_t index, LOG_ITEM* item);
// Deletes log.xml, waiting up to about 1 s for a busy writer: nonzero when
// deleted, 0 when the deletion failed, -1 when the file could not be opened.
int32_t ClearLogs();
// Forgets the kept document (the writers of log.xml call it).
void DropParsedLog();
// Appends `text` as one line of logtrack.txt.
void WriteLogForPatchNotifier(const char* text);

// Loads log.xml for `who` (the export's name in the traces): 0 with `root`
// the document element, -1 when there is no file, else the failure code.
int LoadLog(const char* who, XmlNode* root);

// The rules over a loaded document (`root` is the document element).
// Number of children that satisfy the count rule.
uint32_t CountLogEntries(const XmlNode& root);
// The `index`-th child that satisfies the item rule; false when none.
bool FindLogItem(const XmlNode& root, uint32_t index, LOG_ITEM* item);

// One entry line without its CR LF, escaped and kept within the line limit
// by shortening the description, then the name and version.
std::u16string FormatLogLine(int32_t time, uint32_t result, uint32_t type, const char16_t* name,
                             const char16_t* version, uint32_t severity,
                             const char16_t* description);

}  // namespace kfp

#endif  // KFP_DIAG_HISTORY_H_
