// Fuzzes the container classification and the signed-container walk. The
// first input byte picks what the rest is:
//   0  the file itself;
//   1  the file with the run's key modulus at offset 32, so that the walk
//      reaches the digest and the signature check;
//   2  a container signed here with the run's key: two bytes of header
//      size, one byte of change (none, one byte flipped, cut short, the
//      header size rewritten, bytes appended), two bytes where, then the
//      payload. A container left whole must verify and hand out exactly
//      its payload; one changed in its key, signature or payload must not.
// Settings carry the run's key, made at start-up by the publishing tool's
// code; nothing of it is kept.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "diag/settings.h"
#include "fuzz_files.h"
#include "fuzz_platform.h"
#include "publish.h"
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

std::u16string Base64(const std::string& der) {
  std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
  int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<int>(der.size()));
  out.resize(static_cast<size_t>(m));
  return kfp::Widen(out.c_str());
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

kfppub::Maker& TheMaker() {
  static kfppub::Maker maker;
  return maker;
}

enum Change { kWhole, kFlip, kCut, kHeaderSize, kAppend, kChanges };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kfpfuzz::MemoryFiles files(true);
  static KeyProfile profile;
  static std::string modulus;
  static bool installed = [] {
    char folder[] = "/tmp/kfp-container-fuzz-XXXXXX";
    std::string error;
    if (mkdtemp(folder) == nullptr || !TheMaker().Create(folder, kfppub::Deployment(), &error)) {
      fprintf(stderr, "container_fuzz: %s\n", error.c_str());
      abort();
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);  // the private keys stay in memory only
    const std::string der = TheMaker().PublicKey(0);
    profile.key = Base64(der);
    modulus = der.substr(33, 256);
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
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string payload;
  int change = -1;
  size_t where = 0;
  if (mode == 1 && bytes.size() >= 288) bytes.replace(32, 256, modulus);
  if (mode == 2) {
    if (bytes.size() < 5) return 0;
    const uint16_t header = static_cast<uint16_t>(
        544 + ((static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8)) % 2048));
    change = static_cast<uint8_t>(bytes[2]) % kChanges;
    where =
        static_cast<uint8_t>(bytes[3]) | (static_cast<size_t>(static_cast<uint8_t>(bytes[4])) << 8);
    payload = bytes.substr(5);
    Check(kfppub::MakeSignedContainer(TheMaker(), payload, &bytes, 0, header));
    switch (change) {
      case kFlip:
        where %= bytes.size();
        bytes[where] = static_cast<char>(bytes[where] ^ 0x20);
        break;
      case kCut: bytes.resize(where % bytes.size()); break;
      case kHeaderSize:
        bytes[16] = static_cast<char>(where & 0xFF);
        bytes[17] = static_cast<char>(where >> 8);
        break;
      case kAppend: bytes.append(1 + where % 64, static_cast<char>(where >> 8)); break;
      default: break;
    }
  }
  const kfp::u16string sign = u"C:\\c.sign", out = u"C:\\c.idx";
  files.files[kfpfuzz::MemoryFiles::Key(sign)] = bytes;
  files.files.erase(kfpfuzz::MemoryFiles::Key(out));
  kfp::Dat_GetType(sign.c_str());
  const int r = kfp::Dat_VerifyAndExtract(sign.c_str(), out.c_str());
  const auto written = files.files.find(kfpfuzz::MemoryFiles::Key(out));
  if (mode != 2) {
    // No signature can be forged here: a payload may never appear.
    Check(r == 0 && written == files.files.end());
    return 0;
  }
  const size_t header =
      544 + ((static_cast<uint8_t>(data[1]) | (static_cast<uint8_t>(data[2]) << 8)) % 2048);
  const bool signed_part_changed =
      (change == kFlip && where >= 32 && where < 544) || (change == kFlip && where >= header) ||
      (change == kCut && bytes.size() < header + payload.size()) || (change == kAppend);
  if (change == kWhole || (change == kFlip && where >= 544 && where < header) ||
      (change == kFlip && (where < 16 || (where >= 18 && where < 32)))) {
    // The signature covers the payload only: the rest of the header may
    // change without harm.
    if (payload.empty()) {
      Check(r == 0);
    } else {
      Check(r == 1 && written != files.files.end() && written->second == payload);
    }
  } else if (signed_part_changed) {
    Check(r == 0 && written == files.files.end());
  } else if (r == 1) {
    // Whatever verified hands out what its header names, nothing else.
    const size_t at = static_cast<uint8_t>(bytes[16]) | (static_cast<uint8_t>(bytes[17]) << 8);
    Check(written != files.files.end() && at < bytes.size() && written->second == bytes.substr(at));
  }
  return 0;
}
