#include "net/failure_text.h"

#include "state/module.h"

namespace kfp {

const char16_t* CauseTextKey(TransferCause cause) {
  switch (cause) {
    case TransferCause::kNoProgress:
    case TransferCause::kDeadline: return u"IDS_NOPROGRESS";
    case TransferCause::kTooLarge: return u"IDS_TOOLARGE";
    case TransferCause::kRedirectRefused: return u"IDS_REDIRECT";
    case TransferCause::kSignature: return u"IDS_BADSIGN";
    case TransferCause::kNone:
    case TransferCause::kCancelled: break;
  }
  return nullptr;
}

const char* CauseName(TransferCause cause) {
  switch (cause) {
    case TransferCause::kNoProgress: return "no progress";
    case TransferCause::kDeadline: return "too slow";
    case TransferCause::kTooLarge: return "too large";
    case TransferCause::kRedirectRefused: return "redirect refused";
    case TransferCause::kCancelled: return "cancelled";
    case TransferCause::kSignature: return "signature";
    case TransferCause::kNone: break;
  }
  return nullptr;
}

void FailureText(TransferCause cause, const char16_t* fallback_key, char16_t* buffer,
                 uint32_t count) {
  if (buffer == nullptr || count == 0) return;
  buffer[0] = 0;
  if (const char16_t* key = CauseTextKey(cause)) Str_GetLocalizedString(key, buffer, count);
  if (buffer[0] == 0 && fallback_key != nullptr)
    Str_GetLocalizedString(fallback_key, buffer, count);
}

}  // namespace kfp
