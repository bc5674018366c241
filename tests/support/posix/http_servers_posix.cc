/*
 * Runs one update server per HttpFault inside the test process, all serving the same temporary
 * folder with the same test certificate. Start makes the folder and certificate, starts the
 * servers and prepares the HTTP client; after that Put adds files, Port finds a server and
 * Requests tells what it was asked. Shutdown runs at process exit and removes the folder.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "support/http_servers_impl.h"
#include "support/test_env.h"
#include "update_server.h"

namespace kfptest {

namespace {

// Fields that a case does not set keep the defaults of UpdateServerFaults. Combined faults set
// several fields: kChunkedDrop turns on chunked and also sets drop_after to 3000.
kfptool::UpdateServerFaults FaultsOf(HttpFault fault) {
  kfptool::UpdateServerFaults f;
  switch (fault) {
    case HttpFault::kNone: break;
    case HttpFault::kIgnoreRange: f.ignore_range = true; break;
    case HttpFault::kStatus401: f.status = 401; break;
    case HttpFault::kStatus500: f.status = 500; break;
    case HttpFault::kDrop3000: f.drop_after = 3000; break;
    case HttpFault::kDropAll: f.drop_after = 0; break;
    case HttpFault::kNoLength: f.no_content_length = true; break;
    case HttpFault::kStall:
      f.stall_seconds = 3;
      f.stall_at = 65536;
      break;
    case HttpFault::kChunked: f.chunked = true; break;
    case HttpFault::kEndless: f.endless = true; break;
    case HttpFault::kTrickle: f.drop_after = 1; break;
    case HttpFault::kRedirectChain: f.redirect_chain = true; break;
    case HttpFault::kRedirectScheme: f.redirect_scheme = true; break;
    case HttpFault::kIgnoreRangeDrop:
      f.ignore_range = true;
      f.drop_after = 3000;
      break;
    case HttpFault::kChunkedDrop:
      f.chunked = true;
      f.drop_after = 3000;
      break;
    case HttpFault::kSilence:
      f.stall_seconds = 3600;
      f.stall_at = 0;
      f.only_path = kFaultyMark;
      break;
    case HttpFault::kChanging:
      f.drop_after = 3000;
      f.changing = true;
      f.only_path = kFaultyMark;
      break;
  }
  return f;
}

class InProcessServers : public HttpServers {
 public:
  bool Start(std::string* why) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/kfp-http-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      *why = "mkdtemp failed";
      return false;
    }
    base_ = tmpl;
    root_ = base_ + "/root";
    std::string certs = base_ + "/certs";
    // The root folder is made only if the certificate script succeeds, so one exit code covers
    // both steps.
    std::string cmd = "bash '" + SourceDir() + "/tools/update-server/make-test-cert.sh' '" + certs +
                      "' >/dev/null 2>&1 && mkdir -p '" + root_ + "'";
    if (system(cmd.c_str()) != 0) {
      *why = "make-test-cert.sh failed";
      return false;
    }
    for (int i = 0; i < kHttpFaultCount; ++i) {
      kfptool::UpdateServerOptions opt;
      opt.root = root_;
      // Port 0 lets the system pick a free port, so the servers do not collide; Port() asks for
      // the number later.
      opt.https_port = 0;
      opt.cert_file = certs + "/server.pem";
      opt.key_file = certs + "/server.key";
      opt.faults = FaultsOf(static_cast<HttpFault>(i));
      std::unique_ptr<kfptool::UpdateServer> s(new kfptool::UpdateServer);
      if (!s->Start(opt, why)) return false;
      // Stored only once started, so Shutdown stops just the servers that run. If a later one
      // fails to start, the earlier ones stay here until exit.
      servers_[static_cast<HttpFault>(i)] = std::move(s);
    }
    return PrepareHttpClient(certs + "/ca.pem", certs + "/ca.der", why);
  }

  // Stops the servers and removes the served folder and certificates.
  void Shutdown() {
    for (auto& s : servers_) s.second->Stop();
    // Empty when mkdtemp failed; there is then nothing to remove.
    if (!base_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(base_, ec);
    }
  }

  // One Put reaches the servers of all faults, since they share root_. An existing file of that
  // name is replaced.
  bool Put(const std::string& name, const std::string& bytes) override {
    MakeParentFolders(root_ + "/" + name);
    std::ofstream out(root_ + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush brings out late write errors, and a failed open or write also leaves the stream
    // false.
    return static_cast<bool>(out.flush());
  }

  // Needs a successful Start, which fills the map. The name has no leading slash: "a.zip" matches
  // the path "/a.zip" exactly.
  std::vector<ServedRequest> Requests(HttpFault fault, const std::string& name) override {
    std::vector<ServedRequest> out;
    for (const auto& r : servers_[fault]->Requests()) {
      if (r.path != "/" + name) continue;
      out.push_back(ServedRequest{r.path, r.range, r.status, r.target});
    }
    return out;
  }

 protected:
  int Port(HttpFault fault, bool https) override {
    return https ? servers_[fault]->https_port() : servers_[fault]->http_port();
  }

 private:
  std::string base_, root_;
  std::map<HttpFault, std::unique_ptr<kfptool::UpdateServer>> servers_;
};

}  // namespace

HttpServers* StartInProcessServers(std::string* why) {
  static InProcessServers* s = new InProcessServers;  // lives for the whole run
  // Registered before Start, so a Start that fails halfway is cleaned up at exit too.
  std::atexit([] { s->Shutdown(); });
  if (!s->Start(why)) return nullptr;
  return s;
}

bool PrepareHttpClient(const std::string& ca_pem, const std::string&, std::string* why) {
  // A proxy from the caller's environment could otherwise take the requests meant for the local
  // servers.
  for (const char* v :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(v);
  }
  std::ifstream in(ca_pem, std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  std::string dir = kfp::posix::ImagePath("system");
  kfp::posix::MakeDirs(dir);
  // A CA file that did not open leaves the stream failed, so an empty CA is not installed in its
  // place.
  if (!in || kfp::posix::WriteFileAtomic(dir + "/http-ca.pem", pem.str()).code != 0) {
    *why = "cannot install the test CA " + ca_pem;
    return false;
  }
  return true;
}

std::string HostPath(const std::string& linux_path) { return linux_path; }

}  // namespace kfptest
