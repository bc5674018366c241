// The process's environment variables, as Windows keeps them.
//
// One production instance per backend (DefaultEnvironment), installed as
// Platform::environment. Names match without regard to case.
// win32: ExpandEnvironmentStringsW / SetEnvironmentVariableW /
// GetEnvironmentVariableW of the process.
// posix: a table of the process's own (the Linux environment holds no
// Windows variables), seeded with the machine's usual folders mapped into
// the image (SystemRoot, windir, ProgramFiles, ProgramData, ...), and read
// by every thread under a lock. Child processes do not see it.
#ifndef KFP_PLATFORM_ENVIRONMENT_H_
#define KFP_PLATFORM_ENVIRONMENT_H_

#include <cstddef>

#include "platform/platform.h"

namespace kfp {

class Environment {
 public:
  virtual ~Environment() = default;
  // ExpandEnvironmentStrings into room for `capacity` characters (with the
  // terminating zero): a name between two percent signs is replaced by its
  // value; an unknown name, its percent signs included, stays as written.
  // False (and *out empty) when the result does not fit.
  virtual bool Expand(const u16string& text, size_t capacity, u16string* out) = 0;
  // SetEnvironmentVariable; a null value removes the variable.
  virtual bool Set(const u16string& name, const char16_t* value) = 0;
  // False when the variable is not set.
  virtual bool Get(const u16string& name, u16string* value) = 0;
};

// Forwards every call to `target` (not owned); a test overrides one method.
class EnvironmentWrapper : public Environment {
 public:
  explicit EnvironmentWrapper(Environment* target) : target_(target) {}
  Environment* target() const { return target_; }
  bool Expand(const u16string& text, size_t capacity, u16string* out) override {
    return target_->Expand(text, capacity, out);
  }
  bool Set(const u16string& name, const char16_t* value) override {
    return target_->Set(name, value);
  }
  bool Get(const u16string& name, u16string* value) override { return target_->Get(name, value); }

 private:
  Environment* target_;
};

// The backend's production instance; lives for the whole process.
Environment* DefaultEnvironment();

// The expansion rule of ExpandEnvironmentStrings over a lookup, for
// backends without the routine. Returns the expanded text.
template <typename Lookup>
u16string ExpandVariables(const u16string& text, Lookup lookup) {
  u16string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'%') {
      out += text[i++];
      continue;
    }
    size_t close = text.find(u'%', i + 1);
    if (close == u16string::npos) {
      out.append(text, i, u16string::npos);
      break;
    }
    u16string value;
    if (close > i + 1 && lookup(text.substr(i + 1, close - i - 1), &value)) {
      out += value;
      i = close + 1;
    } else {
      // Not a variable: keep "%name" and let the closing sign open the next.
      out.append(text, i, close - i);
      i = close;
    }
  }
  return out;
}

}  // namespace kfp

#endif  // KFP_PLATFORM_ENVIRONMENT_H_
