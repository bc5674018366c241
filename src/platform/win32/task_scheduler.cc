// Task Scheduler 2.0 over COM.
#include "platform/task_scheduler.h"

#include "platform/win32/win32.h"

#include <objbase.h>
#include <oleauto.h>
#include <taskschd.h>

namespace kfp {
namespace win32 {
namespace {

// {0F87369F-A4E5-4CFC-BD3E-73E6154572DD}, defined here so that the library
// needs no taskschd import library.
const CLSID kClsidTaskScheduler = {
    0x0f87369f, 0xa4e5, 0x4cfc, {0xbd, 0x3e, 0x73, 0xe6, 0x15, 0x45, 0x72, 0xdd}};

// MinGW-w64's taskschd.h lacks these two trigger interfaces; declared from
// the SDK documentation.
const IID kIidLogonTrigger = {
    0x72dade38, 0xfae4, 0x4b3e, {0xba, 0xf4, 0x5d, 0x00, 0x9a, 0xf0, 0x2b, 0x1c}};
const IID kIidRegistrationTrigger = {
    0x4c8fec3a, 0xc218, 0x4e0c, {0xb2, 0x3d, 0x62, 0x90, 0x24, 0xdb, 0x91, 0xa2}};

// Calls go through the vtable, so these four methods must keep this order directly after those of
// ITrigger. Swapping or dropping one would make a call land in a different method without any
// compile error.
struct LogonTrigger : public ITrigger {
  virtual HRESULT STDMETHODCALLTYPE get_Delay(BSTR* delay) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Delay(BSTR delay) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UserId(BSTR* user) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserId(BSTR user) = 0;
};

// The same rule of order holds here; the pointer comes from QueryInterface with
// kIidRegistrationTrigger.
struct RegistrationTrigger : public ITrigger {
  virtual HRESULT STDMETHODCALLTYPE get_Delay(BSTR* delay) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Delay(BSTR delay) = 0;
};

// A reference that is released when it goes.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // Hands the address to a call that stores an already counted reference there. Whatever was held
  // is released first, so one Ref can be filled repeatedly without a leak.
  T** out() {
    reset();
    return &p_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // Clearing the pointer after the release keeps a later reset or the destructor from releasing
  // the same reference twice.
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// Owns a BSTR copy of a string for the length of a call. A temporary such as Bstr(task.author)
// lives until the end of the full expression, so the callee can read it, and it is freed right
// afterwards. The length is passed explicitly, so embedded nulls are copied too.
class Bstr {
 public:
  explicit Bstr(const u16string& s) : b_(SysAllocStringLen(W(s), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  // Lends the pointer; this object still frees it.
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

// VARIANT_TRUE is -1, so a plain cast of true, which gives 1, would not be the same value.
VARIANT_BOOL VBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

TaskResult Fail(TaskStep step, HRESULT hr, size_t trigger = 0) {
  return TaskResult::Fail(step, FromHresult(hr), trigger);
}

// The return after the switch covers a value outside the enumerators.
TASK_TRIGGER_TYPE2 TriggerType(TaskTriggerKind kind) {
  switch (kind) {
    case TaskTriggerKind::kLogon: return TASK_TRIGGER_LOGON;
    case TaskTriggerKind::kRegistration: return TASK_TRIGGER_REGISTRATION;
    case TaskTriggerKind::kDaily: return TASK_TRIGGER_DAILY;
  }
  return TASK_TRIGGER_LOGON;
}

class Win32TaskSession : public TaskSession {
 public:
  Win32TaskSession(ITaskService* service, ITaskFolder* root) : service_(service), root_(root) {}
  ~Win32TaskSession() override {
    // Both interfaces must go before CoUninitialize, which may unload the code behind them.
    root_->Release();
    service_->Release();
    CoUninitialize();
  }

  // Every failure of the lookup reads as absent, be it a missing task or a denied access.
  bool Exists(const u16string& name) override {
    Bstr path(name);
    Ref<IRegisteredTask> task;
    return SUCCEEDED(root_->GetTask(path, task.out())) && task.get() != nullptr;
  }

  TaskResult Delete(const u16string& name) override {
    Bstr path(name);
    HRESULT hr = root_->DeleteTask(path, 0);
    return FAILED(hr) ? Fail(TaskStep::kDelete, hr) : TaskResult::Ok();
  }

  TaskResult Register(const TaskDefinition& task) override {
    Ref<ITaskDefinition> def;
    HRESULT hr = service_->NewTask(0, def.out());
    if (FAILED(hr)) return Fail(TaskStep::kCreateDefinition, hr);

    {
      Ref<IRegistrationInfo> info;
      hr = def->get_RegistrationInfo(info.out());
      if (FAILED(hr)) return Fail(TaskStep::kRegistrationInfo, hr);
      hr = info->put_Author(Bstr(task.author));
      if (FAILED(hr)) return Fail(TaskStep::kAuthor, hr);
      hr = info->put_Description(Bstr(task.description));
      if (FAILED(hr)) return Fail(TaskStep::kDescription, hr);
    }

    {
      Ref<IPrincipal> principal;
      hr = def->get_Principal(principal.out());
      if (FAILED(hr)) return Fail(TaskStep::kPrincipal, hr);
      if (!task.principal.id.empty()) {
        hr = principal->put_Id(Bstr(task.principal.id));
        if (FAILED(hr)) return Fail(TaskStep::kPrincipalId, hr);
      }
      if (!task.principal.group_id.empty()) {
        hr = principal->put_GroupId(Bstr(task.principal.group_id));
        if (FAILED(hr)) return Fail(TaskStep::kPrincipalGroup, hr);
      }
      if (task.principal.logon_type != TaskLogonType::kUnset) {
        hr = principal->put_LogonType(static_cast<TASK_LOGON_TYPE>(task.principal.logon_type));
        if (FAILED(hr)) return Fail(TaskStep::kPrincipalLogonType, hr);
      }
      if (task.principal.run_level != TaskRunLevel::kUnset) {
        hr = principal->put_RunLevel(static_cast<TASK_RUNLEVEL_TYPE>(task.principal.run_level));
        if (FAILED(hr)) return Fail(TaskStep::kPrincipalRunLevel, hr);
      }
    }

    TaskResult r = ApplySettings(def.get(), task.settings);
    if (!r.ok()) return r;
    r = AddTriggers(def.get(), task.triggers);
    if (!r.ok()) return r;
    r = AddAction(def.get(), task.action);
    if (!r.ok()) return r;

    VARIANT none;
    VariantInit(&none);
    VARIANT sddl;
    VariantInit(&sddl);
    sddl.vt = VT_BSTR;
    sddl.bstrVal = SysAllocString(L"");
    Ref<IRegisteredTask> registered;
    hr = root_->RegisterTaskDefinition(Bstr(task.name), def.get(), task.create_flags, none, none,
                                       static_cast<TASK_LOGON_TYPE>(task.register_logon_type), sddl,
                                       registered.out());
    VariantClear(&sddl);
    return FAILED(hr) ? Fail(TaskStep::kRegister, hr) : TaskResult::Ok();
  }

 private:
  static TaskResult ApplySettings(ITaskDefinition* def, const TaskSettings& s) {
    // Without the apply flag the definition keeps all its default settings, and that counts as
    // success.
    if (!s.apply) return TaskResult::Ok();
    Ref<ITaskSettings> settings;
    HRESULT hr = def->get_Settings(settings.out());
    if (FAILED(hr)) return Fail(TaskStep::kSettings, hr);
    {
      Ref<IIdleSettings> idle;
      hr = settings->get_IdleSettings(idle.out());
      if (FAILED(hr)) return Fail(TaskStep::kIdleSettings, hr);
      hr = idle->put_StopOnIdleEnd(VBool(s.stop_on_idle_end));
      if (FAILED(hr)) return Fail(TaskStep::kIdleStopOnEnd, hr);
    }
    // Failures of the boolean settings are not checked.
    settings->put_AllowDemandStart(VBool(s.allow_demand_start));
    settings->put_StartWhenAvailable(VBool(s.start_when_available));
    settings->put_DisallowStartIfOnBatteries(VBool(s.disallow_start_if_on_batteries));
    settings->put_RunOnlyIfIdle(VBool(s.run_only_if_idle));
    settings->put_RunOnlyIfNetworkAvailable(VBool(s.run_only_if_network_available));
    settings->put_StopIfGoingOnBatteries(VBool(s.stop_if_going_on_batteries));
    hr = settings->put_ExecutionTimeLimit(Bstr(s.execution_time_limit));
    if (FAILED(hr)) return Fail(TaskStep::kExecutionTimeLimit, hr);
    hr = settings->put_MultipleInstances(static_cast<TASK_INSTANCES_POLICY>(s.multiple_instances));
    if (FAILED(hr)) return Fail(TaskStep::kMultipleInstances, hr);
    // A negative value means unset; 0 and above are passed on as TASK_COMPATIBILITY numbers.
    if (s.compatibility >= 0) {
      hr = settings->put_Compatibility(static_cast<TASK_COMPATIBILITY>(s.compatibility));
      if (FAILED(hr)) return Fail(TaskStep::kCompatibility, hr);
    }
    return TaskResult::Ok();
  }

  // Adds the triggers in list order and stops at the first failure. The position in the list
  // travels with the error, so a bad third trigger is reported with index 2. Triggers added before
  // it do no harm, as Register then gives up the whole definition.
  static TaskResult AddTriggers(ITaskDefinition* def, const std::vector<TaskTrigger>& triggers) {
    if (triggers.empty()) return TaskResult::Ok();
    Ref<ITriggerCollection> collection;
    HRESULT hr = def->get_Triggers(collection.out());
    if (FAILED(hr)) return Fail(TaskStep::kTriggerCollection, hr);
    for (size_t i = 0; i < triggers.size(); ++i) {
      TaskResult r = AddTrigger(collection.get(), triggers[i], i);
      if (!r.ok()) return r;
    }
    return TaskResult::Ok();
  }

  // Creates one trigger and fills it through two views of the same object: ITrigger for the shared
  // properties and the kind's own interface for delay or day interval. The properties are written
  // straight into the definition's collection, so nothing has to be added back at the end.
  static TaskResult AddTrigger(ITriggerCollection* collection, const TaskTrigger& t, size_t i) {
    Ref<ITrigger> trigger;
    HRESULT hr = collection->Create(TriggerType(t.kind), trigger.out());
    if (FAILED(hr)) return Fail(TaskStep::kTriggerCreate, hr, i);
    // The kind's own interface.
    Ref<LogonTrigger> logon;
    // For a known kind exactly one of the three is filled; the null tests further down use that to
    // tell the kinds apart.
    Ref<RegistrationTrigger> registration;
    Ref<IDailyTrigger> daily;
    switch (t.kind) {
      case TaskTriggerKind::kLogon:
        hr = trigger->QueryInterface(kIidLogonTrigger, logon.out_void());
        break;
      case TaskTriggerKind::kRegistration:
        hr = trigger->QueryInterface(kIidRegistrationTrigger, registration.out_void());
        break;
      case TaskTriggerKind::kDaily:
        hr = trigger->QueryInterface(__uuidof(IDailyTrigger), daily.out_void());
        break;
    }
    // One check serves all the cases, since each stores its result in hr.
    if (FAILED(hr)) return Fail(TaskStep::kTriggerInterface, hr, i);

    if (!t.id.empty()) {
      hr = trigger->put_Id(Bstr(t.id));
      if (FAILED(hr)) return Fail(TaskStep::kTriggerId, hr, i);
    }
    // A daily trigger matches neither line, so hr still holds the earlier success and the delay is
    // ignored.
    if (!t.delay.empty()) {
      if (logon.get() != nullptr) hr = logon->put_Delay(Bstr(t.delay));
      if (registration.get() != nullptr) hr = registration->put_Delay(Bstr(t.delay));
      if (FAILED(hr)) return Fail(TaskStep::kTriggerDelay, hr, i);
    }
    if (!t.start_boundary.empty()) {
      hr = trigger->put_StartBoundary(Bstr(t.start_boundary));
      if (FAILED(hr)) return Fail(TaskStep::kTriggerStartBoundary, hr, i);
    }
    if (daily.get() != nullptr) {
      // The property is a 16-bit signed number, so the interval must lie within 32767 to survive
      // the cast.
      hr = daily->put_DaysInterval(static_cast<short>(t.days_interval));
      if (FAILED(hr)) return Fail(TaskStep::kTriggerDaysInterval, hr, i);
    }
    // Either part alone is enough to fetch the pattern, and each is written only when given. With
    // an interval and no duration, for instance, the duration keeps its default.
    if (!t.repetition_interval.empty() || !t.repetition_duration.empty()) {
      Ref<IRepetitionPattern> repetition;
      hr = trigger->get_Repetition(repetition.out());
      if (FAILED(hr)) return Fail(TaskStep::kTriggerRepetition, hr, i);
      if (!t.repetition_duration.empty()) {
        hr = repetition->put_Duration(Bstr(t.repetition_duration));
        if (FAILED(hr)) return Fail(TaskStep::kTriggerRepetitionDuration, hr, i);
      }
      if (!t.repetition_interval.empty()) {
        hr = repetition->put_Interval(Bstr(t.repetition_interval));
        if (FAILED(hr)) return Fail(TaskStep::kTriggerRepetitionInterval, hr, i);
      }
    }
    // Written for every trigger, so a disabled one is still created and registered, but switched
    // off.
    hr = trigger->put_Enabled(VBool(t.enabled));
    if (FAILED(hr)) return Fail(TaskStep::kTriggerEnabled, hr, i);
    return TaskResult::Ok();
  }

  // Adds the one action, which starts a program. Create returns the general IAction, so the path
  // and arguments need a query for IExecAction. The path is written even when empty; the arguments
  // are skipped in that case.
  static TaskResult AddAction(ITaskDefinition* def, const TaskAction& a) {
    Ref<IActionCollection> actions;
    HRESULT hr = def->get_Actions(actions.out());
    if (FAILED(hr)) return Fail(TaskStep::kActionCollection, hr);
    Ref<IAction> action;
    hr = actions->Create(TASK_ACTION_EXEC, action.out());
    if (FAILED(hr)) return Fail(TaskStep::kActionCreate, hr);
    Ref<IExecAction> exec;
    hr = action->QueryInterface(__uuidof(IExecAction), exec.out_void());
    if (FAILED(hr)) return Fail(TaskStep::kActionInterface, hr);
    hr = exec->put_Path(Bstr(a.path));
    if (FAILED(hr)) return Fail(TaskStep::kActionPath, hr);
    if (!a.arguments.empty()) {
      hr = exec->put_Arguments(Bstr(a.arguments));
      if (FAILED(hr)) return Fail(TaskStep::kActionArguments, hr);
    }
    return TaskResult::Ok();
  }

  ITaskService* service_;
  ITaskFolder* root_;
};

class Win32TaskScheduler : public TaskScheduler {
 public:
  // Brings up COM, the service and the root folder in that order, and hands all three to the
  // session on success. Each failure path undoes what was done so far in reverse order, and the
  // caller's pointer stays empty.
  TaskResult Connect(std::unique_ptr<TaskSession>* session) override {
    // An old session ends first, with its own CoUninitialize, before COM is initialized again.
    session->reset();
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A thread that already lives in a single-threaded apartment refuses the first mode; the
    // second call joins that apartment. Either success, S_FALSE included, must be matched by one
    // CoUninitialize.
    if (FAILED(hr)) hr = CoInitialize(nullptr);
    if (FAILED(hr)) return Fail(TaskStep::kComInit, hr);

    ITaskService* service = nullptr;
    hr = CoCreateInstance(kClsidTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                          __uuidof(ITaskService), reinterpret_cast<void**>(&service));
    if (FAILED(hr) || service == nullptr) {
      CoUninitialize();
      // A success code with a null pointer would read as no error, so E_NOINTERFACE stands in for
      // it.
      return Fail(TaskStep::kCreateService, FAILED(hr) ? hr : E_NOINTERFACE);
    }
    VARIANT none;
    VariantInit(&none);
    // Four empty variants mean the local machine and the current user's identity.
    hr = service->Connect(none, none, none, none);
    if (FAILED(hr)) {
      service->Release();
      CoUninitialize();
      return Fail(TaskStep::kConnect, hr);
    }
    ITaskFolder* root = nullptr;
    hr = service->GetFolder(Bstr(u"\\"), &root);
    if (FAILED(hr) || root == nullptr) {
      service->Release();
      CoUninitialize();
      return Fail(TaskStep::kRootFolder, FAILED(hr) ? hr : E_NOINTERFACE);
    }
    session->reset(new Win32TaskSession(service, root));
    return TaskResult::Ok();
  }
};

}  // namespace
}  // namespace win32

TaskScheduler* DefaultTaskScheduler() {
  static win32::Win32TaskScheduler scheduler;
  return &scheduler;
}

}  // namespace kfp
