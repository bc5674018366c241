// The platform of the fuzz targets: text conversion in the ANSI code page
// of the machine image and nothing else. No file, no registry, no image.
#ifndef KFP_FUZZ_FUZZ_PLATFORM_H_
#define KFP_FUZZ_FUZZ_PLATFORM_H_

#include <cstring>
#include <memory>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/wrappers.h"

namespace kfpfuzz {

class TextOnlyProcess : public kfp::ProcessWrapper {
 public:
  TextOnlyProcess() : kfp::ProcessWrapper(nullptr) {}
  std::string ToAnsi(const kfp::u16string& text) override { return kfp::ToCp1252(text); }
  kfp::u16string FromAnsi(const std::string& text) override { return kfp::FromCp1252(text); }
};

// The trace collector as the targets load it: present, and it drops every
// line. Loaded once, it spares each traced line the load attempt a missing
// collector costs; the trace's formatting still runs.
class NullTraceLibrary : public kfp::Library {
 public:
  void* Symbol(const char* name) override {
    return std::strcmp(name, "SendDebugString") == 0 ? reinterpret_cast<void*>(&Drop) : nullptr;
  }

 private:
  static void Drop(const char*) {}
};

inline kfp::SysError LoadNullTrace(const kfp::u16string& path, std::unique_ptr<kfp::Library>* lib) {
  if (path.size() >= 11 && kfp::EqualsNoCase(path.substr(path.size() - 11), u"evtrace.dll")) {
    lib->reset(new NullTraceLibrary);
    return {};
  }
  return kfp::SysError::Of(kfp::kErrModNotFound);
}

// The platform record with only the text-only process.
inline kfp::Platform& FuzzPlatform() {
  static TextOnlyProcess process;
  static kfp::Platform platform = [] {
    kfp::Platform p;
    p.process = &process;
    return p;
  }();
  return platform;
}

}  // namespace kfpfuzz

#endif  // KFP_FUZZ_FUZZ_PLATFORM_H_
