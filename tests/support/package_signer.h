// Package signatures made while the tests run, by the publishing tool's
// signer (tools/kfp-publish/pss_signer.h): RSASSA-PSS (SHA-256, MGF1
// SHA-256, 8-byte salt) over a package's SHA-256 digest with the package
// key of the fixture maker folder (maker\package-key.pem, made with the
// fixtures at build time), whose public half the fixture settings carry.
// The library's own verifier then answers for real. Needs no crypto
// library (the step-program child links it too).
#ifndef KFP_TESTS_SUPPORT_PACKAGE_SIGNER_H_
#define KFP_TESTS_SUPPORT_PACKAGE_SIGNER_H_

#include <cstdint>
#include <string>

namespace kfptest {

// Signs `digest` (32 bytes) with the PEM private key `pem` into
// `signature` (256 bytes). False, with the reason in *why, when the key
// cannot be read.
bool SignPackageDigest(const std::string& pem, const uint8_t* digest, uint8_t* signature,
                       std::string* why);

}  // namespace kfptest

#endif  // KFP_TESTS_SUPPORT_PACKAGE_SIGNER_H_
