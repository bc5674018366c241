// A static file server on loopback for tests and the demo: HTTP and HTTPS,
// GET and HEAD, single byte ranges, and switches that inject the faults a
// download client must survive. Linux only; not part of the library.
//
// Usage from a test:
//   kfptool::UpdateServerOptions opt;
//   opt.root = dir;                    // the folder served as "/"
//   kfptool::UpdateServer server;
//   std::string err;
//   ASSERT_TRUE(server.Start(opt, &err)) << err;
//   ... http://127.0.0.1:<server.http_port()>/file ...
//   server.SetFaults(...);             // between runs; resets the count
//   server.Stop();                     // also done by the destructor
#ifndef KFP_TOOLS_UPDATE_SERVER_UPDATE_SERVER_H_
#define KFP_TOOLS_UPDATE_SERVER_UPDATE_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kfptool {

// Faults apply to the first `fail_first` requests, or to every request when
// `fail_first` is 0. A request outside that window is served normally.
struct UpdateServerFaults {
  // Answer every request with this status (a 4xx or 5xx) and a short text
  // body; 401 carries a Basic challenge. 0: off.
  int status = 0;
  // Close the connection once this many body bytes were sent (headers still
  // announce the full length). A shorter body is sent whole. -1: off.
  int64_t drop_after = -1;
  // Answer 200 with the whole file whatever the Range header asks.
  bool ignore_range = false;
  // No Content-Length: the body is close-delimited ("Connection: close").
  bool no_content_length = false;
  // Transfer-Encoding: chunked, no Content-Length; the connection stays.
  bool chunked = false;
  // A close-delimited body without end: the file's bytes over and over
  // (no Content-Length, never a last byte). Stop() ends it.
  bool endless = false;
  // A request whose query holds "chain=N" is answered with 302 N times
  // before it is served: each hop goes to the same path with
  // "chain=N&hop=K" as its query (a relative Location).
  bool redirect_chain = false;
  // Send every request once to the other listener of this server (302 with
  // an absolute Location: HTTPS to http://127.0.0.1, HTTP to
  // https://localhost), marked "moved=1" in the query; a marked request is
  // served.
  bool redirect_scheme = false;
  // Wait this long, once, when `stall_at` body bytes have been sent (0: after
  // the headers, before the first body byte). Stop() cuts the wait short.
  double stall_seconds = 0;
  int64_t stall_at = 0;
  // Every answer for a path after its first brings other bytes of the same
  // length (the file's bytes inverted), as when a package is replaced
  // between two requests.
  bool changing = false;
  int fail_first = 0;
  // When set, the faults apply only to requests whose decoded path
  // contains this text; the others are served normally (and not counted
  // by fail_first).
  std::string only_path;
};

struct UpdateServerOptions {
  std::string root;
  // Loopback ports; 0 picks a free one, -1 leaves that listener off.
  int http_port = 0;
  int https_port = -1;
  // PEM certificate (chain) and key for HTTPS.
  std::string cert_file;
  std::string key_file;
  // When set, one line per request is appended and flushed:
  // METHOD TAB PATH TAB RANGE TAB STATUS TAB TARGET TAB SCHEME, where PATH
  // is percent-decoded, RANGE is the Range header as sent, or "-" when there
  // was none, TARGET is the request target (path and query) as sent, and
  // SCHEME is "http" or "https", the listener it came in on.
  std::string log_file;
  UpdateServerFaults faults;
};

struct UpdateServerRequest {
  std::string method;
  std::string path;   // percent-decoded
  std::string range;  // empty when absent
  int status = 0;
  std::string target;   // path and query as sent, not decoded
  bool secure = false;  // came in on the HTTPS listener
};

// Not copyable. Start once; Stop is idempotent and joins every server
// thread. Other members may be called from any thread while it runs.
class UpdateServer {
 public:
  UpdateServer();
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Binds and starts serving; false with a reason in *error otherwise.
  // Ignores SIGPIPE for the process when it is at its default, since a
  // client that hangs up on a TLS stream would otherwise end the process.
  bool Start(const UpdateServerOptions& options, std::string* error);
  void Stop();

  // The bound ports, or -1 for a listener that is off.
  int http_port() const;
  int https_port() const;

  // Replaces the faults and restarts the `fail_first` count.
  void SetFaults(const UpdateServerFaults& faults);

  // Every request answered so far, in order; also what the log file gets.
  std::vector<UpdateServerRequest> Requests() const;
  void ClearRequests();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kfptool

#endif  // KFP_TOOLS_UPDATE_SERVER_UPDATE_SERVER_H_
