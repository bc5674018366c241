// Deployment settings: the update server's two base addresses, the two RSA
// public keys, the cipher key material and the analytics address, read once
// from kfpsettings.ini in the module folder (format: docs/settings.md).
//
// The values are secrets or deployment addresses: never trace them, never
// write them to the journal. A value that is missing or malformed is left
// empty (its users then fail closed) and its key name is traced once.
#ifndef KFP_DIAG_SETTINGS_H_
#define KFP_DIAG_SETTINGS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kfp {

constexpr const char16_t* kSettingsFileName = u"kfpsettings.ini";
constexpr const char16_t* kSettingsSection = u"Deployment";

struct DeploymentSettings {
  std::u16string http_base;   // "http://host/"
  std::u16string https_base;  // "https://host/"
  // DER SubjectPublicKeyInfo of RSA-2048 keys: 0 signs index and pre-index
  // containers, 1 signs packages. Empty when unusable.
  std::vector<uint8_t> public_key[2];
  std::vector<uint8_t> index_modulus;  // the 256 modulus bytes of key 0
  std::string index_key;               // 32 ASCII characters
  std::string feedback_key;            // 32 ASCII characters
  std::string vector;                  // 16 ASCII characters
  std::u16string analytics_address;
  std::u16string tracking_id;
  // Optional time limits of a package download (milliseconds); 0 when the
  // file has none, and the download stage's defaults apply.
  uint32_t package_no_progress_ms = 0;
  uint32_t package_stall_ms = 0;
};

// The settings in force, read at the first call. Thread-safe.
std::shared_ptr<const DeploymentSettings> GetSettings();

// Reads `path` now and makes it the settings in force (tests, tools).
void LoadSettingsFrom(const std::u16string& path);

// Checks a DER SubjectPublicKeyInfo of a 2048-bit RSA key with exponent
// 65537 (294 bytes) and copies out its 256 modulus bytes (without the
// leading zero of the integer).
bool ParseRsa2048PublicKey(const std::vector<uint8_t>& der, std::vector<uint8_t>* modulus);

// Standard base64 (with padding, no line breaks). False on any other text.
bool DecodeBase64(const std::u16string& text, std::vector<uint8_t>* out);

}  // namespace kfp

#endif  // KFP_DIAG_SETTINGS_H_
