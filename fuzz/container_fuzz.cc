// Fuzzes the container classification and the signed-container walk: the
// input is the file. Settings carry a key generated at start-up, and inputs
// whose first byte is odd get that key's modulus at offset 32, so that the
// walk reaches the digest and the signature check.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "diag/settings.h"
#include "fuzz_files.h"
#include "fuzz_platform.h"
#include "index/container.h"
#include "platform/platform.h"
#include "platform/wrappers.h"

namespace {

// Serves the settings file's values without a file.
class KeyProfile : public kfp::ProfileWrapper {
 public:
  KeyProfile() : kfp::ProfileWrapper(nullptr) {}
  std::u16string key;
  std::u16string GetString(const std::u16string&, const std::u16string& name, const std::u16string&,
                           const std::u16string&, size_t) override {
    return name == u"IndexPublicKey" ? key : std::u16string();
  }
};

std::u16string Base64(const unsigned char* p, int n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), p, n);
  out.resize(static_cast<size_t>(m));
  return kfp::Widen(out.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kfpfuzz::MemoryFiles files;
  static KeyProfile profile;
  static std::string modulus;
  static bool installed = [] {
    EVP_PKEY* k = EVP_RSA_gen(2048);
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(k, &der);
    profile.key = Base64(der, n);
    modulus.assign(reinterpret_cast<const char*>(der) + 33, 256);
    OPENSSL_free(der);
    EVP_PKEY_free(k);
    kfp::Platform p = kfpfuzz::FuzzPlatform();
    p.files = &files;
    p.profile = &profile;
    p.crypto = kfp::DefaultCrypto();
    kfp::SetPlatform(&p);
    files.folders.insert(kfpfuzz::MemoryFiles::Key(u"C:\\K"));
    files.files[kfpfuzz::MemoryFiles::Key(u"C:\\K\\kfpsettings.ini")] = "";
    kfp::LoadSettingsFrom(u"C:\\K\\kfpsettings.ini");
    return true;
  }();
  (void)installed;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1) != 0 && bytes.size() >= 288) bytes.replace(32, 256, modulus);
  files.files[kfpfuzz::MemoryFiles::Key(u"C:\\c.sign")] = bytes;
  files.files.erase(kfpfuzz::MemoryFiles::Key(u"C:\\c.idx"));
  kfp::Dat_GetType(u"C:\\c.sign");
  int r = kfp::Dat_VerifyAndExtract(u"C:\\c.sign", u"C:\\c.idx");
  // No signature can be forged here: a payload may never appear.
  if (r != 0 || files.files.count(kfpfuzz::MemoryFiles::Key(u"C:\\c.idx")) != 0) __builtin_trap();
  return 0;
}
