// The client's scheduled tasks: the interactive program's restart task and
// the notifier's task, built as data and registered through the platform's
// task scheduler.
#ifndef KFP_TASKS_TASKS_H_
#define KFP_TASKS_TASKS_H_

#include <cstdint>
#include <string>

#include "kfpcore.h"
#include "platform/task_scheduler.h"

namespace kfp {

constexpr const char16_t* kRestartTaskName = u"KELO Fleet Patch";
constexpr const char16_t* kNotifierTaskName = u"Patch Notifier";
constexpr const char16_t* kTaskAuthor = u"KELOMAR COMPUTER INC.";
constexpr const char16_t* kFallbackAdminGroup = u"Administrators";

// "\"<host folder><program>\"", the action path of a client program.
std::u16string ProgramActionPath(const char16_t* program);

// The export's work (the export stores the run mode first): schedules the
// task the record selects, or (a flag set, or no record) only returns the length of
// the action path.
uint32_t SetTrigger(int32_t blMode, int32_t flag1, int32_t flag2, const TRIGGER_INFO* info);

// Creates "Patch Notifier" (logon, then hourly) when it is missing; 1 when
// the task exists afterwards.
int CheckPatchNotifier();

// The builders: 1 when the task was registered, 0 otherwise. A null text
// counts as empty.
// "KELO Fleet Patch"-style task: replaces the old one; "/t" in debug mode
// (blMode 0); a refused registration leaves the marker ctf (ctfd in debug
// mode) in the data folder.
int EnableTriggerLogon(const char16_t* task_name, const char16_t* action_path,
                       const TRIGGER_INFO* info, int32_t blMode);
// Replaces the task with one started at logon.
int EnableNotifierLogon(const char16_t* task_name, const char16_t* action_path,
                        const TRIGGER_INFO* info);
// Keeps an existing task (result 1); else creates it with a logon trigger
// and, when info->bRepeat is 1, a registration trigger.
int AddPatchNotifierTask(const char16_t* task_name, const char16_t* action_path,
                         const TRIGGER_INFO* info);
// Replaces the task with one that runs hourly on every `frequency`-th day,
// starting today at 23:59:59 (local time). `arguments` is not used: only
// the restart task's action takes arguments.
int AddLogonTriggerFromFEQ(const char16_t* task_name, const char16_t* author,
                           const char16_t* description, const char16_t* action_path,
                           const char16_t* arguments, int32_t frequency);

// Deletes the task. 1 when the scheduler was reached (deleted or not), 0
// when it could not be reached.
int DisableLogonAtStartup(const char16_t* task_name);

}  // namespace kfp

#endif  // KFP_TASKS_TASKS_H_
