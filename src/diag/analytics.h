// Usage events: one Measurement Protocol (v1) GET per event to the
// analytics service of the settings, sent on a detached thread of its own,
// only once the first-run privacy notice was accepted and never in debug
// run mode. Nothing about the result reaches the caller.
#ifndef KFP_DIAG_ANALYTICS_H_
#define KFP_DIAG_ANALYTICS_H_

#include <string>

namespace kfp {

// Handed to the sending thread, which owns and frees it.
struct GA_REQUEST {
  bool bSecure = false;     // the URL is HTTPS
  std::string strHost;      // host part of the URL
  std::string strPath;      // from the first "/" after the host, query included
  std::string strClientId;  // the event's client id
};

// The FirstRun value (HKLM, 32-bit view), or 1 when the key or the value
// cannot be read: 1 means the notice has not been accepted.
int IsFirstRunGDPR();

// Category (the model), action, label and value of one event. Each value
// is percent-encoded (its UTF-8 bytes) in the query. Returns at once.
void Send2GA(std::string category, std::string action, std::string label, std::string value);

// Splits an "http://" or "https://" URL into the record; false (host and
// path left empty) without a scheme or without a "/" after the host.
bool Ga_SplitUrl(const std::string& url, GA_REQUEST* request);

// Sends one event and frees `request`; the body of the sending thread.
void Ga_SendHit(GA_REQUEST* request);

// Percent-encoding of a query value: unreserved characters stay, every
// other byte of the UTF-8 text becomes %XX.
std::string Ga_EncodeValue(const std::string& utf8);

// Sending threads that have not ended yet (tests wait for 0).
int Ga_PendingHits();

// The GDPR.log line of LogGDPR.
void LogGDPR();

}  // namespace kfp

#endif  // KFP_DIAG_ANALYTICS_H_
