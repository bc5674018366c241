// The running process: its module and host paths, libraries it loads,
// debug output, clocks and waits, its thread id, the UI language and the
// ANSI code page, and UUIDs.
//
// One production instance per backend (DefaultProcess), installed as
// Platform::process.
#ifndef KFP_PLATFORM_PROCESS_H_
#define KFP_PLATFORM_PROCESS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/errors.h"

namespace kfp {

struct LocalTime {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};

class Library {
 public:
  virtual ~Library() = default;  // unloads
  virtual void* Symbol(const char* name) = 0;
};

class Process {
 public:
  virtual ~Process() = default;
  // Full path of the process's main executable.
  virtual u16string HostExecutablePath() = 0;
  // Full path of the file this library was loaded from.
  virtual u16string ModulePath() = 0;
  // Keeps this library loaded until the process ends, so that a detached
  // thread still running its code survives the host's unload. Idempotent.
  virtual void PinModule() = 0;
  // Loads a library from a full path (never through a search path).
  // kErrModNotFound when it is missing or cannot be loaded.
  virtual SysError LoadLibrary(const u16string& full_path, std::unique_ptr<Library>* library) = 0;
  virtual void DebugOutputA(const char* text) = 0;
  virtual void DebugOutputW(const char16_t* text) = 0;
  virtual LocalTime GetLocalTime() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // A monotonic clock in microseconds from an arbitrary origin: for
  // deadlines and pacing, never for dates.
  virtual uint64_t MonotonicMicros() = 0;
  // Waits until MonotonicMicros() reaches `deadline_us`; returns at once
  // when it has passed. Uses the finest timer the system has, so that waits
  // of a millisecond or less keep their length (a plain Sleep(1) may last a
  // whole scheduler tick on Windows).
  virtual void SleepUntil(uint64_t deadline_us) = 0;
  virtual uint32_t CurrentThreadId() = 0;
  // GetUserDefaultUILanguage where the system has it; false otherwise.
  virtual bool UserDefaultUILanguage(uint16_t* language) = 0;
  // WideCharToMultiByte / MultiByteToWideChar with CP_ACP and no flags:
  // characters the code page lacks become its default character.
  virtual std::string ToAnsi(const u16string& text) = 0;
  virtual u16string FromAnsi(const std::string& text) = 0;
  // UuidCreate + UuidToStringA: a new random UUID in its 36-character
  // lower-case form with hyphens; false when none can be made.
  virtual bool CreateUuid(std::string* text) = 0;
};

// Forwards every call to its target; owns the library it wraps.
class LibraryWrapper : public Library {
 public:
  explicit LibraryWrapper(std::unique_ptr<Library> target) : target_(std::move(target)) {}
  Library* target() const { return target_.get(); }
  void* Symbol(const char* name) override { return target_->Symbol(name); }

 private:
  std::unique_ptr<Library> target_;
};

// Forwards every call to its target; a test overrides one method.
class ProcessWrapper : public Process {
 public:
  explicit ProcessWrapper(Process* target) : target_(target) {}
  Process* target() const { return target_; }

  u16string HostExecutablePath() override { return target_->HostExecutablePath(); }
  u16string ModulePath() override { return target_->ModulePath(); }
  void PinModule() override { target_->PinModule(); }
  SysError LoadLibrary(const u16string& full_path, std::unique_ptr<Library>* library) override {
    return target_->LoadLibrary(full_path, library);
  }
  void DebugOutputA(const char* text) override { target_->DebugOutputA(text); }
  void DebugOutputW(const char16_t* text) override { target_->DebugOutputW(text); }
  LocalTime GetLocalTime() override { return target_->GetLocalTime(); }
  void Sleep(uint32_t milliseconds) override { target_->Sleep(milliseconds); }
  uint64_t MonotonicMicros() override { return target_->MonotonicMicros(); }
  void SleepUntil(uint64_t deadline_us) override { target_->SleepUntil(deadline_us); }
  uint32_t CurrentThreadId() override { return target_->CurrentThreadId(); }
  bool UserDefaultUILanguage(uint16_t* language) override {
    return target_->UserDefaultUILanguage(language);
  }
  std::string ToAnsi(const u16string& text) override { return target_->ToAnsi(text); }
  u16string FromAnsi(const std::string& text) override { return target_->FromAnsi(text); }
  bool CreateUuid(std::string* text) override { return target_->CreateUuid(text); }

 private:
  Process* target_;
};

// The backend's production instance; lives for the whole process.
Process* DefaultProcess();

}  // namespace kfp

#endif  // KFP_PLATFORM_PROCESS_H_
