// The platform of the fuzz targets: text conversion in the ANSI code page
// of the machine image and nothing else. No file, no registry, no image.
#ifndef KFP_FUZZ_FUZZ_PLATFORM_H_
#define KFP_FUZZ_FUZZ_PLATFORM_H_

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
