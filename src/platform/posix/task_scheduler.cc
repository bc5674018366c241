// Task Scheduler on Linux: each task is a Task Scheduler 2.0 XML document
// where Windows keeps it,
//   <image>/C/Windows/System32/Tasks/<name>
// in UTF-16LE with a byte-order mark and CR LF line ends, as Windows writes
// it. Only the root folder is used; nothing runs the tasks.
#include "platform/task_scheduler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/text.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"

namespace kfp {
namespace posix {
namespace {

constexpr const char16_t* kTasksFolder = u"C:\\Windows\\System32\\Tasks";

// HRESULT_FROM_WIN32.
int64_t HresultOf(uint32_t code) {
  // Error 5 becomes 0x80070005. The conversion starts from an unsigned value, so the 64-bit result
  // is positive (2147942405) and not sign-extended as a 32-bit HRESULT would be.
  return code == 0 ? 0 : static_cast<int64_t>(0x80070000u | (code & 0xFFFF));
}
SysError Failure(uint32_t code) { return SysError::Of(code, HresultOf(code)); }

// Characters of a text node or an attribute value in double quotes.
void AppendEscaped(u16string* out, const u16string& text) {
  for (char16_t c : text) {
    switch (c) {
      case u'&': *out += u"&amp;"; break;
      case u'<': *out += u"&lt;"; break;
      case u'>': *out += u"&gt;"; break;
      case u'"': *out += u"&quot;"; break;
      case u'\'': *out += u"&apos;"; break;
      default:
        // Tab, line feed and carriage return are the control characters XML 1.0 allows, so they
        // pass through. For the others, continue moves the loop on to the next character without
        // appending anything.
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') {
          continue;  // not representable in XML 1.0
        }
        *out += c;
    }
  }
}

// Builds indented XML in one string. Each Open needs a Close with the same name, since the writer
// keeps only the depth and not the names. Element names and the attrs argument go in unescaped, so
// attributes should be built with Attr; Leaf and Attr escape their values themselves.
class XmlWriter {
 public:
  void Open(const char16_t* name, const u16string& attrs = u16string()) {
    Indent();
    out_ += u'<';
    out_ += name;
    out_ += attrs;
    out_ += u">\r\n";
    ++depth_;
  }
  void Close(const char16_t* name) {
    --depth_;
    Indent();
    out_ += u"</";
    out_ += name;
    out_ += u">\r\n";
  }
  // Both tags stay on one line because line breaks or indentation inside the element would become
  // part of its value.
  void Leaf(const char16_t* name, const u16string& value) {
    Indent();
    out_ += u'<';
    out_ += name;
    out_ += u'>';
    AppendEscaped(&out_, value);
    out_ += u"</";
    out_ += name;
    out_ += u">\r\n";
  }
  void Bool(const char16_t* name, bool value) { Leaf(name, value ? u"true" : u"false"); }
  static u16string Attr(const char16_t* name, const u16string& value) {
    u16string a = u" ";
    a += name;
    a += u"=\"";
    AppendEscaped(&a, value);
    a += u'"';
    return a;
  }
  // Gives write access, so that Serialise can put the XML declaration in front before the first
  // Open.
  u16string& text() { return out_; }

 private:
  // Two spaces per level. Close lowers the depth before indenting, which lines the end tag up with
  // its start tag; a Close without an Open would make the depth negative and the cast count
  // enormous.
  void Indent() { out_.append(static_cast<size_t>(depth_) * 2, u' '); }
  u16string out_;
  int depth_ = 0;
};

// A null result tells Serialise to leave the element out, as it does for RunLevelName.
const char16_t* LogonTypeName(TaskLogonType t) {
  return t == TaskLogonType::kInteractiveToken ? u"InteractiveToken" : nullptr;
}

const char16_t* RunLevelName(TaskRunLevel r) {
  switch (r) {
    case TaskRunLevel::kHighest: return u"HighestAvailable";
    case TaskRunLevel::kLua: return u"LeastPrivilege";
    case TaskRunLevel::kUnset: break;
  }
  return nullptr;
}

const char16_t* InstancesName(TaskInstances i) {
  switch (i) {
    case TaskInstances::kParallel: return u"Parallel";
    case TaskInstances::kQueue: return u"Queue";
    case TaskInstances::kIgnoreNew: return u"IgnoreNew";
    case TaskInstances::kStopExisting: return u"StopExisting";
  }
  // Reached only for a value outside the enumerators above; unlike the two functions before it,
  // this one never returns null, because WriteSettings passes the result straight to Leaf.
  return u"IgnoreNew";
}

// The document's version follows the compatibility level, as Windows
// writes it (V1 "1.1", V2 "1.2", ...); the default level is V2.
u16string VersionOf(int32_t compatibility) {
  if (compatibility < 0) compatibility = kTaskCompatibilityV2;
  return u"1." + Widen(std::to_string(compatibility).c_str());
}

void WriteTrigger(XmlWriter* w, const TaskTrigger& t) {
  const char16_t* element = t.kind == TaskTriggerKind::kLogon          ? u"LogonTrigger"
                            : t.kind == TaskTriggerKind::kRegistration ? u"RegistrationTrigger"
                                                                       : u"CalendarTrigger";
  w->Open(element, t.id.empty() ? u16string() : XmlWriter::Attr(u"id", t.id));
  // The schema's order: base elements, then the kind's own.
  w->Bool(u"Enabled", t.enabled);
  if (!t.start_boundary.empty()) w->Leaf(u"StartBoundary", t.start_boundary);
  // One of the two values is enough to write the element; the empty one is then left out of it.
  if (!t.repetition_interval.empty() || !t.repetition_duration.empty()) {
    w->Open(u"Repetition");
    if (!t.repetition_interval.empty()) w->Leaf(u"Interval", t.repetition_interval);
    if (!t.repetition_duration.empty()) w->Leaf(u"Duration", t.repetition_duration);
    w->Close(u"Repetition");
  }
  // A daily trigger gets its day schedule and its delay is not written; the other kinds get only a
  // delay, if one is set.
  if (t.kind != TaskTriggerKind::kDaily) {
    if (!t.delay.empty()) w->Leaf(u"Delay", t.delay);
  } else {
    w->Open(u"ScheduleByDay");
    w->Leaf(u"DaysInterval", Widen(std::to_string(static_cast<int16_t>(t.days_interval)).c_str()));
    w->Close(u"ScheduleByDay");
  }
  w->Close(element);
}

void WriteSettings(XmlWriter* w, const TaskSettings& s) {
  w->Open(u"Settings");
  w->Leaf(u"MultipleInstancesPolicy", InstancesName(s.multiple_instances));
  w->Bool(u"DisallowStartIfOnBatteries", s.disallow_start_if_on_batteries);
  w->Bool(u"StopIfGoingOnBatteries", s.stop_if_going_on_batteries);
  w->Bool(u"AllowStartOnDemand", s.allow_demand_start);
  w->Bool(u"StartWhenAvailable", s.start_when_available);
  w->Bool(u"RunOnlyIfNetworkAvailable", s.run_only_if_network_available);
  w->Open(u"IdleSettings");
  w->Bool(u"StopOnIdleEnd", s.stop_on_idle_end);
  w->Close(u"IdleSettings");
  w->Bool(u"RunOnlyIfIdle", s.run_only_if_idle);
  if (!s.execution_time_limit.empty()) w->Leaf(u"ExecutionTimeLimit", s.execution_time_limit);
  w->Close(u"Settings");
}

u16string Serialise(const TaskDefinition& task) {
  XmlWriter w;
  // The declared encoding has to agree with the bytes Utf16LeWithBom produces; change them
  // together.
  w.text() = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";
  w.Open(u"Task",
         XmlWriter::Attr(u"version", VersionOf(task.settings.compatibility)) +
             XmlWriter::Attr(u"xmlns", u"http://schemas.microsoft.com/windows/2004/02/mit/task"));
  w.Open(u"RegistrationInfo");
  if (!task.author.empty()) w.Leaf(u"Author", task.author);
  w.Leaf(u"Description", task.description);
  // The URI is the task's path from the root folder, so a task named Backup gets \Backup.
  w.Leaf(u"URI", u"\\" + task.name);
  w.Close(u"RegistrationInfo");

  w.Open(u"Principals");
  w.Open(u"Principal",
         task.principal.id.empty() ? u16string() : XmlWriter::Attr(u"id", task.principal.id));
  if (!task.principal.group_id.empty()) w.Leaf(u"GroupId", task.principal.group_id);
  if (const char16_t* logon = LogonTypeName(task.principal.logon_type)) w.Leaf(u"LogonType", logon);
  if (const char16_t* level = RunLevelName(task.principal.run_level)) w.Leaf(u"RunLevel", level);
  w.Close(u"Principal");
  w.Close(u"Principals");

  if (task.settings.apply) WriteSettings(&w, task.settings);

  if (!task.triggers.empty()) {
    w.Open(u"Triggers");
    for (const auto& t : task.triggers) WriteTrigger(&w, t);
    w.Close(u"Triggers");
  }

  // Context refers to the Principal's id. Both are taken from principal.id and both are left out
  // when it is empty, so they cannot disagree.
  w.Open(u"Actions",
         task.principal.id.empty() ? u16string() : XmlWriter::Attr(u"Context", task.principal.id));
  w.Open(u"Exec");
  w.Leaf(u"Command", task.action.path);
  if (!task.action.arguments.empty()) w.Leaf(u"Arguments", task.action.arguments);
  w.Close(u"Exec");
  w.Close(u"Actions");
  w.Close(u"Task");
  return w.text();
}

std::string Utf16LeWithBom(const u16string& text) {
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + text.size() * 2);
  for (char16_t c : text) {
    // Writing the low byte first by hand keeps the output little-endian on any host: U+20AC
    // becomes AC 20. Surrogate pairs need no special care, as each half is a unit of its own.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// Task names are file names in the tasks folder; a backslash would name a
// sub-folder, which this scheduler does not keep.
bool ValidName(const u16string& name) {
  // These two would name the tasks folder itself and its parent instead of a file in it.
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
        c == u'<' || c == u'>' || c == u'|') {
      return false;
    }
  }
  return true;
}

// Turns a task name into its native file path. The name is checked before it is joined to the
// folder, so that it stays a single path component. Errors from MapPath are rebuilt through
// Failure to carry the matching HRESULT.
SysError TaskFile(const u16string& name, std::string* native) {
  if (!ValidName(name)) return Failure(kErrInvalidName);
  SysError e = MapPath(u16string(kTasksFolder) + u"\\" + name, native);
  return e.ok() ? e : Failure(e.code);
}

class PosixTaskSession : public TaskSession {
 public:
  bool Exists(const u16string& name) override {
    std::string path;
    struct stat st;
    // The order matters: TaskFile fills in path before stat uses it. An invalid name, a missing
    // file and a folder of that name all count as no such task.
    return TaskFile(name, &path).ok() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  TaskResult Delete(const u16string& name) override {
    std::string path;
    SysError e = TaskFile(name, &path);
    if (!e.ok()) return TaskResult::Fail(TaskStep::kDelete, e);
    if (unlink(path.c_str()) != 0) {
      SysError err = FromErrno(errno, path);
      // Before anything is registered the Tasks folder itself may be missing. That is reported as
      // file not found too, so a caller sees one code for an absent task.
      uint32_t code = err.code == kErrPathNotFound ? kErrFileNotFound : err.code;
      return TaskResult::Fail(TaskStep::kDelete, Failure(code));
    }
    return TaskResult::Ok();
  }

  TaskResult Register(const TaskDefinition& task) override {
    // What the scheduler itself refuses: an action without a program.
    if (task.action.path.empty()) {
      // Checked before the name, so a task with neither a program nor a valid name fails at
      // kActionPath.
      return TaskResult::Fail(TaskStep::kActionPath, Failure(kErrInvalidParameter));
    }
    std::string path;
    SysError e = TaskFile(task.name, &path);
    if (!e.ok()) return TaskResult::Fail(TaskStep::kRegister, e);
    MakeDirs(ParentOf(path));
    // The result of MakeDirs is not checked above; if the folder could not be made, this write
    // fails and reports the error.
    e = WriteFileAtomic(path, Utf16LeWithBom(Serialise(task)), 0644);
    if (!e.ok()) return TaskResult::Fail(TaskStep::kRegister, Failure(e.code));
    return TaskResult::Ok();
  }
};

class PosixTaskScheduler : public TaskScheduler {
 public:
  TaskResult Connect(std::unique_ptr<TaskSession>* session) override {
    // Sessions hold no state, so several of them work on the same files. The caller owns the new
    // one.
    session->reset(new PosixTaskSession);
    return TaskResult::Ok();
  }
};

}  // namespace
}  // namespace posix

TaskScheduler* DefaultTaskScheduler() {
  // Created on the first call and shared by later ones; callers must not delete it.
  static posix::PosixTaskScheduler scheduler;
  return &scheduler;
}

}  // namespace kfp
