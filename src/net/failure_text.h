// The history text of a failed transfer or package: the text of its cause
// when kfpcore.ini has one, else the text the failure's table names. So a
// text file without the cause keys reads as before.
//
// Cause keys: IDS_NOPROGRESS (no data for too long, or the deadline
// passed), IDS_TOOLARGE (more than allowed), IDS_REDIRECT (a redirect that
// is not followed), IDS_BADSIGN (the signature does not verify).
#ifndef KFP_NET_FAILURE_TEXT_H_
#define KFP_NET_FAILURE_TEXT_H_

#include <cstdint>

#include "net/http_download.h"

namespace kfp {

// The text key of `cause`, or null for a cause without one.
const char16_t* CauseTextKey(TransferCause cause);
// The cause in a few English words for the journal ("no progress"), or
// null.
const char* CauseName(TransferCause cause);

// Into `buffer` (`count` characters): the cause's text, or that of
// `fallback_key` when there is none.
void FailureText(TransferCause cause, const char16_t* fallback_key, char16_t* buffer,
                 uint32_t count);

}  // namespace kfp

#endif  // KFP_NET_FAILURE_TEXT_H_
