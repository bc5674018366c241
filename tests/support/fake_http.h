// An HTTP service that answers from a table instead of the network, for
// tests of the code that fetches small files (no server process needed, the
// same on every backend).
#ifndef KFP_TESTS_SUPPORT_FAKE_HTTP_H_
#define KFP_TESTS_SUPPORT_FAKE_HTTP_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http.h"

namespace kfptest {

class FakeHttp : public kfp::Http {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  // "host/object" (object with its leading '/') -> answer; anything else
  // is a 404 with an empty body.
  void Serve(const std::u16string& host_and_object, int status, const std::string& body);
  // OpenSession fails when set (as WinINet without a network stack).
  bool fail_open = false;
  // "host/object" of every request sent, in order.
  std::vector<std::u16string> Requests();

  kfp::SysError OpenSession(const std::u16string& agent,
                            std::unique_ptr<kfp::HttpSession>* session) override;
  // URLs are cracked by the backend's real service: that is no network.
  kfp::SysError CanonicalizeUrl(const std::u16string& url, uint32_t flags,
                                std::u16string* canonical) override;
  kfp::SysError CrackUrl(const std::u16string& url, kfp::CrackedUrl* parts) override;

  // Used by the request objects.
  Answer Lookup(const std::u16string& key);
  void Record(const std::u16string& key);

 private:
  std::mutex lock_;
  std::map<std::u16string, Answer> answers_;
  std::vector<std::u16string> requests_;
};

}  // namespace kfptest

#endif  // KFP_TESTS_SUPPORT_FAKE_HTTP_H_
