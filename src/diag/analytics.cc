/*
 * Reports usage events to a web analytics service without making the caller wait for the network.
 * Send2GA runs on the caller's thread: it checks the first-run value, builds the query URL, splits
 * it into a GA_REQUEST and starts a detached thread, in which Ga_SendHit makes the GET and frees
 * the record. The record changes owner when that thread starts, and an atomic count tracks the
 * sends still running. LogGDPR stands apart and records when the privacy notice was shown.
 */
#include "diag/analytics.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "state/module.h"
#include "base/format.h"
#include "base/text.h"
#include "diag/trace.h"
#include "diag/settings.h"
#include "platform/http.h"
#include "platform/platform.h"

namespace kfp {
namespace {

constexpr uint32_t kGaTimeoutMs = 5000;
constexpr size_t kHeaderBytes = 1024;
constexpr size_t kBodyBytes = 4096;

std::atomic<int> g_pendingHits{0};

}  // namespace

std::string Ga_EncodeValue(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned because a signed byte from 0x80 up would shift to a negative
  // index into kHex. Byte 0xE9 picks kHex[14] and kHex[9] and becomes %E9; a blank (0x20) becomes
  // %20.
  for (unsigned char c : utf8) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

int IsFirstRunGDPR() {
  std::unique_ptr<RegKey> key;
  if (!Sys()
           .registry->OpenKey(RegRoot::kLocalMachine, kRegistryKey, RegView::k32, false, &key)
           .ok() ||
      !key)
    return 1;
  Dbg_Print("IsFirstRunGDPR");
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // The size check also keeps the memcpy below within the data. A failure gives 1, the one value
  // that stops Send2GA, so an unreadable setting sends nothing.
  if (!key->QueryValue(u"FirstRun", &type, &data).ok() || type != kRegDword || data.size() != 4)
    return 1;
  int32_t value = 0;
  memcpy(&value, data.data(), sizeof value);
  Dbg_Print("[3.5.1] FirstRun = %d", value);
  return value;
}

bool Ga_SplitUrl(const std::string& url, GA_REQUEST* request) {
  request->strHost.clear();
  request->strPath.clear();
  size_t at = url.find("https://");
  size_t scheme = 8;
  if (at != std::string::npos) {
    request->bSecure = true;
  } else {
    at = url.find("http://");
    scheme = 7;
    if (at == std::string::npos) return false;
    request->bSecure = false;
  }
  size_t host = at + scheme;
  size_t slash = url.find('/', host);
  if (slash == std::string::npos) return false;
  request->strHost = url.substr(host, slash - host);
  request->strPath = url.substr(slash);
  return true;
}

void Ga_SendHit(GA_REQUEST* request) {
  // Ownership is taken before anything that can throw, so the record is freed on an exception too.
  std::unique_ptr<GA_REQUEST> req(request);
  std::string agent = "KELO_Agent_" + req->strClientId;
  Dbg_Print("Agent = %s", agent.c_str());

  Process* process = Sys().process;
  std::unique_ptr<HttpSession> session;
  std::unique_ptr<HttpConnection> connection;
  std::unique_ptr<HttpRequest> http;
  // Each handle is opened from the one before. A failed session or connection skips the later
  // steps, so `http` stays null and nothing is sent.
  SysError e = Sys().http->OpenSession(process->FromAnsi(agent), &session);
  if (!e.ok() || !session) {
    Dbg_Print("InternetOpen failed, error = %d (0x%x)\n", e.code, e.code);
  } else {
    e = session->Connect(process->FromAnsi(req->strHost), req->bSecure ? 443 : 80, &connection);
    if (!e.ok() || !connection) {
      Dbg_Print("InternetConnect failed, error = %d (0x%x)\n", e.code, e.code);
    } else {
      uint32_t flags = kHttpFlagReload | kHttpFlagKeepConnection | kHttpFlagNoCookies |
                       kHttpFlagNoAuth | kHttpFlagNoUi;
      if (req->bSecure) flags |= kHttpFlagSecure;
      e = connection->OpenRequest(u"GET", process->FromAnsi(req->strPath), flags, &http);
      if (!e.ok() || !http) {
        Dbg_Print("HttpOpenRequest failed, error = %d (0x%x)\n", e.code, e.code);
      }
    }
  }
  if (http) {
    http->SetConnectTimeout(kGaTimeoutMs);
    http->SetSendTimeout(kGaTimeoutMs);
    e = http->Send();
    if (!e.ok()) {
      Dbg_Print("HttpSendRequest failed, error = %d (0x%x)\n", e.code, e.code);
      Dbg_Print("HttpSendRequest failed, error = %d (0x%x)\n", e.code, e.code);
    } else {
      u16string headers;
      http->QueryInfo(HttpInfo::kRawHeadersCrlf, &headers);
      char text[kHeaderBytes];
      CopyCut(text, sizeof text, process->ToAnsi(headers).c_str());
      Dbg_Print("response header = %s\n", text);
      std::vector<char> body(kBodyBytes);
      size_t got = 0;
      http->Read(body.data(), body.size(), &got);
    }
  }
  http.reset();
  connection.reset();
  session.reset();
  req.reset();
  Dbg_Print("Exit _Send2GA");
}

int Ga_PendingHits() { return g_pendingHits.load(std::memory_order_acquire); }

void Send2GA(std::string category, std::string action, std::string label, std::string value) {
  // Only the exact value 1 stops the event; 0 and other numbers let it pass. The check comes
  // first, so a stopped event makes no client id.
  if (IsFirstRunGDPR() == 1) {
    Dbg_Print("IsFirstRunGDPR() == TRUE");
    return;
  }
  std::string client_id;
  if (!Sys().process->CreateUuid(&client_id)) client_id.clear();
  Con_Print("Send2GA: UuidCreate = %s", client_id.c_str());

  auto settings = GetSettings();
  std::string address = ToUtf8(settings->analytics_address);
  std::string tracking_id = ToUtf8(settings->tracking_id);
  // The values are narrow text in the ANSI code page; the query carries
  // their UTF-8 bytes, percent-encoded, so that "&", "=", "#" or a blank in
  // a title stays inside its own value.
  Process* process = Sys().process;
  auto encode = [process](const std::string& ansi) {
    return Ga_EncodeValue(ToUtf8(process->FromAnsi(ansi)));
  };
  std::string url = address + "?v=1&tid=" + tracking_id + "&t=event" + "&cid=" + client_id +
                    "&ec=" + encode(category) + "&ea=" + encode(action) + "&el=" + encode(label) +
                    "&ev=" + encode(value);
  Dbg_Print("[3.5.1] Send data to GA: %s", url.c_str());

  // Tested after the URL was built and traced, so debug mode still shows what would have been
  // sent.
  if (_blMode == 0) {
    Dbg_Print("[3.5.4] _blMode = %d, Debug mode, skip GA", static_cast<int>(_blMode));
    return;
  }
  if (address.empty() || tracking_id.empty()) {
    Dbg_Print("Analytics settings unusable, skip GA\n");
    return;
  }

  auto* request = new GA_REQUEST;
  Ga_SplitUrl(url, request);
  request->strClientId = client_id;
  // The thread may outlive the host's unload of this library.
  process->PinModule();
  // Counted before the thread exists; a fast thread could otherwise decrement first and take the
  // count below 0.
  g_pendingHits.fetch_add(1, std::memory_order_acq_rel);
  try {
    // The lambda carries a raw pointer: once the thread runs, Ga_SendHit owns the record and this
    // function must not touch it again.
    std::thread([request] {
      // Nothing may leave a thread of the host's process.
      try {
        Ga_SendHit(request);
      } catch (...) {}
      g_pendingHits.fetch_sub(1, std::memory_order_acq_rel);
    }).detach();
  } catch (...) {
    // The thread never ran, so the count and the record are still this side's to undo.
    g_pendingHits.fetch_sub(1, std::memory_order_acq_rel);
    delete request;
    Dbg_Print("Send2GA: cannot start the sending thread\n");
    return;
  }
  Dbg_Print("Exit Send2GA");
}

void LogGDPR() {
  LocalTime t = Sys().process->GetLocalTime();
  char line[128];
  // Formatted once, so that the three outputs below carry the same time.
  FormatA(line, sizeof line, "[3.5.1] Display GDPR at %04d-%02d-%02d %02d:%02d:%02d\n", t.year,
          t.month, t.day, t.hour, t.minute, t.second);
  Dbg_PrintLine(line);
  Dbg_LogTrack(line);
  Dbg_LogToFile("GDPR.log", line);
}

}  // namespace kfp
