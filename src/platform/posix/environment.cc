// Environment variables on Linux: the process's own table of Windows
// variables (see platform/environment.h).
#include "platform/environment.h"

#include <map>
#include <mutex>

#include "base/text.h"

namespace kfp {
namespace posix {
namespace {

class PosixEnvironment : public Environment {
 public:
  PosixEnvironment() {
    // What every Windows machine has, at the places the image keeps them.
    const char16_t* defaults[][2] = {
        {u"SystemDrive", u"C:"},
        {u"SystemRoot", u"C:\\Windows"},
        {u"windir", u"C:\\Windows"},
        {u"ProgramFiles", u"C:\\Program Files"},
        {u"ProgramFiles(x86)", u"C:\\Program Files (x86)"},
        {u"CommonProgramFiles", u"C:\\Program Files\\Common Files"},
        {u"ProgramData", u"C:\\ProgramData"},
        {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
        {u"TEMP", u"C:\\Windows\\Temp"},
        {u"TMP", u"C:\\Windows\\Temp"},
    };
    for (auto& d : defaults) vars_[ToUpper(d[0])] = d[1];
  }

  bool Expand(const u16string& text, size_t capacity, u16string* out) override {
    std::lock_guard<std::mutex> hold(lock_);
    // The lambda reads vars_ directly: lock_ is already held and not recursive, so calling Get
    // here would deadlock.
    u16string r = ExpandVariables(text, [this](const u16string& name, u16string* value) {
      auto it = vars_.find(ToUpper(name));
      if (it == vars_.end()) return false;
      *value = it->second;
      return true;
    });
    // capacity includes one terminating character: a result of 15 characters needs 16.
    if (r.size() + 1 > capacity) {
      out->clear();
      return false;
    }
    *out = r;
    return true;
  }

  bool Set(const u16string& name, const char16_t* value) override {
    if (name.empty() || name.find(u'=') != u16string::npos) return false;
    std::lock_guard<std::mutex> hold(lock_);
    if (value == nullptr) vars_.erase(ToUpper(name));
    else vars_[ToUpper(name)] = value;
    return true;
  }

  bool Get(const u16string& name, u16string* value) override {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = vars_.find(ToUpper(name));
    if (it == vars_.end()) return false;
    *value = it->second;
    return true;
  }

 private:
  std::mutex lock_;
  std::map<u16string, u16string> vars_;
};

}  // namespace
}  // namespace posix

Environment* DefaultEnvironment() {
  // Never deleted, so it stays usable while other statics are destroyed.
  static posix::PosixEnvironment* environment = new posix::PosixEnvironment;
  return environment;
}

}  // namespace kfp
