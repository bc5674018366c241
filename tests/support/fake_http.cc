/*
 * Answers HTTP calls from memory through a chain of session, connection and request objects. Each
 * holds a plain pointer to the FakeHttp that began the chain, which therefore has to outlive them
 * all. The host given to Connect and the object given to OpenRequest are joined into the key; Send
 * logs that key and copies its answer, and QueryInfo and Read then work on the copy. The answer
 * table and the request log share one mutex, so requests may be sent from several threads.
 */
#include "support/fake_http.h"

#include <algorithm>
#include <cstring>

#include "support/faults.h"

namespace kfptest {

namespace {

using kfp::SysError;

class FakeRequest : public kfp::HttpRequest {
 public:
  FakeRequest(FakeHttp* owner, std::u16string key) : owner_(owner), key_(std::move(key)) {}
  SysError AddHeader(const std::u16string&) override { return SysError::Ok(); }
  SysError Send() override {
    // Logged before the lookup and whether or not an answer is served, so requests that end in a
    // 404 are listed too.
    owner_->Record(key_);
    // A copy, so a later Serve for the same key does not change a body that is being read. Sending
    // again fetches the answer anew and rewinds.
    answer_ = owner_->Lookup(key_);
    sent_ = true;
    offset_ = 0;
    return SysError::Ok();
  }
  SysError QueryInfo(kfp::HttpInfo what, std::u16string* value) override {
    if (!sent_) return SysError::Of(kfp::kErrHttpHeaderNotFound);
    // Any question other than the status code is answered with the body's length.
    std::string v = what == kfp::HttpInfo::kStatusCode ? std::to_string(answer_.status)
                                                       : std::to_string(answer_.body.size());
    // The text is decimal digits only, so widening it char by char is exact.
    value->assign(v.begin(), v.end());
    return SysError::Ok();
  }
  SysError SetReceiveTimeout(uint32_t) override { return SysError::Ok(); }
  SysError SetConnectTimeout(uint32_t) override { return SysError::Of(kfp::kErrNotSupported); }
  SysError SetSendTimeout(uint32_t) override { return SysError::Of(kfp::kErrNotSupported); }
  SysError Read(void* buf, size_t size, size_t* done) override {
    // offset_ never passes the body's size, so the subtraction cannot wrap. A 5-byte body read
    // with a 4-byte buffer gives 4, 1 and then 0 bytes; the end shows as success with *done at 0.
    size_t n = std::min(size, answer_.body.size() - offset_);
    if (n != 0) std::memcpy(buf, answer_.body.data() + offset_, n);
    offset_ += n;
    *done = n;
    return SysError::Ok();
  }
  // Nothing here ever waits.
  void Cancel() override {}
  uint32_t CredentialsDialog() override { return kfp::kErrCancelled; }

 private:
  FakeHttp* owner_;
  std::u16string key_;
  FakeHttp::Answer answer_;
  bool sent_ = false;
  size_t offset_ = 0;
};

class FakeConnection : public kfp::HttpConnection {
 public:
  FakeConnection(FakeHttp* owner, std::u16string host) : owner_(owner), host_(std::move(host)) {}
  SysError OpenRequest(const std::u16string&, const std::u16string& object, uint32_t,
                       std::unique_ptr<kfp::HttpRequest>* request) override {
    // No separator is added: the object must bring its leading slash for the key to match the one
    // given to Serve.
    request->reset(new FakeRequest(owner_, host_ + object));
    return SysError::Ok();
  }

 private:
  FakeHttp* owner_;
  std::u16string host_;
};

class FakeSession : public kfp::HttpSession {
 public:
  explicit FakeSession(FakeHttp* owner) : owner_(owner) {}
  bool InstallStatusCallback() override { return true; }
  SysError Connect(const std::u16string& host, uint16_t,
                   std::unique_ptr<kfp::HttpConnection>* connection) override {
    connection->reset(new FakeConnection(owner_, host));
    return SysError::Ok();
  }

 private:
  FakeHttp* owner_;
};

}  // namespace

void FakeHttp::Serve(const std::u16string& key, int status, const std::string& body) {
  std::lock_guard<std::mutex> hold(lock_);
  answers_[key] = Answer{status, body};
}

std::vector<std::u16string> FakeHttp::Requests() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

SysError FakeHttp::OpenSession(const std::u16string&, std::unique_ptr<kfp::HttpSession>* session) {
  // Checked at each call, so a test can switch it midway; sessions already open keep working.
  if (fail_open) return SysError::Of(kfp::kErrInternetInternal);
  session->reset(new FakeSession(this));
  return SysError::Ok();
}

SysError FakeHttp::CanonicalizeUrl(const std::u16string& url, uint32_t flags,
                                   std::u16string* canonical) {
  // Asks the real service, not the one in force: while this fake is installed that would be this
  // object, and the call would never end.
  return kfptest::RealPlatform().http->CanonicalizeUrl(url, flags, canonical);
}

SysError FakeHttp::CrackUrl(const std::u16string& url, kfp::CrackedUrl* parts) {
  return kfptest::RealPlatform().http->CrackUrl(url, parts);
}

FakeHttp::Answer FakeHttp::Lookup(const std::u16string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = answers_.find(key);
  return it == answers_.end() ? Answer{404, std::string()} : it->second;
}

void FakeHttp::Record(const std::u16string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  requests_.push_back(key);
}

}  // namespace kfptest
