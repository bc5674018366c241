/*
 * Runs an HTTP and an HTTPS listener on loopback over one shared state and answers GET and HEAD
 * with a file, a byte range, a redirect or an error. Start opens the log and calls Launch per
 * listener, which binds the port, wires route and logger, and starts an accept thread. A request
 * passes through Handle to Respond, which copies the faults in force, resolves the path and gives
 * httplib a Body that is read piece by piece after the handler has returned. Stop has to wake
 * stalled bodies before it can join the threads.
 */
#include "update_server.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace kfptool {

namespace {

// Upper limit for one read and also the size of Body's buffer, so a piece length capped by it fits
// the buffer.
constexpr size_t kChunk = 64 * 1024;
constexpr const char* kOctets = "application/octet-stream";

// Set by the route handler for the httplib logger that runs next on the
// same connection thread.
thread_local bool t_logged = false;

void SetText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain");
}

std::string StatusLine(int status) {
  // Codes missing from the switch keep this word, so 502 gives "502 Error".
  const char* reason = "Error";
  switch (status) {
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 500: reason = "Internal Server Error"; break;
    case 503: reason = "Service Unavailable"; break;
  }
  return std::to_string(status) + " " + reason;
}

void SetStatus(httplib::Response& res, int status) {
  if (status == 401) {
    // HTTP requires a 401 answer to name an authentication scheme.
    res.set_header("WWW-Authenticate", "Basic realm=\"update-server\"");
  }
  SetText(res, status, StatusLine(status));
}

// Keeps one request on one log line whatever its decoded path holds.
std::string Printable(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, count as below
    // 0x20, and turn UTF-8 names into question marks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

// Parses "bytes=N-", "bytes=N-M" and "bytes=-S" against a file of `size`
// bytes. Returns 1 with [*first, *last] for a satisfiable range, 0 for one
// that starts past the end, -1 for anything else (then the Range header is
// ignored, as HTTP allows for one it does not understand).
int ParseRange(const std::string& value, int64_t size, int64_t* first, int64_t* last) {
  const std::string prefix = "bytes=";
  if (value.compare(0, prefix.size(), prefix) != 0) return -1;
  std::string spec = value.substr(prefix.size());
  // A list such as "bytes=0-1,5-6" is not split up; the caller then sends the whole file with 200.
  if (spec.find(',') != std::string::npos) return -1;
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return -1;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  auto number = [](const std::string& s, int64_t* out) {
    // INT64_MAX has 19 digits, so 18 always fit and stoll cannot throw. A longer number makes the
    // header count as not understood.
    if (s.empty() || s.size() > 18) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    *out = std::stoll(s);
    return true;
  };
  int64_t x = 0, y = 0;
  // With a size of 1000, "bytes=-300" gives 700 to 999, and "bytes=-5000" is cut to the whole
  // file, 0 to 999.
  if (a.empty()) {  // suffix: the last y bytes
    if (!number(b, &y)) return -1;
    // No last bytes exist to send, so this is unsatisfiable rather than malformed and ends in a
    // 416.
    if (y == 0 || size == 0) return 0;
    *first = size - std::min(y, size);
    *last = size - 1;
    return 1;
  }
  if (!number(a, &x)) return -1;
  if (b.empty()) {
    // An open end becomes the largest value and is cut to the last byte below.
    y = INT64_MAX;
  } else if (!number(b, &y) || y < x) {
    return -1;
  }
  // With a size of 1000, "bytes=1000-" stops here, while "bytes=900-2000" goes on and is cut to
  // 900 to 999.
  if (x >= size) return 0;
  *first = x;
  *last = std::min(y, size - 1);
  return 1;
}

}  // namespace

// Holds all state behind UpdateServer. Connection threads of both listeners and the caller's
// threads meet here, with mu_ between them.
class UpdateServer::Impl {
 public:
  ~Impl() { Stop(); }

  bool Start(const UpdateServerOptions& options, std::string* error);
  void Stop();

  int http_port = -1;
  int https_port = -1;

  // Faults and both counters change under one lock, so a new request sees the old set or the new
  // one, not a mix. With answered_ empty, the next answer for a path counts as its first again.
  // Responses already under way keep their own copy of the faults.
  void SetFaults(const UpdateServerFaults& faults) {
    std::lock_guard<std::mutex> lock(mu_);
    faults_ = faults;
    count_ = 0;
    answered_.clear();
  }

  // Returns a copy, so the caller can walk it while requests keep arriving.
  std::vector<UpdateServerRequest> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  void ClearRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
  }

 private:
  struct Body;

  bool Launch(httplib::Server* server, int port, int* bound, const char* what, bool secure,
              std::string* error);
  void Handle(const httplib::Request& req, httplib::Response& res, bool secure);
  void Respond(const httplib::Request& req, httplib::Response& res, bool secure);
  void Log(const httplib::Request& req, const httplib::Response& res, bool secure);
  // Resolves a decoded request path inside the root; 0 with *file set, or
  // the status to answer.
  int Resolve(const std::string& path, std::string* file) const;
  // False when Stop() cut the wait short.
  bool Stall(double seconds);

 public:
  // Polled by the endless body before it sends another piece.
  bool Stopping() {
    std::lock_guard<std::mutex> lock(mu_);
    return stopping_;
  }

 private:
  std::string root_;  // canonical, no trailing '/'
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<httplib::Server> https_;
  // One accept loop per listener; the connection threads belong to httplib's pools.
  std::vector<std::thread> threads_;

  // Guards the members below once the listeners run. Start fills faults_ and log_ before the first
  // thread exists, and Stop closes log_ after the last has been joined, so neither needs the lock
  // there.
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  UpdateServerFaults faults_;
  // Requests that passed the only_path filter since the faults were last set.
  int count_ = 0;
  std::map<std::string, int> answered_;  // requests per path, for `changing`
  std::vector<UpdateServerRequest> requests_;
  FILE* log_ = nullptr;
};

// The open file behind one response; owned by its content provider.
struct UpdateServer::Impl::Body {
  // Not owned; stays valid because the Impl joins its server threads before it is destroyed.
  Impl* owner;
  int fd;
  int64_t base;   // file offset of the first body byte
  int64_t total;  // body length
  UpdateServerFaults faults;
  // Set before the wait, so a response stalls once even though later offsets also lie past
  // stall_at.
  bool stalled = false;
  bool inverted = false;  // `changing`: this answer brings the other bytes
  char buf[kChunk];

  // Runs when the last copy of the content provider lets go of the Body, whether the body was sent
  // whole or broken off.
  ~Body() { close(fd); }

  // Sends one piece starting at `offset`, counted from the start of the body, not of the file.
  // httplib calls again with the offset moved on by what was written; false breaks the connection
  // off.
  bool Send(size_t offset, httplib::DataSink& sink) {
    int64_t at = static_cast<int64_t>(offset);
    if (faults.stall_seconds > 0 && !stalled && at >= faults.stall_at) {
      stalled = true;
      if (!owner->Stall(faults.stall_seconds)) return false;
    }
    int64_t n = std::min<int64_t>(total - at, kChunk);
    // Ends this piece at the stall point so that the next call starts right on it. With stall_at
    // 100000 the pieces are 65536 and 34464 bytes, and the third call waits first.
    if (faults.stall_seconds > 0 && !stalled) {
      n = std::min(n, faults.stall_at - at);
    }
    if (faults.drop_after >= 0) {
      // Returning false makes the server close the connection mid-body.
      if (at >= faults.drop_after) return false;
      n = std::min(n, faults.drop_after - at);
    }
    // Takes the position as an argument, so the descriptor's own offset plays no part. A short
    // read is fine, since the next call continues after it.
    ssize_t got = pread(fd, buf, static_cast<size_t>(n), base + at);
    // Zero here means the file has become shorter since its size was taken; the promised length
    // can't be met, so the connection ends.
    if (got <= 0) return false;
    if (inverted) {
      // Flipping all bits changes every byte and keeps the length: 0x41 becomes 0xBE.
      for (ssize_t i = 0; i < got; ++i) buf[i] = static_cast<char>(~buf[i]);
    }
    return sink.write(buf, static_cast<size_t>(got));
  }
};

bool UpdateServer::Impl::Start(const UpdateServerOptions& options, std::string* error) {
  char real[PATH_MAX];
  if (options.root.empty() || realpath(options.root.c_str(), real) == nullptr) {
    *error = "root folder not found: " + options.root;
    return false;
  }
  root_ = real;
  // Resolve tests for root_ + "/"; keeping the slash would make that "//", which no canonical path
  // starts with.
  if (root_ == "/") root_.clear();
  faults_ = options.faults;

  struct sigaction old = {};
  // The null argument only reads the current setting, so a handler the program installed itself is
  // left alone.
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    signal(SIGPIPE, SIG_IGN);
  }

  if (!options.log_file.empty()) {
    log_ = fopen(options.log_file.c_str(), "a");
    if (log_ == nullptr) {
      *error = "cannot open log file: " + options.log_file;
      return false;
    }
  }

  if (options.http_port >= 0) {
    http_.reset(new httplib::Server());
    if (!Launch(http_.get(), options.http_port, &http_port, "HTTP", false, error)) {
      // Also closes the log opened above.
      Stop();
      return false;
    }
  }
  if (options.https_port >= 0) {
    https_.reset(new httplib::SSLServer(options.cert_file.c_str(), options.key_file.c_str()));
    // The constructor does not report a bad certificate or key; it shows up here.
    if (!https_->is_valid()) {
      *error = "cannot load certificate " + options.cert_file + " / key " + options.key_file;
      Stop();
      return false;
    }
    if (!Launch(https_.get(), options.https_port, &https_port, "HTTPS", true, error)) {
      // The HTTP listener may already be serving; Stop takes it down too, so a failed Start leaves
      // no thread behind.
      Stop();
      return false;
    }
  }
  return true;
}

// Binds on the caller's thread, so that a port in use comes back as an error and the chosen port
// is known before serving starts.
bool UpdateServer::Impl::Launch(httplib::Server* server, int port, int* bound, const char* what,
                                bool secure, std::string* error) {
  // HEAD requests arrive here as well, because httplib routes them to its Get handlers.
  server->Get(".*", [this, secure](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res, secure);
  });
  // Requests refused before routing (a malformed Range) are logged here,
  // after their answer went out.
  server->set_logger([this, secure](const httplib::Request& req, const httplib::Response& res) {
    // The flag is cleared for the next request on this thread; left set, it would hide a later
    // request that never reached Handle, such as a POST.
    if (!t_logged) Log(req, res, secure);
    t_logged = false;
  });
  // Short, so that Stop() does not wait long on an idle keep-alive client.
  server->set_keep_alive_timeout(1);
  // A stalled answer holds its thread until the stall ends, even after the
  // client has gone: enough threads that a run of stalled attempts does
  // not hold up the next requests.
  server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  if (port == 0) {
    *bound = server->bind_to_any_port("127.0.0.1");
  } else if (server->bind_to_port("127.0.0.1", port)) {
    *bound = port;
  } else {
    *bound = -1;
  }
  if (*bound <= 0) {
    *bound = -1;
    *error = std::string("cannot bind the ") + what + " port " + std::to_string(port);
    return false;
  }
  // The captured pointer stays good because Stop joins this thread before it resets the server.
  threads_.emplace_back([server] { server->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs; wait for it.
  while (!server->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The order matters: raise the flag, wake stalled bodies, stop the accept loops, join, and only
// then free the servers and the log the threads were using. A second call finds null pointers and
// an empty list and does nothing more.
void UpdateServer::Impl::Stop() {
  {
    // Changing the flag under the lock keeps Stall from missing the wake-up between testing it and
    // going to sleep.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (http_) http_->stop();
  if (https_) https_->stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
  http_.reset();
  https_.reset();
  if (log_ != nullptr) {
    fclose(log_);
    log_ = nullptr;
  }
}

bool UpdateServer::Impl::Stall(double seconds) {
  std::unique_lock<std::mutex> lock(mu_);
  // wait_for returns the predicate's value: true when stopping, false when the time ran out, hence
  // the negation. It also returns at once if the stop came first.
  return !stop_cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                            [this] { return stopping_; });
}

int UpdateServer::Impl::Resolve(const std::string& path, std::string* file) const {
  if (path.empty() || path[0] != '/') return 400;
  // c_str() ends at the first NUL, so realpath would look up a shorter name than the one checked
  // here.
  if (path.find('\0') != std::string::npos) return 403;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Compares whole segments: "/a/../b" is refused, while names like "a..b" or "..." pass.
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) {
      return 403;
    }
    start = end + 1;
  }
  char real[PATH_MAX];
  if (realpath((root_ + path).c_str(), real) == nullptr) {
    // A name that does not exist is a 404; other failures, such as a folder without permission or
    // a loop of links, are a 403.
    return (errno == ENOENT || errno == ENOTDIR) ? 404 : 403;
  }
  std::string resolved = real;
  // A symbolic link may lead out of the root; only what stays inside is
  // served.
  if (resolved.compare(0, root_.size() + 1, root_ + "/") != 0) return 403;
  struct stat st;
  // Folders and devices end here; there are no directory listings.
  if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return 404;
  *file = resolved;
  return 0;
}

// Logs before a byte of the answer is sent, so that a client that got its
// answer finds its request in the log.
void UpdateServer::Impl::Handle(const httplib::Request& req, httplib::Response& res, bool secure) {
  Respond(req, res, secure);
  Log(req, res, secure);
  t_logged = true;
}

void UpdateServer::Impl::Respond(const httplib::Request& req, httplib::Response& res, bool secure) {
  // httplib cuts bodies by the ranges it parsed without checking them
  // against the length; ranges are answered here, so its copy is dropped.
  // The request object itself is not const.
  const_cast<httplib::Request&>(req).ranges.clear();

  // Starts with all faults off and stays so for a request outside the filter or the window. Being
  // a copy, it can be used without the lock from here on.
  UpdateServerFaults f;
  bool repeated = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (faults_.only_path.empty() || req.path.find(faults_.only_path) != std::string::npos) {
      // With fail_first 2, indexes 0 and 1 get the faults and the third request is served
      // normally.
      int index = count_++;
      if (faults_.fail_first == 0 || index < faults_.fail_first) f = faults_;
    }
    // Counted for each request, even one that is then redirected or refused, and whatever
    // only_path says.
    repeated = answered_[req.path]++ > 0;
  }
  // Comes before the path lookup, so a missing file gets this status as well.
  if (f.status != 0) {
    SetStatus(res, f.status);
    return;
  }
  if (f.redirect_chain && req.has_param("chain")) {
    int chain = atoi(req.get_param_value("chain").c_str());
    int hop = req.has_param("hop") ? atoi(req.get_param_value("hop").c_str()) : 0;
    // "?chain=2" starts at hop 0 and is sent to hop=1, then hop=2, where 2 < 2 fails and the file
    // is served. atoi turns text that is no number into 0, which means no redirect.
    if (hop < chain) {
      res.set_redirect(
          req.path + "?chain=" + std::to_string(chain) + "&hop=" + std::to_string(hop + 1), 302);
      return;
    }
  }
  if (f.redirect_scheme && !req.has_param("moved")) {
    // Built from the target as sent, so its escapes survive: "/a?x=1" becomes "/a?x=1&moved=1".
    // The mark is what keeps the two listeners from bouncing a request forever.
    std::string target =
        req.target + (req.target.find('?') == std::string::npos ? "?" : "&") + "moved=1";
    std::string to = secure ? "http://127.0.0.1:" + std::to_string(http_port)
                            : "https://localhost:" + std::to_string(https_port);
    res.set_redirect(to + target, 302);
    return;
  }

  std::string file;
  int refused = Resolve(req.path, &file);
  if (refused != 0) {
    SetStatus(res, refused);
    return;
  }
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // The size comes from the open descriptor, so it belongs to the same file the body will be read
  // from.
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    SetStatus(res, 404);
    return;
  }
  int64_t size = st.st_size;

  // Both ends are inclusive. For an empty file last is -1, which makes the body length below 0.
  int64_t first = 0, last = size - 1;
  int status = 200;
  if (!f.ignore_range && req.has_header("Range")) {
    int r = ParseRange(req.get_header_value("Range"), size, &first, &last);
    if (r == 0) {
      close(fd);
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      SetStatus(res, 416);
      return;
    }
    if (r == 1) {
      status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(last) + "/" + std::to_string(size));
    } else {
      first = 0;
      last = size - 1;
    }
  }
  res.status = status;
  res.set_header("Accept-Ranges", "bytes");

  // Shared because the provider is stored as a std::function, which has to be copyable. From here
  // on the Body closes fd; the returns above had to do it themselves.
  auto body = std::make_shared<Body>();
  body->owner = this;
  body->fd = fd;
  body->base = first;
  body->total = last - first + 1;
  body->faults = f;
  body->inverted = f.changing && repeated;

  // The first matching branch wins, so endless overrides chunked, and chunked overrides
  // no_content_length.
  if (f.endless) {
    res.status = 200;
    res.set_header("Connection", "close");
    res.set_content_provider(kOctets, [body](size_t offset, httplib::DataSink& sink) {
      // Also guards the modulo below against a zero length.
      if (body->total <= 0) return false;
      // Wraps around the file: at 100000 bytes, offset 65536 reads the remaining 34464, and offset
      // 100000 starts again at 0.
      int64_t at = static_cast<int64_t>(offset) % body->total;
      int64_t n = std::min<int64_t>(body->total - at, kChunk);
      ssize_t got = pread(body->fd, body->buf, static_cast<size_t>(n), at);
      if (got <= 0) return false;
      // This body has no end of its own, so the check is what lets the join in Stop finish.
      return !body->owner->Stopping() && sink.write(body->buf, static_cast<size_t>(got));
    });
  } else if (f.chunked) {
    res.set_chunked_content_provider(kOctets, [body](size_t offset, httplib::DataSink& sink) {
      // httplib is given no length here, so the provider itself must report the end; done() writes
      // the closing chunk.
      if (static_cast<int64_t>(offset) >= body->total) {
        sink.done();
        return true;
      }
      return body->Send(offset, sink);
    });
  } else if (f.no_content_length) {
    res.set_header("Connection", "close");
    res.set_content_provider(kOctets, [body](size_t offset, httplib::DataSink& sink) {
      // As with chunked, the end has to be reported, here so that the connection closes and marks
      // it for the client.
      if (static_cast<int64_t>(offset) >= body->total) {
        sink.done();
        return true;
      }
      return body->Send(offset, sink);
    });
  } else if (body->total == 0) {
    // Send would read zero bytes and return false, breaking the connection, so an empty file
    // bypasses it.
    res.set_content("", kOctets);
  } else {
    // The length goes out as Content-Length, so a client can tell a dropped body from a complete
    // one.
    res.set_content_provider(static_cast<size_t>(body->total), kOctets,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               return body->Send(offset, sink);
                             });
  }
}

void UpdateServer::Impl::Log(const httplib::Request& req, const httplib::Response& res,
                             bool secure) {
  UpdateServerRequest r;
  r.method = req.method;
  r.path = Printable(req.path);
  r.range = Printable(req.get_header_value("Range"));
  r.status = res.status;
  r.target = Printable(req.target);
  r.secure = secure;
  // One lock covers the file and the list, so both hold the requests in the same order.
  std::lock_guard<std::mutex> lock(mu_);
  if (log_ != nullptr) {
    fprintf(log_, "%s\t%s\t%s\t%d\t%s\t%s\n", r.method.c_str(), r.path.c_str(),
            r.range.empty() ? "-" : r.range.c_str(), r.status, r.target.c_str(),
            secure ? "https" : "http");
    // Lets another process read the line at once instead of when the buffer fills.
    fflush(log_);
  }
  requests_.push_back(std::move(r));
}

UpdateServer::UpdateServer() : impl_(new Impl) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
UpdateServer::~UpdateServer() = default;

bool UpdateServer::Start(const UpdateServerOptions& options, std::string* error) {
  std::string ignored;
  // Impl writes the reason without testing the pointer, so a null one is swapped for a local
  // string.
  return impl_->Start(options, error != nullptr ? error : &ignored);
}

void UpdateServer::Stop() { impl_->Stop(); }
int UpdateServer::http_port() const { return impl_->http_port; }
int UpdateServer::https_port() const { return impl_->https_port; }
void UpdateServer::SetFaults(const UpdateServerFaults& faults) { impl_->SetFaults(faults); }
std::vector<UpdateServerRequest> UpdateServer::Requests() const { return impl_->Requests(); }
void UpdateServer::ClearRequests() { impl_->ClearRequests(); }

}  // namespace kfptool
