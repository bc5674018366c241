// Accounts on Windows: WMI for the group query, LookupAccountSid for the
// name of a SID.
#include "platform/accounts.h"

#include "platform/win32/win32.h"

#include <objbase.h>
#include <oleauto.h>
#include <sddl.h>
#include <wbemcli.h>

namespace kfp {
namespace win32 {
namespace {

// {4590F811-1D3A-11D0-891F-00AA004B2E24}, defined here so that the library
// needs no wbemuuid import library.
const CLSID kClsidWbemLocator = {
    0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};

// Accepts null and clears the pointer after releasing it, so the cleanup can name every interface
// whatever step was reached.
template <typename T>
void Release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

class Win32Accounts : public Accounts {
 public:
  SysError QueryWmiStrings(const u16string& wql, const u16string& property,
                           std::vector<u16string>* values, WmiStep* failed) override {
    values->clear();
    *failed = WmiStep::kNone;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
      *failed = WmiStep::kComInit;
      return FromHresult(hr);
    }
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* rows = nullptr;
    BSTR ns = SysAllocString(L"ROOT\\CIMV2");
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(W(wql));
    hr = (ns && language && query) ? S_OK : E_OUTOFMEMORY;
    WmiStep step = WmiStep::kLocator;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(kClsidWbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                            __uuidof(IWbemLocator), reinterpret_cast<void**>(&locator));
    if (SUCCEEDED(hr)) {
      step = WmiStep::kConnect;
      hr = locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    }
    if (SUCCEEDED(hr)) {
      step = WmiStep::kProxyBlanket;
      hr = CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                             RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                             EOAC_NONE);
    }
    if (SUCCEEDED(hr)) {
      step = WmiStep::kQuery;
      hr = services->ExecQuery(
          language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &rows);
    }
    SysError result = SysError::Ok();
    if (FAILED(hr)) {
      *failed = step;
      result = FromHresult(hr);
    } else {
      for (;;) {
        IWbemClassObject* row = nullptr;
        ULONG got = 0;
        HRESULT next = rows->Next(WBEM_INFINITE, 1, &row, &got);
        if (FAILED(next) || got == 0 || row == nullptr) {
          Release(row);
          break;
        }
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(row->Get(W(property), 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
            value.bstrVal != nullptr) {
          values->push_back(U(value.bstrVal, SysStringLen(value.bstrVal)));
        }
        VariantClear(&value);
        Release(row);
      }
    }
    Release(rows);
    Release(services);
    Release(locator);
    SysFreeString(query);
    SysFreeString(language);
    SysFreeString(ns);
    CoUninitialize();
    return result;
  }

  SysError LookupSidName(const u16string& sid, u16string* name) override {
    PSID psid = nullptr;
    if (!ConvertStringSidToSidW(W(sid), &psid)) return LastError();
    wchar_t account[256];
    wchar_t domain[256];
    DWORD account_len = 256, domain_len = 256;
    SID_NAME_USE use;
    BOOL ok = LookupAccountSidW(nullptr, psid, account, &account_len, domain, &domain_len, &use);
    // The error is read before LocalFree, which could overwrite it.
    SysError e = ok ? SysError::Ok() : LastError();
    LocalFree(psid);
    // Only the account part is returned, without the domain; on failure *name is left as it was.
    if (ok) *name = U(account);
    return e;
  }
};

}  // namespace
}  // namespace win32

Accounts* DefaultAccounts() {
  static win32::Win32Accounts accounts;
  return &accounts;
}

}  // namespace kfp
