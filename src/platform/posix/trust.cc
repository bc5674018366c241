// Authenticode on Linux. osslsigncode computes the PE or .msi digest and
// checks the PKCS #7 signature and its chain (it is the well-kept verifier
// of both formats; the library parses neither by hand). It runs by its
// absolute path with a fixed argument list and no shell; of a check only
// its exit codes are read, never its output, which repeats names out of
// the file.
// The signature it extracts is read with OpenSSL here to tell an untrusted
// chain from a broken signature and to look for disallowed certificates.
#include "platform/trust.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "platform/posix/trust_posix.h"

namespace kfp {
namespace posix {
namespace {

constexpr const char* kVerifier = "/usr/bin/osslsigncode";

// Runs the verifier with `args`; its exit code, or -1 when it did not run.
int RunVerifier(const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.insert(all.begin(), kVerifier);
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char path_var[] = "PATH=/usr/bin:/bin";
  char* envp[] = {path_var, nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, kVerifier, &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Major * 100 + minor of the installed verifier, read once from its own
// "--version" line (the tool's text, not the file's); 0 when unknown.
int VerifierVersion() {
  static int version = [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char arg0[] = "osslsigncode", arg1[] = "--version";
    char* argv[] = {arg0, arg1, nullptr};
    char path_var[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path_var, nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, kVerifier, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while (rc == 0 && out.size() < 4096 && (n = read(fds[0], buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (rc == 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    int major = 0, minor = 0;
    if (sscanf(out.c_str(), "osslsigncode %d.%d", &major, &minor) != 2) return 0;
    return major * 100 + minor;
  }();
  return version;
}

// The verify call: no revocation checks, as WTD_REVOKE_NONE asks. Releases
// from 2.9 on fetch CRL distribution points unless told not to; older ones
// know neither the fetch nor the switches.
std::vector<std::string> VerifyArguments(const std::string& native, const std::string& roots) {
  std::vector<std::string> args = {"verify", "-in", native, "-CAfile", roots};
  if (VerifierVersion() >= 209) {
    for (const char* a : {"-ignore-crl", "-ignore-cdp", "-ignore-timestamp"}) args.push_back(a);
  }
  return args;
}

enum class Kind { kOther, kPe, kMsi };

Kind KindOf(const std::string& native) {
  unsigned char head[8] = {};
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Kind::kOther;
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  static const unsigned char kCfb[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (n >= 2 && head[0] == 'M' && head[1] == 'Z') return Kind::kPe;
  if (n == 8 && memcmp(head, kCfb, 8) == 0) return Kind::kMsi;
  return Kind::kOther;
}

// A file name in a private folder of its own; both removed by the
// destructor. The verifier creates the file (it refuses to overwrite).
struct TempFile {
  std::string dir, path;
  TempFile() {
    char name[] = "/tmp/kfp-authenticode-XXXXXX";
    if (mkdtemp(name) != nullptr) {
      dir = name;
      path = dir + "/signature.der";
    }
  }
  ~TempFile() {
    if (dir.empty()) return;
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

STACK_OF(X509) * ReadCertificates(const std::string& pem_file) {
  STACK_OF(X509)* certs = sk_X509_new_null();
  BIO* bio = BIO_new_file(pem_file.c_str(), "r");
  if (bio == nullptr) return certs;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) sk_X509_push(certs, cert);
  BIO_free(bio);
  return certs;
}

bool Listed(STACK_OF(X509) * list, X509* cert) {
  for (int i = 0; i < sk_X509_num(list); ++i)
    if (X509_cmp(sk_X509_value(list, i), cert) == 0) return true;
  return false;
}

}  // namespace

uint32_t JudgeSignatureBlob(const uint8_t* der, size_t size, const std::string& trusted_pem,
                            const std::string& disallowed_pem, bool verifier_accepted) {
  // Verifier releases before 2.9 extract a PE signature with its
  // WIN_CERTIFICATE header (length, revision 0x0200, type 0x0002 PKCS#7).
  if (size >= 8 && der[4] == 0x00 && der[5] == 0x02 && der[6] == 0x02 && der[7] == 0x00) {
    const size_t length = static_cast<size_t>(der[0]) | (static_cast<size_t>(der[1]) << 8) |
                          (static_cast<size_t>(der[2]) << 16) | (static_cast<size_t>(der[3]) << 24);
    if (length >= 8 && length <= size) {
      size = length - 8;
      der += 8;
    }
  }
  const unsigned char* p = der;
  PKCS7* p7 = size <= 0x7FFFFFFF ? d2i_PKCS7(nullptr, &p, static_cast<long>(size)) : nullptr;
  if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
    PKCS7_free(p7);
    ERR_clear_error();
    return kTrustNoSignature;
  }
  STACK_OF(X509)* carried = p7->d.sign->cert;  // owned by p7
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
  uint32_t status = kTrustOk;
  if (signers == nullptr || sk_X509_num(signers) == 0) {
    // Signed data whose signer's certificate is not in it.
    status = kTrustNoSignerCert;
  } else {
    // A disallowed certificate anywhere in the signature is refused first,
    // whatever the chain says, as the Disallowed store is on Windows.
    STACK_OF(X509)* disallowed = ReadCertificates(disallowed_pem);
    for (int i = 0; status == kTrustOk && i < sk_X509_num(signers); ++i)
      if (Listed(disallowed, sk_X509_value(signers, i))) status = kTrustExplicitDistrust;
    for (int i = 0; status == kTrustOk && carried != nullptr && i < sk_X509_num(carried); ++i)
      if (Listed(disallowed, sk_X509_value(carried, i))) status = kTrustExplicitDistrust;
    sk_X509_pop_free(disallowed, X509_free);

    if (status == kTrustOk) {
      X509_STORE* store = X509_STORE_new();
      STACK_OF(X509)* roots = ReadCertificates(trusted_pem);
      for (int i = 0; i < sk_X509_num(roots); ++i)
        X509_STORE_add_cert(store, sk_X509_value(roots, i));
      sk_X509_pop_free(roots, X509_free);
      for (int i = 0; status == kTrustOk && i < sk_X509_num(signers); ++i) {
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        bool chained = ctx != nullptr &&
                       X509_STORE_CTX_init(ctx, store, sk_X509_value(signers, i), carried) == 1 &&
                       X509_verify_cert(ctx) == 1;
        X509_STORE_CTX_free(ctx);
        if (!chained) status = kTrustSubjectNotTrusted;
      }
      X509_STORE_free(store);
    }
    // A signer that chains to a trusted root but that the verifier refused:
    // the file or the signature itself was changed.
    if (status == kTrustOk && !verifier_accepted) status = kTrustBadDigest;
  }
  sk_X509_free(signers);
  PKCS7_free(p7);
  ERR_clear_error();
  return status;
}

namespace {

class PosixTrust : public Trust {
 public:
  std::unique_ptr<TrustCheck> Verify(const u16string& path) override {
    uint32_t status = Judge(path);
    return std::unique_ptr<TrustCheck>(new FixedTrustCheck(status, status));
  }

 private:
  static uint32_t Judge(const u16string& path) {
    std::string native;
    struct stat st;
    if (!MapPath(path, &native).ok() || stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return kTrustNoSignature;
    if (KindOf(native) == Kind::kOther) return kTrustSubjectFormUnknown;
    if (access(kVerifier, X_OK) != 0) return kTrustProviderUnknown;

    TempFile blob;
    if (blob.path.empty()) return kTrustProviderUnknown;
    if (RunVerifier({"extract-signature", "-in", native, "-out", blob.path}) != 0)
      return kTrustNoSignature;
    std::string der;
    if (!ReadWholeFile(blob.path, &der) || der.empty()) return kTrustNoSignature;

    const std::string trusted = ImagePath("system/authenticode-ca.pem");
    const std::string disallowed = ImagePath("system/authenticode-disallowed.pem");
    bool accepted = RunVerifier(VerifyArguments(native, trusted)) == 0;
    return JudgeSignatureBlob(reinterpret_cast<const uint8_t*>(der.data()), der.size(), trusted,
                              disallowed, accepted);
  }
};

}  // namespace
}  // namespace posix

Trust* DefaultTrust() {
  static posix::PosixTrust* trust = new posix::PosixTrust;
  return trust;
}

}  // namespace kfp
