// Fuzzes the library's judgement of an Authenticode signature (the status
// mapping and the certificate-chain decisions around OpenSSL): the embedded
// signature (DER PKCS #7 signed data) as the verifier extracts it, judged
// against a trusted-roots file and a disallowed list.
//
// The first input byte picks what the rest is:
//   0 (mod 4)  the whole input is the signature's bytes (DER begins with
//              0x30), judged against the roots and disallowed list of the
//              working folder (ca.pem, disallowed.pem) when present;
//   else       a signature made here from a pool of certificates made at
//              start-up (a root, an intermediate under it, a leaf under the
//              intermediate, a leaf straight under the root, a self-signed
//              stranger): five bytes choose the signer, the certificates
//              carried, the roots trusted, the disallowed list, whether the
//              verifier accepted the file, the old verifier's header, and a
//              byte to flip; the rest is the signed content. Unless a byte
//              was flipped, the verdict must be the one the choices imply.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/trust_posix.h"
#include "platform/trust.h"

namespace {

enum Cert { kRoot, kIntermediate, kLeaf, kDirectLeaf, kStranger, kCerts };

struct Pool {
  EVP_PKEY* key[kCerts] = {};
  X509* cert[kCerts] = {};
  std::string folder;
  // trusted-<mask>.pem over {root, stranger}; disallowed-<n>.pem: none, the
  // leaf, the intermediate, the direct leaf.
  std::string Trusted(int mask) const {
    return folder + "/trusted-" + std::to_string(mask) + ".pem";
  }
  std::string Disallowed(int n) const {
    return folder + "/disallowed-" + std::to_string(n) + ".pem";
  }
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

X509* MakeCert(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuer_key, bool ca,
               long serial) {
  X509* x = X509_new();
  Check(x != nullptr);
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 3650);
  X509_set_pubkey(x, key);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name),
                             -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : n);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints,
                                           ca ? "critical,CA:TRUE" : "CA:FALSE");
  Check(bc != nullptr);
  X509_add_ext(x, bc, -1);
  X509_EXTENSION_free(bc);
  Check(X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0);
  return x;
}

void WritePem(const std::string& path, const std::vector<X509*>& certs) {
  FILE* f = fopen(path.c_str(), "w");
  Check(f != nullptr);
  for (X509* c : certs) PEM_write_X509(f, c);
  fclose(f);
}

Pool& ThePool() {
  static Pool* pool = [] {
    Pool* p = new Pool;
    char dir[] = "/tmp/kfp-authenticode-blob-XXXXXX";
    Check(mkdtemp(dir) != nullptr);
    p->folder = dir;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ThePool().folder, ignored);
    });
    for (int i = 0; i < kCerts; ++i) {
      p->key[i] = EVP_EC_gen("P-256");
      Check(p->key[i] != nullptr);
    }
    p->cert[kRoot] = MakeCert(p->key[kRoot], "Root", nullptr, nullptr, true, 1);
    p->cert[kIntermediate] =
        MakeCert(p->key[kIntermediate], "Intermediate", p->cert[kRoot], p->key[kRoot], true, 2);
    p->cert[kLeaf] =
        MakeCert(p->key[kLeaf], "Leaf", p->cert[kIntermediate], p->key[kIntermediate], false, 3);
    p->cert[kDirectLeaf] =
        MakeCert(p->key[kDirectLeaf], "Direct leaf", p->cert[kRoot], p->key[kRoot], false, 4);
    p->cert[kStranger] = MakeCert(p->key[kStranger], "Stranger", nullptr, nullptr, true, 5);
    for (int mask = 0; mask < 4; ++mask) {
      std::vector<X509*> roots;
      if (mask & 1) roots.push_back(p->cert[kRoot]);
      if (mask & 2) roots.push_back(p->cert[kStranger]);
      WritePem(p->Trusted(mask), roots);
    }
    const Cert listed[4] = {kCerts, kLeaf, kIntermediate, kDirectLeaf};
    for (int n = 0; n < 4; ++n) {
      std::vector<X509*> certs;
      if (listed[n] != kCerts) certs.push_back(p->cert[listed[n]]);
      WritePem(p->Disallowed(n), certs);
    }
    return p;
  }();
  return *pool;
}

bool IsStatus(uint32_t s) {
  return s == kfp::kTrustOk || s == kfp::kTrustNoSignature || s == kfp::kTrustSubjectNotTrusted ||
         s == kfp::kTrustExplicitDistrust || s == kfp::kTrustBadDigest ||
         s == kfp::kTrustNoSignerCert;
}

// The issuer a certificate of the pool needs on its way to a root.
bool Chains(int signer, int carried, int trusted) {
  const bool root = (trusted & 1) != 0;
  switch (signer) {
    case kLeaf: return root && (carried & (1 << kIntermediate)) != 0;
    case kDirectLeaf: return root;
    case kIntermediate: return root;
    case kStranger: return (trusted & 2) != 0;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ThePool();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 4 == 0) {
    for (bool accepted : {false, true}) {
      uint32_t s = kfp::posix::JudgeSignatureBlob(data, size, "ca.pem", "disallowed.pem", accepted);
      Check(IsStatus(s));
      // A refused file never comes out verified.
      Check(accepted || s != kfp::kTrustOk);
    }
    return 0;
  }
  if (size < 6) return 0;
  const Pool& pool = ThePool();
  static const int kSigners[4] = {kLeaf, kDirectLeaf, kStranger, kIntermediate};
  const int signer = kSigners[data[1] & 3];
  const bool signer_carried = (data[1] & 4) == 0;
  const int carried = data[2] & 0x1F;  // one bit per certificate of the pool
  const int trusted = data[3] & 3;
  const int disallowed = (data[3] >> 2) & 3;
  const bool accepted = (data[3] & 0x10) != 0;
  const bool old_header = (data[3] & 0x20) != 0;
  const bool flip = (data[3] & 0x40) != 0;
  const size_t flip_at = data[4];
  const std::string content(reinterpret_cast<const char*>(data) + 5, size - 5);

  STACK_OF(X509)* extra = sk_X509_new_null();
  for (int i = 0; i < kCerts; ++i)
    if ((carried & (1 << i)) != 0 && (i != signer || !signer_carried))
      sk_X509_push(extra, pool.cert[i]);
  BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  int flags = PKCS7_BINARY | PKCS7_DETACHED | PKCS7_NOSMIMECAP;
  if (!signer_carried) flags |= PKCS7_NOCERTS;
  PKCS7* p7 =
      PKCS7_sign(pool.cert[signer], pool.key[signer], signer_carried ? extra : nullptr, in, flags);
  BIO_free(in);
  Check(p7 != nullptr);
  // Without the signer's certificate OpenSSL carries none: add the others.
  for (int i = 0; !signer_carried && i < sk_X509_num(extra); ++i)
    Check(PKCS7_add_certificate(p7, sk_X509_value(extra, i)) == 1);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS7(p7, &der);
  PKCS7_free(p7);
  Check(n > 0);
  std::string blob(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  if (flip) blob[flip_at % blob.size()] = static_cast<char>(blob[flip_at % blob.size()] ^ 0x01);
  if (old_header) {
    // WIN_CERTIFICATE: length, revision 0x0200, type 0x0002, then the DER.
    const uint32_t length = static_cast<uint32_t>(blob.size() + 8);
    std::string head;
    for (int i = 0; i < 4; ++i) head += static_cast<char>((length >> (8 * i)) & 0xFF);
    head += std::string("\x00\x02\x02\x00", 4);
    blob = head + blob;
  }

  const uint32_t s =
      kfp::posix::JudgeSignatureBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(),
                                     pool.Trusted(trusted), pool.Disallowed(disallowed), accepted);
  Check(IsStatus(s));
  Check(accepted || s != kfp::kTrustOk);
  if (!flip) {
    // What the choices imply, in the order Windows judges them.
    static const int kListed[4] = {-1, kLeaf, kIntermediate, kDirectLeaf};
    const int listed = kListed[disallowed];
    const int with_signer = carried | (signer_carried ? 1 << signer : 0);
    uint32_t want;
    if (!signer_carried && (carried & (1 << signer)) == 0) {
      want = kfp::kTrustNoSignerCert;
    } else if (listed >= 0 && (with_signer & (1 << listed)) != 0) {
      want = kfp::kTrustExplicitDistrust;
    } else if (!Chains(signer, carried, trusted)) {
      want = kfp::kTrustSubjectNotTrusted;
    } else {
      want = accepted ? kfp::kTrustOk : kfp::kTrustBadDigest;
    }
    if (s != want && getenv("KFPFUZZ_TRACE") != nullptr)
      fprintf(stderr, "status 0x%x, want 0x%x\n", s, want);
    Check(s == want);
  }
  sk_X509_free(extra);
  return 0;
}
