// Firmware tables and ACPI devices on Windows.
#include "platform/firmware.h"

#include "platform/win32/win32.h"

#include <objbase.h>
#include <oleauto.h>
#include <setupapi.h>
#include <wbemcli.h>

#include <cstring>

namespace kfp {
namespace win32 {
namespace {

// 'RSMB' read as a little-endian 32-bit value.
constexpr DWORD kProviderRsmb = 0x52534D42;

// {4590F811-1D3A-11D0-891F-00AA004B2E24}, defined here so that the library
// needs no wbemuuid import library.
const CLSID kClsidWbemLocator = {
    0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};

using GetSystemFirmwareTableFn = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);

// Accepts null and clears the pointer, so the common clean-up can be run on interfaces that were
// not obtained.
template <typename T>
void Release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// SetupAPI, loaded from the system folder on first use.
struct SetupApi {
  // decltype takes just the types from the header and doesn't evaluate the names, so these members
  // create no link-time import.
  decltype(&SetupDiGetClassDevsW) GetClassDevs = nullptr;
  decltype(&SetupDiEnumDeviceInfo) EnumDeviceInfo = nullptr;
  decltype(&SetupDiGetDeviceInstanceIdW) GetDeviceInstanceId = nullptr;
  decltype(&SetupDiDestroyDeviceInfoList) DestroyDeviceInfoList = nullptr;
  bool ok() const {
    return GetClassDevs && EnumDeviceInfo && GetDeviceInstanceId && DestroyDeviceInfoList;
  }
};

// A missing export leaves *fn null, which SetupApi::ok() later detects. The bytes are copied
// because FARPROC and the target are different function pointer types.
template <typename Fn>
void Bind(HMODULE module, const char* name, Fn* fn) {
  FARPROC p = GetProcAddress(module, name);
  static_assert(sizeof(*fn) == sizeof(p), "function pointer sizes differ");
  std::memcpy(fn, &p, sizeof(*fn));
}

const SetupApi& LoadSetupApi() {
  // The lambda runs once, on the first call, and concurrent first callers wait for it. A failed
  // load is kept too: later calls get the same empty table and don't try again.
  static const SetupApi api = [] {
    SetupApi a;
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // The 16 characters leave room for "\setupapi.dll" (13) and the terminator. A result of
    // MAX_PATH or more would mean that the folder did not fit.
    if (n == 0 || n >= MAX_PATH - 16) return a;
    std::wstring path(dir, n);
    path += L"\\setupapi.dll";
    // The full path keeps the loader from searching other folders. The module stays loaded because
    // the stored function pointers point into it.
    HMODULE m = LoadLibraryW(path.c_str());
    if (m == nullptr) return a;
    Bind(m, "SetupDiGetClassDevsW", &a.GetClassDevs);
    Bind(m, "SetupDiEnumDeviceInfo", &a.EnumDeviceInfo);
    Bind(m, "SetupDiGetDeviceInstanceIdW", &a.GetDeviceInstanceId);
    Bind(m, "SetupDiDestroyDeviceInfoList", &a.DestroyDeviceInfoList);
    return a;
  }();
  return api;
}

class Win32Firmware : public Firmware {
 public:
  SysError GetSmbiosTable(std::vector<uint8_t>* raw) override {
    raw->clear();
    // Missing before Windows XP x64 / Vista; looked up at run time.
    auto get = LookUp<GetSystemFirmwareTableFn>(L"kernel32", "GetSystemFirmwareTable");
    if (get == nullptr) return FromCode(ERROR_PROC_NOT_FOUND);
    // Without a buffer the call returns the size needed; zero means that it failed.
    UINT size = get(kProviderRsmb, 0, nullptr, 0);
    if (size == 0) return SysError::Of(kErrNotSupported, GetLastError());
    // The size comes from the system, so a failed allocation is turned into an error code rather
    // than an exception for the caller.
    try {
      raw->resize(size);
    } catch (...) {
      return FromCode(ERROR_NOT_ENOUGH_MEMORY);
    }
    UINT got = get(kProviderRsmb, 0, raw->data(), size);
    // A result above size means that the table no longer fits the buffer. Then raw is emptied, so
    // a failure leaves no partial data.
    if (got == 0 || got > size) {
      DWORD code = GetLastError();
      raw->clear();
      return SysError::Of(kErrNotSupported, code);
    }
    raw->resize(got);
    return SysError::Ok();
  }

  SysError GetSmbiosTableFromWmi(std::vector<uint8_t>* table) override {
    table->clear();
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return FromHresult(hr);
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* instances = nullptr;
    IWbemClassObject* object = nullptr;
    BSTR ns = SysAllocString(L"ROOT\\WMI");
    BSTR cls = SysAllocString(L"MSSMBios_RawSMBiosTables");
    hr = (ns && cls) ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(kClsidWbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                            __uuidof(IWbemLocator), reinterpret_cast<void**>(&locator));
    if (SUCCEEDED(hr))
      hr = locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    if (SUCCEEDED(hr))
      hr = CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                             RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                             EOAC_NONE);
    if (SUCCEEDED(hr)) hr = services->CreateInstanceEnum(cls, 0, nullptr, &instances);
    ULONG returned = 0;
    if (SUCCEEDED(hr)) hr = instances->Next(WBEM_INFINITE, 1, &object, &returned);
    if (SUCCEEDED(hr) && (returned == 0 || object == nullptr)) hr = WBEM_S_FALSE;
    SysError result = SysError::Of(kErrNotSupported, hr);
    if (hr == S_OK) {
      VARIANT value;
      VariantInit(&value);
      HRESULT got = object->Get(L"SMBiosData", 0, &value, nullptr, nullptr);
      // Anything but an array of unsigned bytes is ignored.
      result = SysError::Of(kErrNotSupported, FAILED(got) ? got : DISP_E_TYPEMISMATCH);
      if (SUCCEEDED(got) && value.vt == (VT_ARRAY | VT_UI1) && value.parray != nullptr) {
        LONG lo = 0, hi = -1;
        void* data = nullptr;
        if (SUCCEEDED(SafeArrayGetLBound(value.parray, 1, &lo)) &&
            SUCCEEDED(SafeArrayGetUBound(value.parray, 1, &hi)) &&
            SUCCEEDED(SafeArrayAccessData(value.parray, &data))) {
          size_t n = hi >= lo ? static_cast<size_t>(hi - lo) + 1 : 0;
          const uint8_t* bytes = static_cast<const uint8_t*>(data);
          table->assign(bytes, bytes + n);
          SafeArrayUnaccessData(value.parray);
          result = SysError::Ok();
        }
      }
      VariantClear(&value);
    }
    Release(object);
    Release(instances);
    Release(services);
    Release(locator);
    SysFreeString(cls);
    SysFreeString(ns);
    CoUninitialize();
    return result;
  }

  bool OpenDevice(const u16string& path) override {
    HANDLE h =
        CreateFileW(W(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }

  SysError EnumerateAcpiDevices(std::vector<u16string>* instance_ids) override {
    instance_ids->clear();
    const SetupApi& api = LoadSetupApi();
    if (!api.ok()) return FromCode(ERROR_MOD_NOT_FOUND);
    // "ACPI" is the enumerator name, which limits the set to devices found by that bus driver;
    // DIGCF_ALLCLASSES allows the null class.
    HDEVINFO set = api.GetClassDevs(nullptr, L"ACPI", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return LastError();
    for (DWORD i = 0;; ++i) {
      SP_DEVINFO_DATA info;
      info.cbSize = sizeof(info);
      // There is no count to loop to, so a failed call, normally the one past the last device,
      // ends the list.
      if (!api.EnumDeviceInfo(set, i, &info)) break;
      wchar_t id[260];
      if (!api.GetDeviceInstanceId(set, &info, id, 260, nullptr)) break;
      id[259] = 0;
      instance_ids->push_back(U(id));
    }
    api.DestroyDeviceInfoList(set);
    return SysError::Ok();
  }
};

}  // namespace
}  // namespace win32

Firmware* DefaultFirmware() {
  static win32::Win32Firmware firmware;
  return &firmware;
}

}  // namespace kfp
