/*
 * Sends each result either to a JSON object held in memory or straight to the console as text, as
 * chosen at construction. JSON reaches standard output only in Done, so each command must end with
 * it, once.
 */
#include "host_output.h"

#include <cstdio>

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

void Output::Code(const char* key, uint32_t code, const std::string& name) {
  if (!json_) return;
  j_.Num(key, code);
  // The key "code" also gives "code_name".
  j_.Str((std::string(key) + "_name").c_str(), name);
}

int Output::Done(int exit_code) {
  if (json_) {
    j_.Num("exit", exit_code);
    j_.EndObject();
    printf("%s\n", j_.text().c_str());
  }
  fflush(stdout);
  return exit_code;
}

}  // namespace kfphost
