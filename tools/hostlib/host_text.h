// Text, codes and output helpers of the host programs.
#ifndef KFP_TOOLS_HOSTLIB_HOST_TEXT_H_
#define KFP_TOOLS_HOSTLIB_HOST_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kfpcore.h"

namespace kfphost {

// UTF-16 of a record field (up to its terminator or `cap` units) as UTF-8.
std::string Utf8(const KFP_WCHAR* text, size_t cap = static_cast<size_t>(-1));
std::u16string Utf16(const std::string& utf8);

// "0x70001006" and the code's meaning ("a run is pending").
std::string Hex(uint32_t code);
std::string CodeName(uint32_t code);
// Both: "0x70001006 (a run is pending)".
std::string CodeText(uint32_t code);
// An update run's result: the base value's meaning and the added bits.
std::string RunResultName(uint32_t code);
const char* ItemTypeName(uint8_t type);
// What a failed catalogue query means, for the error line: a failed or
// refused index is named as such, with the server the settings name
// (`server`, empty when unknown).
std::string QueryFailure(uint32_t code, const std::string& server);
// Download states of the notifier's query (0x800000xx) by name.
std::string DownloadStateName(uint32_t code);

// A small JSON writer: values are appended in order; the caller keeps the
// structure (Begin/End pairs) balanced.
class Json {
 public:
  Json& BeginObject(const char* key = nullptr);
  Json& EndObject();
  Json& BeginArray(const char* key = nullptr);
  Json& EndArray();
  Json& Str(const char* key, const std::string& value);
  Json& Num(const char* key, int64_t value);
  Json& Bool(const char* key, bool value);
  Json& Null(const char* key);
  const std::string& text() const { return out_; }

 private:
  void Key(const char* key);
  std::string out_;
  std::vector<bool> first_{true};
};

}  // namespace kfphost

#endif
