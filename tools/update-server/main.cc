// update-server: serves one folder on 127.0.0.1 over HTTP and HTTPS, with
// fault switches, until SIGTERM or SIGINT. The bound ports are printed as
// "http_port=N" / "https_port=N" lines on stdout, so a parent can pass port 0
// and read what was chosen.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "update_server.h"

namespace {

const char kUsage[] =
    "usage: update-server --root DIR --port P [--https-port Q --cert C --key K]\n"
    "                     [switches]\n"
    "  Serves DIR on 127.0.0.1 (GET, HEAD, Range: bytes=N- / N-M / -S).\n"
    "  Port 0 picks a free port; chosen ports are printed as http_port=N and\n"
    "  https_port=N. Ends cleanly on SIGTERM or SIGINT.\n"
    "switches:\n"
    "  --drop-after N       close the connection after N bytes of a body\n"
    "  --ignore-range       answer 200 with the whole file\n"
    "  --no-content-length  no Content-Length; the body ends when the\n"
    "                       connection closes\n"
    "  --chunked            Transfer-Encoding: chunked, no Content-Length\n"
    "  --endless            a close-delimited body without end (the file's\n"
    "                       bytes over and over)\n"
    "  --redirect-chain     answer a request with chain=N in its query with\n"
    "                       302 N times (?chain=N&hop=1, ...) before serving\n"
    "  --redirect-scheme    send each request once to the other listener\n"
    "                       (HTTPS to HTTP and back), marked moved=1\n"
    "  --status CODE        answer every request with CODE (401, 404, 500...)\n"
    "  --stall S            wait S seconds after the headers, before the body\n"
    "  --stall-at N         stall after N body bytes instead (with --stall)\n"
    "  --fail-first K       only the first K requests get the faults above\n"
    "  --log FILE           one line per request: METHOD TAB PATH TAB RANGE\n"
    "                       TAB STATUS TAB TARGET (RANGE is - when absent;\n"
    "                       TARGET is path and query as sent)\n";

bool ParseInt(const char* s, long long min, long long max, long long* out) {
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < min || v > max) {
    return false;
  }
  *out = v;
  return true;
}

int Fail(const std::string& message) {
  fprintf(stderr, "update-server: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kfptool::UpdateServerOptions opt;
  opt.http_port = -1;
  kfptool::UpdateServerFaults& f = opt.faults;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--ignore-range") {
      f.ignore_range = true;
      continue;
    }
    if (a == "--no-content-length") {
      f.no_content_length = true;
      continue;
    }
    if (a == "--chunked") {
      f.chunked = true;
      continue;
    }
    if (a == "--endless") {
      f.endless = true;
      continue;
    }
    if (a == "--redirect-chain") {
      f.redirect_chain = true;
      continue;
    }
    if (a == "--redirect-scheme") {
      f.redirect_scheme = true;
      continue;
    }
    if (i + 1 >= argc) return Fail("missing value after " + a);
    const char* v = argv[++i];
    long long n = 0;
    if (a == "--root") {
      opt.root = v;
    } else if (a == "--cert") {
      opt.cert_file = v;
    } else if (a == "--key") {
      opt.key_file = v;
    } else if (a == "--log") {
      opt.log_file = v;
    } else if (a == "--port" || a == "--https-port") {
      if (!ParseInt(v, 0, 65535, &n)) return Fail("bad port " + std::string(v));
      (a == "--port" ? opt.http_port : opt.https_port) = static_cast<int>(n);
    } else if (a == "--drop-after") {
      if (!ParseInt(v, 0, INT64_MAX, &n)) return Fail("bad byte count");
      f.drop_after = n;
    } else if (a == "--stall-at") {
      if (!ParseInt(v, 0, INT64_MAX, &n)) return Fail("bad byte count");
      f.stall_at = n;
    } else if (a == "--status") {
      if (!ParseInt(v, 400, 599, &n)) return Fail("status must be 4xx or 5xx");
      f.status = static_cast<int>(n);
    } else if (a == "--fail-first") {
      if (!ParseInt(v, 1, 1000000000, &n)) return Fail("bad request count");
      f.fail_first = static_cast<int>(n);
    } else if (a == "--stall") {
      char* end = nullptr;
      double s = strtod(v, &end);
      if (end == v || *end != '\0' || !(s >= 0) || s > 86400) {
        return Fail("bad stall seconds");
      }
      f.stall_seconds = s;
    } else {
      return Fail("unknown argument " + a);
    }
  }
  if (opt.root.empty()) return Fail("--root is required");
  if (opt.http_port < 0) return Fail("--port is required");
  if (opt.https_port >= 0 && (opt.cert_file.empty() || opt.key_file.empty())) {
    return Fail("--https-port needs --cert and --key");
  }

  // Block the stop signals before any server thread exists, so only
  // sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  kfptool::UpdateServer server;
  std::string error;
  if (!server.Start(opt, &error)) {
    fprintf(stderr, "update-server: %s\n", error.c_str());
    return 1;
  }
  printf("http_port=%d\n", server.http_port());
  if (server.https_port() > 0) printf("https_port=%d\n", server.https_port());
  fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  server.Stop();
  return 0;
}
