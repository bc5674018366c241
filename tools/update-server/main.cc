// update-server: serves one folder on 127.0.0.1 over HTTP and HTTPS, with
// fault switches, until SIGTERM or SIGINT. The bound ports are printed as
// "http_port=N" / "https_port=N" lines on stdout, so a parent can pass port 0
// and read what was chosen.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "kfp_cli.h"
#include "update_server.h"

namespace {

// Handed to CLI11 as the program description, so it shows up in the help text rather than in the
// server's output.
const char kAbout[] =
    "update-server - serves one folder on 127.0.0.1 over HTTP and HTTPS for tests\n"
    "and the demo (GET, HEAD, Range: bytes=N- / N-M / -S), with fault switches.\n"
    "Port 0 picks a free port; the chosen ports are printed as http_port=N and\n"
    "https_port=N. Ends cleanly on SIGTERM or SIGINT.";

const char kExitCodes[] =
    "Exit codes:\n"
    "  0  stopped by SIGTERM or SIGINT\n"
    "  1  the server could not start (the reason is written to standard error)\n"
    "  2  bad command line";

// A number of seconds from 0 to a day (not NaN, which a range lets pass).
std::string Seconds(const std::string& text) {
  char* end = nullptr;
  const double s = strtod(text.c_str(), &end);
  // Three tests in one: no digits at all, text left over after the number, and a value out of
  // range. "1.5" passes, "5s" fails because parsing stops at the s, and an empty argument fails
  // because end never moves.
  if (end == text.c_str() || *end != '\0' || !(s >= 0 && s <= 86400))
    return "seconds must be a number from 0 to 86400, not " + text;
  // For a CLI11 check, an empty string means the value is accepted; any other text becomes the
  // error message.
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  kfptool::UpdateServerOptions opt;
  // A reference into opt, so the switches bound below write straight into the options that Start
  // receives.
  kfptool::UpdateServerFaults& f = opt.faults;
  CLI::App app{kAbout, "update-server"};
  app.footer(kExitCodes);
  app.add_option("--root", opt.root, "the folder to serve")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("--port", opt.http_port, "the HTTP port, 0 for a free one")
      ->required()
      ->check(CLI::Range(0, 65535));
  // Without this option https_port keeps its default of -1, which leaves the HTTPS listener off.
  auto* https =
      app.add_option("--https-port", opt.https_port, "an HTTPS listener too, 0 for a free port")
          ->check(CLI::Range(0, 65535));
  auto* cert = app.add_option("--cert", opt.cert_file, "the HTTPS certificate (PEM)")
                   ->check(CLI::ExistingFile);
  auto* key =
      app.add_option("--key", opt.key_file, "its private key (PEM)")->check(CLI::ExistingFile);
  // The dependency runs one way: --https-port requires both files, while --cert or --key alone is
  // accepted and starts no HTTPS listener.
  https->needs(cert)->needs(key);
  app.add_option("--log", opt.log_file,
                 "one line per request: METHOD TAB PATH TAB RANGE TAB STATUS TAB TARGET TAB\n"
                 "SCHEME (RANGE is - when absent; TARGET is path and query as sent; SCHEME is\n"
                 "http or https)");

  const char* faults = "Fault switches";
  // 0 is a valid value and cuts the body before its first byte; the fault is off at the default of
  // -1, which this check keeps off the command line.
  app.add_option("--drop-after", f.drop_after, "close the connection after N bytes of a body")
      ->group(faults)
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--ignore-range", f.ignore_range, "answer 200 with the whole file")->group(faults);
  app.add_flag("--no-content-length", f.no_content_length,
               "no Content-Length; the body ends when the connection closes")
      ->group(faults);
  app.add_flag("--chunked", f.chunked, "Transfer-Encoding: chunked, no Content-Length")
      ->group(faults);
  app.add_flag("--endless", f.endless,
               "a close-delimited body without end (the file's bytes over and over)")
      ->group(faults);
  app.add_flag("--redirect-chain", f.redirect_chain,
               "answer a request with chain=N in its query with 302 N times\n"
               "(?chain=N&hop=1, ...) before serving")
      ->group(faults);
  app.add_flag("--redirect-scheme", f.redirect_scheme,
               "send each request once to the other listener (HTTPS to HTTP\n"
               "and back), marked moved=1")
      ->group(faults);
  app.add_option("--status", f.status, "answer every request with CODE (401, 404, 500...)")
      ->group(faults)
      ->check(CLI::Range(400, 599));
  // The pointer is kept so that --stall-at can demand this option; a stall position means nothing
  // without a duration.
  auto* stall = app.add_option("--stall", f.stall_seconds,
                               "wait S seconds after the headers, before the body")
                    ->group(faults)
                    ->check(Seconds, "0 to 86400");
  app.add_option("--stall-at", f.stall_at, "stall after N body bytes instead (with --stall)")
      ->group(faults)
      ->check(CLI::NonNegativeNumber)
      ->needs(stall);
  app.add_flag("--changing", f.changing,
               "every answer for a path after its first brings other bytes (inverted)")
      ->group(faults);
  app.add_option("--only-path", f.only_path, "the faults apply only to paths that contain TEXT")
      ->group(faults);
  // Starts at 1 because the default 0 means that the faults have no request limit.
  app.add_option("--fail-first", f.fail_first, "only the first K requests get the faults above")
      ->group(faults)
      ->check(CLI::Range(1, 1000000000));
  // A negative result means carry on; zero or more is the exit code to end with.
  if (int exit = kfpcli::Parse(app, argc, argv); exit >= 0) return exit;

  // Block the stop signals before any server thread exists, so only
  // sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Threads inherit the mask of the thread that creates them, so this must come before Start. A
  // stop signal that arrives during startup stays pending and sigwait picks it up.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Writing to a connection or pipe whose reader has gone then fails with an error instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);

  kfptool::UpdateServer server;
  std::string error;
  if (!server.Start(opt, &error)) {
    fprintf(stderr, "update-server: %s\n", error.c_str());
    return 1;
  }
  // Start has bound the ports and seen the accept loops running by now, so a parent may connect as
  // soon as it reads these lines.
  printf("http_port=%d\n", server.http_port());
  if (server.https_port() > 0) printf("https_port=%d\n", server.https_port());
  // Stdout is fully buffered when it is a pipe; without the flush a parent would wait for the
  // ports while this process sits in sigwait.
  fflush(stdout);

  int sig = 0;
  // Which of the two signals came makes no difference: both lead to exit code 0.
  sigwait(&stop, &sig);
  server.Stop();
  return 0;
}
