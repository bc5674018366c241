// ParseURL: a URL canonicalised and cracked by the platform's HTTP service
// (WinINet's own calls on Windows, libcurl's URL API on Linux) into the
// caller's host and path buffers, with the service kind of its scheme.
#ifndef KFP_NET_URL_H_
#define KFP_NET_URL_H_

#include <cstdint>

#include "platform/http.h"

namespace kfp {

// Service kinds that ParseURL gives for the scheme.
enum : uint32_t {
  kInetServiceFtp = 1,
  kInetServiceGopher = 2,
  kInetServiceHttp = 3,
  kInetServiceUnknown = 4096,
  kInetServiceFile = 4097,
  kInetServiceMailto = 4098,
  kInetServiceNews = 4102,
  kInetServiceHttps = 4107,
};

// The buffers ParseURL cracks into, prepared by the caller (capacities in
// characters, terminator included).
struct URL_PARTS {
  char16_t* pszHostName;
  uint32_t nHostNameLength;
  char16_t* pszUrlPath;
  uint32_t nUrlPathLength;
};

// Canonicalises `url` by the kIcu* bits of `flags`, cracks it into host and
// path (with the query), and gives the service kind and port. Nonzero on
// success; on failure *service is kInetServiceUnknown. A host or path that
// does not fit its buffer fails, as WinINet's cracking does.
int ParseURL(const char16_t* url, URL_PARTS* parts, uint32_t flags, uint32_t* service,
             uint16_t* port);

}  // namespace kfp

#endif  // KFP_NET_URL_H_
