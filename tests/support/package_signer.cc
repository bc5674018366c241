#include "support/package_signer.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "pss_signer.h"

namespace kfptest {

bool SignPackageDigest(const std::string& pem, const uint8_t* digest, uint8_t* signature,
                       std::string* why) {
  // Runs sign the same packages again and again: each key is read once and
  // each package signed once.
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<kfppub::PssSigner>> signers;
  static std::map<std::string, std::vector<uint8_t>> made;
  const std::string id = pem + std::string(reinterpret_cast<const char*>(digest), 32);
  std::lock_guard<std::mutex> hold(lock);
  auto it = made.find(id);
  if (it != made.end()) {
    std::memcpy(signature, it->second.data(), it->second.size());
    return true;
  }
  std::unique_ptr<kfppub::PssSigner>& signer = signers[pem];
  if (!signer) {
    std::unique_ptr<kfppub::PssSigner> loaded(new kfppub::PssSigner);
    std::string reason;
    if (!loaded->Load(pem, &reason) || loaded->size() != 256) {
      if (why) *why = "the package key is no 2048-bit RSA key: " + reason;
      signers.erase(pem);
      return false;
    }
    signer = std::move(loaded);
  }
  // A salt of the digest's own: the same package gets the same signature.
  uint8_t salt[8];
  for (size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<uint8_t>(digest[i] ^ (0x5A + i));
  if (!signer->Sign(digest, salt, sizeof salt, signature)) {
    if (why) *why = "the package key does not sign";
    return false;
  }
  made[id].assign(signature, signature + signer->size());
  return true;
}

}  // namespace kfptest
