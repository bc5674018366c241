/*
 * Gives the download tests one set of fault servers for the whole process and builds the URLs that
 * reach them. The first Get() chooses between servers started outside, described by a config file,
 * and servers run in this process, and its result is kept even when it is null. A test then puts a
 * file under the served root, fetches it through the URL of a fault, and reads back what that
 * server logged. The strings of FaultName() tie this together, since they key the server entries.
 */
#include "support/http_servers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/text.h"
#include "support/http_servers_impl.h"

namespace kfptest {

namespace {

// Filled by whichever loader Get() runs, so Why() is of use after the first Get().
std::string g_why;

// Servers that scripts/http-test-servers.sh started before the run. Its
// config file holds "root DIR", "ca_pem FILE", "ca_der FILE" and one
// "server NAME HTTP_PORT HTTPS_PORT LOG" line per fault.
class ExternalServers : public HttpServers {
 public:
  static HttpServers* Load(const std::string& config, std::string* why) {
    std::ifstream in(HostPath(config));
    if (!in) {
      *why = "cannot read " + config;
      return nullptr;
    }
    auto* s = new ExternalServers;
    std::string line, ca_pem, ca_der;
    while (std::getline(in, line)) {
      // Values end at the next blank, so a path in the config cannot hold spaces. Lines with other
      // keys are skipped, and a repeated server name keeps its last line.
      std::istringstream words(line);
      std::string key;
      words >> key;
      if (key == "root") words >> s->root_;
      if (key == "ca_pem") words >> ca_pem;
      if (key == "ca_der") words >> ca_der;
      if (key == "server") {
        Entry e;
        std::string name;
        words >> name >> e.http >> e.https >> e.log;
        s->servers_[name] = e;
      }
    }
    // With an entry checked for each fault here, the operator[] lookups in Port() and Requests()
    // find a real one and do not add a blank.
    for (int f = 0; f < kHttpFaultCount; ++f) {
      if (s->servers_.count(FaultName(static_cast<HttpFault>(f))) == 0) {
        *why = "no server for " + FaultName(static_cast<HttpFault>(f)) + " in " + config;
        return nullptr;
      }
    }
    if (!PrepareHttpClient(ca_pem, ca_der, why)) return nullptr;
    return s;
  }

  bool Put(const std::string& name, const std::string& bytes) override {
    MakeParentFolders(HostPath(root_ + "/" + name));
    std::ofstream out(HostPath(root_ + "/" + name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush pushes the buffered bytes out now, so a failed open or a full disk shows in the
    // result, and the file is complete before a server reads it.
    return static_cast<bool>(out.flush());
  }

  std::vector<ServedRequest> Requests(HttpFault fault, const std::string& name) override {
    std::vector<ServedRequest> out;
    std::ifstream in(HostPath(servers_[FaultName(fault)].log));
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::istringstream cols(line);
      std::string col;
      while (std::getline(cols, col, '\t')) f.push_back(col);
      // Columns are split at tabs: 1 is the path, 2 the range with "-" for none, 3 the status, 4
      // the target if present. Shorter lines and other paths are passed over.
      if (f.size() < 4 || f[1] != "/" + name) continue;
      ServedRequest r;
      r.path = f[1];
      r.range = f[2] == "-" ? "" : f[2];
      r.status = atoi(f[3].c_str());
      if (f.size() > 4) r.target = f[4];
      out.push_back(r);
    }
    return out;
  }

 protected:
  int Port(HttpFault fault, bool https) override {
    const Entry& e = servers_[FaultName(fault)];
    return https ? e.https : e.http;
  }

 private:
  struct Entry {
    int http = -1;
    int https = -1;
    std::string log;
  };
  std::string root_;
  std::map<std::string, Entry> servers_;
};

}  // namespace

std::string FaultName(HttpFault fault) {
  switch (fault) {
    case HttpFault::kNone: return "none";
    case HttpFault::kIgnoreRange: return "ignore-range";
    case HttpFault::kStatus401: return "status-401";
    case HttpFault::kStatus500: return "status-500";
    case HttpFault::kDrop3000: return "drop-3000";
    case HttpFault::kDropAll: return "drop-all";
    case HttpFault::kNoLength: return "no-length";
    case HttpFault::kStall: return "stall";
    case HttpFault::kChunked: return "chunked";
    case HttpFault::kEndless: return "endless";
    case HttpFault::kTrickle: return "trickle";
    case HttpFault::kRedirectChain: return "redirect-chain";
    case HttpFault::kRedirectScheme: return "redirect-scheme";
    case HttpFault::kIgnoreRangeDrop: return "ignore-range-drop";
    case HttpFault::kChunkedDrop: return "chunked-drop";
    case HttpFault::kSilence: return "silence";
    case HttpFault::kChanging: return "changing";
  }
  return "?";
}

HttpServers* HttpServers::Get() {
  // A function-local static is initialised once, even with several threads calling, so a failure
  // is not tried again later in the run.
  static HttpServers* servers = [] {
    const char* config = getenv("KFP_HTTP_TEST_SERVERS");
    if (config != nullptr && *config != 0) return ExternalServers::Load(config, &g_why);
    return StartInProcessServers(&g_why);
  }();
  return servers;
}

const std::string& HttpServers::Why() { return g_why; }

std::u16string HttpServers::Url(HttpFault fault, bool https, const std::string& name) {
  std::string url = std::string(https ? "https://localhost:" : "http://127.0.0.1:") +
                    std::to_string(Port(fault, https)) + "/" + name;
  return kfp::Widen(url.c_str());
}

void MakeParentFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
}

std::string Pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The multiplier is odd, so different seeds start from different states. Each byte is the top
  // one of the state, as the low bits of such a generator repeat quickly. Seed 0 starts at x = 1,
  // steps to 0x41C67EA6 and gives 0x41 first.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace kfptest
