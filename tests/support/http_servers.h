// Update servers for the download tests, one per fault, shared by the whole
// test run, each with an HTTP and an HTTPS listener on loopback and a test
// CA that the run trusts.
//
// Natively they run in-process. When KFP_HTTP_TEST_SERVERS names a config
// file written by scripts/http-test-servers.sh, the servers started by that
// script are used instead; under Wine that is the only way, since the
// Windows test program cannot host the Linux server.
#ifndef KFP_TESTS_SUPPORT_HTTP_SERVERS_H_
#define KFP_TESTS_SUPPORT_HTTP_SERVERS_H_

#include <string>
#include <vector>

namespace kfptest {

// The names are the script's too.
enum class HttpFault {
  kNone,             // "none"
  kIgnoreRange,      // "ignore-range": 200 with the whole file
  kStatus401,        // "status-401"
  kStatus500,        // "status-500"
  kDrop3000,         // "drop-3000": every body cut after 3,000 bytes
  kDropAll,          // "drop-all": every body cut before its first byte
  kNoLength,         // "no-length": no Content-Length, close-delimited
  kStall,            // "stall": 3 s pause after 65,536 body bytes
  kChunked,          // "chunked": Transfer-Encoding chunked, no Content-Length
  kEndless,          // "endless": a close-delimited body without end
  kTrickle,          // "trickle": every body cut after its first byte
  kRedirectChain,    // "redirect-chain": "?chain=N" is redirected N times
  kRedirectScheme,   // "redirect-scheme": once to the other listener
  kIgnoreRangeDrop,  // "ignore-range-drop": 200 with the whole file, cut after 3,000 bytes
  kChunkedDrop,      // "chunked-drop": chunked, every body cut after 3,000 bytes
  // The next two fail only files whose path holds kFaultyMark; the others
  // are served normally, so one package of a catalogue fails at a time.
  kSilence,   // "silence": the headers, then nothing for an hour
  kChanging,  // "changing": cut after 3,000 bytes, other bytes after the first answer
};
constexpr int kHttpFaultCount = static_cast<int>(HttpFault::kChanging) + 1;
constexpr const char* kFaultyMark = "faulty";

struct ServedRequest {
  std::string path;
  std::string range;  // empty when absent
  int status = 0;
  std::string target;  // path and query as the client sent them
};

class HttpServers {
 public:
  // Null when no server is available; Why() then says why.
  static HttpServers* Get();
  static const std::string& Why();

  // Writes `name` (which may hold '/') into the served folder.
  virtual bool Put(const std::string& name, const std::string& bytes) = 0;
  // http://127.0.0.1:port/name, or https://localhost:port/name (the name
  // the certificate carries).
  std::u16string Url(HttpFault fault, bool https, const std::string& name);
  // The requests the server with `fault` answered for "/name", in order.
  virtual std::vector<ServedRequest> Requests(HttpFault fault, const std::string& name) = 0;

 protected:
  virtual ~HttpServers() = default;
  virtual int Port(HttpFault fault, bool https) = 0;
};

// Deterministic test content: `size` bytes that differ with `seed`.
std::string Pattern(size_t size, unsigned seed);

}  // namespace kfptest

#endif  // KFP_TESTS_SUPPORT_HTTP_SERVERS_H_
