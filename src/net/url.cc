/*
 * Turns a URL into host, path, port and service kind by canonicalising it, cracking the result and
 * copying the parts into the caller's buffers, where failure at one step skips the later ones.
 */
#include "net/url.h"

#include <string>

#include "base/text.h"
#include "diag/trace.h"
#include "platform/platform.h"

namespace kfp {
namespace {

// The two numberings differ (HTTPS is 4 as a scheme, 4107 as a service), so a cast would not do.
uint32_t ServiceOf(int scheme) {
  switch (scheme) {
    case kUrlSchemeFtp: return kInetServiceFtp;
    case kUrlSchemeGopher: return kInetServiceGopher;
    case kUrlSchemeHttp: return kInetServiceHttp;
    case kUrlSchemeHttps: return kInetServiceHttps;
    case kUrlSchemeFile: return kInetServiceFile;
    case kUrlSchemeNews: return kInetServiceNews;
    case kUrlSchemeMailto: return kInetServiceMailto;
  }
  // A scheme unknown to the backend still cracks, so ParseURL can return 1 with this value.
  return kInetServiceUnknown;
}

// The terminator counts: a `cap` of 256 takes 255 characters, and 0 refuses even empty text.
bool CopyPart(char16_t* dst, uint32_t cap, const u16string& src) {
  if (dst == nullptr || src.size() + 1 > cap) return false;
  CopyCut(dst, cap, src);
  return true;
}

}  // namespace

int ParseURL(const char16_t* url, URL_PARTS* parts, uint32_t flags, uint32_t* service,
             uint16_t* port) {
  *service = kInetServiceUnknown;
  Http* http = Sys().http;
  if (url == nullptr || parts == nullptr || http == nullptr) return 0;
  // Other bits in `flags` are dropped silently.
  const uint32_t canon_flags =
      flags & (kIcuNoEncode | kIcuDecode | kIcuNoMeta | kIcuEncodeSpacesOnly | kIcuBrowserMode);
  u16string canonical;
  CrackedUrl cracked;
  bool ok = http->CanonicalizeUrl(url, canon_flags, &canonical).ok() &&
            http->CrackUrl(canonical, &cracked).ok();
  // The host goes first, so a path that does not fit returns 0 with the host buffer already
  // filled.
  ok = ok && CopyPart(parts->pszHostName, parts->nHostNameLength, cracked.host) &&
       CopyPart(parts->pszUrlPath, parts->nUrlPathLength, cracked.path);
  // Traced before the failure return; any failed step shows scheme -1. `*port` stays untouched
  // then.
  Dbg_PrintW(u"ParseURL: Host name - %s, port - %d, scheme - %d\n", cracked.host.c_str(),
             static_cast<int>(cracked.port), ok ? cracked.scheme : kUrlSchemeUnknown);
  if (!ok) return 0;
  *port = cracked.port;
  *service = ServiceOf(cracked.scheme);
  return 1;
}

}  // namespace kfp
