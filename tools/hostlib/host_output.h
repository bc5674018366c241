// One command's output: a JSON object for scripts (--json), or lines for
// people, with the errors on standard error.
#ifndef KFP_TOOLS_HOSTLIB_HOST_OUTPUT_H_
#define KFP_TOOLS_HOSTLIB_HOST_OUTPUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host_text.h"

namespace kfphost {

class Output {
 public:
  // `program` prefixes the error lines for people.
  Output(const char* program, bool json) : program_(program), json_(json) { j_.BeginObject(); }
  bool json() const { return json_; }
  Json& j() { return j_; }
  // A "label : value" line for people; the same value under `key` in JSON.
  void Field(const char* key, const std::string& label, const std::string& value);
  // A "label : value" line for people only.
  void Line(const std::string& label, const std::string& value);
  void Say(const std::string& line);
  void Error(const std::string& message);
  // Something the command goes on without; JSON: the "warnings" array.
  void Warn(const std::string& message);
  // A code and its name, for JSON (`key` and `key`_name).
  void Code(const char* key, uint32_t code, const std::string& name);
  // Ends the output (the JSON object with "exit"); returns `exit_code`.
  int Done(int exit_code);

 private:
  const char* program_;
  bool json_;
  Json j_;
  std::vector<std::string> warnings_;
};

class HostLibrary;
// Warns about the maker's files the library reads beside itself that are
// missing, each with its path: the settings (server addresses, keys) and
// the message texts (what history entries are made of).
void CheckBesideFiles(const HostLibrary& lib, Output& out);
// A value of the settings file beside the library (the `[Deployment]`
// section, ANSI or UTF-8); empty when it has none. Only for the base
// addresses: the other values are secrets.
std::string DeploymentAddress(const HostLibrary& lib, const char* key);

}  // namespace kfphost

#endif
