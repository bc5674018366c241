/*
 * Gives tests file and environment helpers, and a process service that stands between the library
 * and the real one. The file helpers go through Sys(), so they act on the services in force.
 * RecordingProcess stores debug output under its lock and fakes an answer only when its fields ask
 * for it, noting that to the census; otherwise those calls pass to ProcessWrapper.
 */
#include "support/seam.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "api/loader.h"
#include "state/module.h"
#include "support/census.h"
#include "diag/trace.h"

#ifdef _WIN32
#include "platform/win32/windows_h.h"
#endif

namespace kfptest {

using namespace kfp;

std::string ReadBytes(const u16string& path) {
  std::unique_ptr<File> f;
  if (!Sys()
           .files
           ->OpenFile(path, FileAccess::kRead, FileDisposition::kOpenExisting,
                      kShareRead | kShareWrite, &f)
           .ok()) {
    return {};
  }
  // An empty result can mean an empty file as well as one that did not open; use Exists() to tell
  // them apart.
  std::string out;
  char buf[65536];
  size_t n = 0;
  while (f->Read(buf, sizeof buf, &n).ok() && n > 0) out.append(buf, n);
  return out;
}

bool WriteBytes(const u16string& path, const std::string& bytes) {
  std::unique_ptr<File> f;
  if (!Sys()
           .files->OpenFile(path, FileAccess::kWrite, FileDisposition::kCreateAlways, 0, &f)
           .ok()) {
    return false;
  }
  return f->Write(bytes.data(), bytes.size()).ok();
}

bool Exists(const u16string& path) {
  uint32_t a = 0;
  return Sys().files->GetAttributes(path, &a);
}

void MakeDirs(const u16string& path) {
  // Starts past the drive root: for C:\a\b it creates C:\a at i = 4 and C:\a\b at i = 6. Results
  // are ignored because parents often exist already.
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\') Sys().files->CreateDirectory(path.substr(0, i));
  }
}

void RemoveTree(const u16string& path) {
  uint32_t a = 0;
  if (!Sys().files->GetAttributes(path, &a)) return;
  // Windows refuses to delete read-only files, so the attribute goes first.
  if (a & kAttrReadOnly) Sys().files->SetAttributes(path, a & ~kAttrReadOnly);
  // Only a real directory is emptied. A directory link is removed itself, and what it points to
  // stays.
  if ((a & kAttrDirectory) && !(a & kAttrReparsePoint)) {
    std::vector<DirEntry> entries;
    Sys().files->ListDirectory(path, &entries);
    for (const auto& e : entries) RemoveTree(path + u"\\" + e.name);
    Sys().files->RemoveDirectory(path);
  } else if (a & kAttrDirectory) {
    Sys().files->RemoveDirectory(path);
  } else {
    Sys().files->DeleteFile(path);
  }
}

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  // A null value deletes the variable, as the other branch does with unsetenv.
  SetEnvironmentVariableA(name, value);
#else
  if (value != nullptr) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

std::string GetEnv(const char* name) {
#ifdef _WIN32
  char buf[4096];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  // When the buffer is too small, the call returns the size it needs, so n is then at least sizeof
  // buf and the buffer is not used.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
#else
  const char* v = getenv(name);
  return v != nullptr ? v : "";
#endif
}

RecordingProcess::RecordingProcess() : ProcessWrapper(RealPlatform().process) {}
RecordingProcess::RecordingProcess(kfp::Process* target) : ProcessWrapper(target) {}

std::vector<std::string> RecordingProcess::Narrow() {
  std::lock_guard<std::mutex> hold(lock_);
  return narrow_lines;
}

std::vector<u16string> RecordingProcess::Wide() {
  std::lock_guard<std::mutex> hold(lock_);
  return wide_lines;
}

void RecordingProcess::ClearLines() {
  std::lock_guard<std::mutex> hold(lock_);
  narrow_lines.clear();
  wide_lines.clear();
}

// The whole line must match: Traced("x") finds "<kfpcore> x" but not "<kfpcore> x y".
bool RecordingProcess::Traced(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  return std::find(narrow_lines.begin(), narrow_lines.end(), "<kfpcore> " + line) !=
         narrow_lines.end();
}

bool RecordingProcess::TracedW(const u16string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  return std::find(wide_lines.begin(), wide_lines.end(), u"<kfpcore> " + line) != wide_lines.end();
}

u16string RecordingProcess::HostExecutablePath() {
  if (!host_path.empty()) CensusNoteInjection("process: host path");
  return host_path.empty() ? ProcessWrapper::HostExecutablePath() : host_path;
}

SysError RecordingProcess::LoadLibrary(const u16string& path, std::unique_ptr<Library>* lib) {
  // Counted before the check, so refused loads count too.
  ++load_attempts;
  if (fail_load) {
    CensusNoteInjection("process: no trace collector");
    return SysError::Of(kErrModNotFound);
  }
  return ProcessWrapper::LoadLibrary(path, lib);
}

void RecordingProcess::DebugOutputA(const char* text) {
  std::lock_guard<std::mutex> hold(lock_);
  narrow_lines.push_back(text);
}

void RecordingProcess::DebugOutputW(const char16_t* text) {
  std::lock_guard<std::mutex> hold(lock_);
  wide_lines.push_back(text);
}

// Has three outcomes: the real answer when nothing is faked, a failure that leaves *language
// alone, or success with ui_language.
bool RecordingProcess::UserDefaultUILanguage(uint16_t* language) {
  if (!fake_ui_language) return ProcessWrapper::UserDefaultUILanguage(language);
  CensusNoteInjection("process: ui language");
  if (!have_ui_language) return false;
  *language = ui_language;
  return true;
}

void RecordingProcess::Sleep(uint32_t) {}

// scope_ is declared after process, so it is built later and destroyed first; the recorder
// outlives its installation.
ScopedRecording::ScopedRecording() : scope_(&Platform::process, &process) {}

}  // namespace kfptest
