// Fuzzes the Linux Authenticode verifier: the input is the whole file (a
// PE image or an installer package), checked as a step program of a
// package is. The verdict must be one of the statuses Windows gives, and
// nothing may crash. ca.pem and disallowed.pem in the working folder, when
// present, become the trusted roots and the disallowed list.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "platform/trust.h"

namespace {

bool Copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return true;
}

std::string g_root;

std::string Setup() {
  char dir[] = "/tmp/kfp-authenticode-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  g_root = dir;
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
  });
  kfp::posix::SetImageRoot(dir);
  kfp::posix::MakeDirs(kfp::posix::ImagePath("system"));
  kfp::posix::MakeDirs(kfp::posix::ImagePath("C/fuzz"));
  Copy("ca.pem", kfp::posix::ImagePath("system/authenticode-ca.pem"));
  Copy("disallowed.pem", kfp::posix::ImagePath("system/authenticode-disallowed.pem"));
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string root = Setup();
  (void)root;
  const std::string native = kfp::posix::ImagePath("C/fuzz/setup.exe");
  {
    std::ofstream f(native, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::unique_ptr<kfp::TrustCheck> check = kfp::DefaultTrust()->Verify(u"C:\\fuzz\\setup.exe");
  switch (check->status()) {
    case kfp::kTrustOk:
    case kfp::kTrustNoSignature:
    case kfp::kTrustSubjectFormUnknown:
    case kfp::kTrustProviderUnknown:
    case kfp::kTrustSubjectNotTrusted:
    case kfp::kTrustExplicitDistrust:
    case kfp::kTrustBadDigest:
    case kfp::kTrustNoSignerCert: break;
    default: __builtin_trap();
  }
  check->Close();
  return 0;
}
