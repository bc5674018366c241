// What the installer and flash tool stand-ins share: their own folder and
// writing HKLM values as a 32-bit program does. On Windows through the
// registry API; on Linux into the registry folder of the machine image
// named by KFP_MACHINE_IMAGE (else "machine" beside the program), in the
// image's layout: one folder per key, one "=<name>" file per value holding
// a 4-byte little-endian type and the data.
#ifndef KFP_TOOLS_COMPANIONS_COMMON_MACHINE_REGISTRY_H_
#define KFP_TOOLS_COMPANIONS_COMMON_MACHINE_REGISTRY_H_

#include <cstdint>
#include <string>
#include <vector>

namespace companion {

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegDword = 4;

// The folder of the running program, without a trailing separator.
std::string OwnFolder();
// Notes the path the program was started by (argv[0]). The Linux machine
// image runs the Linux program inside a Windows program file from an
// in-memory copy, so only that path names the file and its folder.
void SetStartedPath(const char* argv0);
// UTF-8 to UTF-16LE bytes with the terminator (ASCII and the two- and
// three-byte forms suffice here).
std::vector<uint8_t> Utf16Bytes(const std::string& utf8);
std::vector<uint8_t> DwordBytes(uint32_t value);

// Sets value `name` of HKLM\<key> (created when missing); `key` is as a
// 32-bit program names it ("SOFTWARE\\..." lands in Wow6432Node on a
// 64-bit machine).
bool SetMachineValue(const std::string& key, const std::string& name, uint32_t type,
                     const std::vector<uint8_t>& data);
// Deletes it; the key is created when missing, as by SetMachineValue.
bool DeleteMachineValue(const std::string& key, const std::string& name);

#ifdef _WIN32
std::string Utf8(const wchar_t* text);
std::wstring Wide(const std::string& utf8);
#endif

}  // namespace companion

#endif
