// A SystemInfo that answers as another Windows would: version pair,
// product type and bitness set by the test, each routine possibly missing.
#ifndef KFP_TESTS_SUPPORT_FAKE_SYSTEM_H_
#define KFP_TESTS_SUPPORT_FAKE_SYSTEM_H_

#include <atomic>
#include <cstdint>

#include "platform/system.h"

namespace kfptest {

class FakeSystem : public kfp::SystemInfo {
 public:
  bool wow64 = true;
  uint32_t reported_major = 6, reported_minor = 2, reported_build = 9200;
  bool have_product_info = true;
  uint32_t product_type = 48;
  bool have_nt_version = true;
  uint32_t nt_major = 10, nt_minor = 0, nt_build = 19045;
  std::atomic<int> nt_calls{0};
  std::atomic<int> product_calls{0};

  // Sets the classic and the true version in one go.
  void Windows(uint32_t rmaj, uint32_t rmin, uint32_t tmaj, uint32_t tmin) {
    reported_major = rmaj;
    reported_minor = rmin;
    nt_major = tmaj;
    nt_minor = tmin;
  }

  bool IsWow64() override { return wow64; }
  bool GetVersion(uint32_t* packed) override {
    *packed = reported_major | reported_minor << 8 | (reported_build & 0xFFFF) << 16;
    return true;
  }
  bool GetProductInfo(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* type) override {
    ++product_calls;
    if (!have_product_info) return false;
    *type = product_type;
    return true;
  }
  bool GetNtVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* build) override {
    ++nt_calls;
    if (!have_nt_version) return false;
    *major = nt_major;
    *minor = nt_minor;
    *build = nt_build | 0xF0000000u;
    return true;
  }
  // A system whose folder is not known.
  std::u16string SystemFolder() override { return {}; }
};

}  // namespace kfptest

#endif  // KFP_TESTS_SUPPORT_FAKE_SYSTEM_H_
