/*
 * Writes a command's output either as lines, printed at once, or as one JSON object, gathered in
 * j_ and printed whole by Done. Two helpers look at the files beside the library: one warns when
 * they are missing, the other reads a single value from the settings.
 */
#include "host_output.h"

#include <cstdio>
#include <fstream>

#include "host_library.h"

namespace kfphost {

void Output::Field(const char* key, const std::string& label, const std::string& value) {
  if (json_) j_.Str(key, value);
  else Line(label, value);
}

void Output::Line(const std::string& label, const std::string& value) {
  if (!json_) printf("%-13s: %s\n", label.c_str(), value.c_str());
}

void Output::Say(const std::string& line) {
  if (!json_) printf("%s\n", line.c_str());
}

void Output::Error(const std::string& message) {
  if (json_) j_.Str("error", message);
  else fprintf(stderr, "%s: %s\n", program_, message.c_str());
}

void Output::Warn(const std::string& message) {
  // Kept until Done, as the array has to be written in one piece and other fields may come in
  // between.
  if (json_) warnings_.push_back(message);
  else fprintf(stderr, "%s: warning: %s\n", program_, message.c_str());
}

void Output::Code(const char* key, uint32_t code, const std::string& name) {
  if (!json_) return;
  // The key "result" gives "result" with the number and "result_name" with the text.
  j_.Num(key, code);
  j_.Str((std::string(key) + "_name").c_str(), name);
}

// The last call of a command: in JSON mode, what is added later is not printed. Objects and arrays
// opened through j() must be closed by then, or "exit" lands inside them.
int Output::Done(int exit_code) {
  if (json_) {
    if (!warnings_.empty()) {
      j_.BeginArray("warnings");
      for (const std::string& w : warnings_) j_.Str(nullptr, w);
      j_.EndArray();
    }
    j_.Num("exit", exit_code);
    j_.EndObject();
    printf("%s\n", j_.text().c_str());
  }
  fflush(stdout);
  return exit_code;
}

void CheckBesideFiles(const HostLibrary& lib, Output& out) {
  const std::string settings = lib.Beside("kfpsettings.ini");
  if (!PathExists(settings))
    out.Warn("no settings file " + settings +
             ": the library has no server address and no keys, so nothing is fetched or "
             "verified (kfp-publish init or kfp-publish keys writes it; see docs/settings.md)");
  const std::string messages = lib.Beside("kfpcore.ini");
  if (!PathExists(messages))
    out.Warn("no message file " + messages +
             ": the update history records nothing without its texts (demo/kfpcore.ini is an "
             "English one)");
}

std::string DeploymentAddress(const HostLibrary& lib, const char* key) {
  // Binary mode can leave a \r at the line's end, which trim takes off. A file that cannot be
  // opened gives no lines and so an empty value.
  std::ifstream in(lib.Beside("kfpsettings.ini"), std::ios::binary);
  std::string line, section;
  auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
  };
  while (std::getline(in, line)) {
    // With the mark left on, a section header on the first line would not start with '['.
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line = line.substr(3);
    line = trim(line);
    if (!line.empty() && line[0] == '[') {
      section = line;
      continue;
    }
    const size_t eq = line.find('=');
    // Section and key are compared with case, and the first match wins.
    if (section != "[Deployment]" || eq == std::string::npos || trim(line.substr(0, eq)) != key)
      continue;
    std::string value = trim(line.substr(eq + 1));
    // Two characters at least, so that a lone quote is not taken for a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

}  // namespace kfphost
