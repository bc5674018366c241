#include <fstream>
#include <sstream>

#include "platform/win32/windows_h.h"
#include <wincrypt.h>

#include "support/http_servers_impl.h"

namespace kfptest {

HttpServers* StartInProcessServers(std::string* why) {
  *why = "no update server: run the tests through scripts/http-test-servers.sh";
  return nullptr;
}

// WinINet checks certificates against the machine's Root store; the test
// prefix is thrown away after the run.
bool PrepareHttpClient(const std::string&, const std::string& ca_der, std::string* why) {
  std::ifstream in(HostPath(ca_der), std::ios::binary);
  std::stringstream der;
  der << in.rdbuf();
  std::string bytes = der.str();
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  bool ok = !bytes.empty() && store != nullptr &&
            CertAddEncodedCertificateToStore(
                store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes.data()),
                static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (store != nullptr) CertCloseStore(store, 0);
  if (!ok) *why = "cannot add the test CA " + ca_der + " to the Root store";
  return ok;
}

// An absolute /tmp/ca.der becomes Z:/tmp/ca.der; empty and relative paths pass through unchanged.
std::string HostPath(const std::string& linux_path) {
  return !linux_path.empty() && linux_path[0] == '/' ? "Z:" + linux_path : linux_path;
}

}  // namespace kfptest
