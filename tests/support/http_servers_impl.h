// Per-platform parts of http_servers.cc.
#ifndef KFP_TESTS_SUPPORT_HTTP_SERVERS_IMPL_H_
#define KFP_TESTS_SUPPORT_HTTP_SERVERS_IMPL_H_

#include <string>

#include "support/http_servers.h"

namespace kfptest {

std::string FaultName(HttpFault fault);
// Native: the servers in this process; win32: none (null with the reason).
HttpServers* StartInProcessServers(std::string* why);
// Makes the HTTP client of this process trust the test CA and reach
// loopback without a proxy.
bool PrepareHttpClient(const std::string& ca_pem, const std::string& ca_der, std::string* why);
// Creates the folders above a file path (a name with '/' may be Put).
void MakeParentFolders(const std::string& path);
// A Linux path as this program opens it ("Z:" in front under Wine).
std::string HostPath(const std::string& linux_path);

}  // namespace kfptest

#endif  // KFP_TESTS_SUPPORT_HTTP_SERVERS_IMPL_H_
