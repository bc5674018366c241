/*
 * Keeps the session id in an atomic where 0 means unset, so that the environment and then the
 * default decide.
 */
#include "platform/posix/session.h"

#include <stdlib.h>

#include <atomic>

namespace kfp {
namespace posix {

namespace {
std::atomic<uint32_t> g_session{0};
}  // namespace

void SetSessionId(uint32_t session) { g_session.store(session); }

uint32_t SessionId() {
  uint32_t s = g_session.load();
  if (s != 0) return s;
  if (const char* env = getenv("KFP_SESSION_ID")) {
    char* end = nullptr;
    unsigned long v = strtoul(env, &end, 0);
    // Text after the number, as in "2x", rejects the value.
    if (end != env && *end == '\0' && v <= 0xFFFFFFFFul) return static_cast<uint32_t>(v);
  }
  return 1;
}

}  // namespace posix
}  // namespace kfp
