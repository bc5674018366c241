// The two gates of a downloaded package: its RSA package signature before
// it is unpacked, and its size and the Authenticode signatures of its step
// programs after.
#ifndef KFP_INSTALL_VERIFY_H_
#define KFP_INSTALL_VERIFY_H_

#include <cstdint>
#include <functional>
#include <string>

#include "catalogue/item.h"

namespace kfp {

// 2016-07-01 00:00:00 UTC: items released from then on need signed programs.
constexpr uint32_t kAuthenticodeReleaseDate = 1467331200u;

// What the run hands the checks.
struct PackageCheckContext {
  std::string model;          // the model name (ANSI): category of usage events
  bool bios_flashed = false;  // the flashed-BIOS marker
  // Called on a failed stage 2 before its closing trace lines, where the
  // run reports the progress steps of the item's remaining commands.
  std::function<void()> report_remaining_steps;
};

// Stage 1: the SHA-256 of the package file (wszDestPath) carries a valid
// package signature (PackSig, public key 1).
bool CheckPackageSignature(const UPDATE_ITEM& item);

// Stage 2, after unpacking into `working_folder`. With the flashed-BIOS
// marker set it passes without any check; the caller then clears the
// marker (only one package skips). A failed item is black-listed here.
bool CheckUnpackedPackage(const UPDATE_ITEM& item, const char16_t* working_folder,
                          const PackageCheckContext& context);

// True when no step program (.exe or .msi) of the item fails the
// Authenticode check; one usage event when one does.
bool IsPackageSigned(const char16_t* working_folder, const UPDATE_ITEM& item,
                     const std::string& model);

// True only when the file exists and its embedded signature verifies.
bool VerifyAuthenticode(const char16_t* path);

}  // namespace kfp

#endif  // KFP_INSTALL_VERIFY_H_
