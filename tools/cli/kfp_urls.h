// Base addresses as the settings hold them: the host part, and whether it
// is a reserved example or placeholder name that no real server has.
#ifndef KFP_TOOLS_CLI_KFP_URLS_H_
#define KFP_TOOLS_CLI_KFP_URLS_H_

#include <string>

namespace kfpcli {

// "localhost" of "https://localhost:8443/path/"; empty when there is none.
inline std::string UrlHost(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  std::string host = url.substr(scheme + 3);
  host = host.substr(0, host.find('/'));
  if (!host.empty() && host[0] == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// The reserved names (.invalid, .example, example.com/.net/.org).
inline bool IsPlaceholderHost(const std::string& host) {
  std::string lower;
  for (char c : host) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const std::string tail :
       {".invalid", ".example", ".example.com", ".example.net", ".example.org"}) {
    if (lower == tail.substr(1)) return true;
    if (lower.size() > tail.size() &&
        lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  return false;
}

}  // namespace kfpcli

#endif
