// The command-line parse that every program of tools/ shares: help and the
// version on standard output with exit code 0, a bad command line on
// standard error with exit code 2. The commands run from their callbacks,
// during the parse.
#ifndef KFP_TOOLS_CLI_KFP_CLI_H_
#define KFP_TOOLS_CLI_KFP_CLI_H_

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace kfpcli {

constexpr int kExitUsage = 2;

// -1 when the command line was taken, else the exit code to end with.
inline int Parse(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  return -1;
}

inline std::string JsonQuoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The first word of the command line that is neither an option nor an
// option's value: the command a person meant. Empty when there is none.
inline std::string FirstWord(CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") return i + 1 < argc ? argv[i + 1] : "";
    if (a.size() > 1 && a[0] == '-') {
      if (a.find('=') != std::string::npos) continue;
      const CLI::Option* opt = app.get_option_no_throw(a);
      if (opt != nullptr && opt->get_items_expected_min() > 0) ++i;  // its value
      continue;
    }
    return a;
  }
  return "";
}

// Parse() for the host programs. With subcommands (whose global options
// may stand before or after the command, as they fall through to them) an
// unknown or missing command is named as such; with --json anywhere on the
// line a bad command line is one JSON object on standard output.
inline int ParseCommands(CLI::App& app, int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; ++i) json = json || std::string(argv[i]) == "--json";
  std::string error;
  const std::string word = FirstWord(app, argc, argv);
  bool known = word.empty() || app.get_subcommands({}).empty();
  std::string names;
  for (CLI::App* sub : app.get_subcommands({})) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
    known = known || sub->check_name(word);
  }
  bool asks = false;  // for the help or the version, which need no command
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    asks = asks || a == "-h" || a == "--help" || a == "--version";
  }
  if (word.empty() && !asks && app.get_require_subcommand_min() > 0) {
    error = "a command is required; the commands are " + names + " (" + app.get_name() + " --help)";
  } else if (!known) {
    error = "unknown command '" + word + "'; the commands are " + names + " (" + app.get_name() +
            " --help)";
  } else {
    try {
      app.parse(argc, argv);
      return -1;
    } catch (const CLI::CallForHelp& e) {
      return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
      return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
      return app.exit(e);
    } catch (const CLI::ParseError& e) {
      if (!json) {
        app.exit(e);
        return kExitUsage;
      }
      error = e.what();
    }
  }
  if (json) {
    printf("{\"error\":%s,\"exit\":%d}\n", JsonQuoted(error).c_str(), kExitUsage);
    fflush(stdout);
  } else {
    fprintf(stderr, "%s: %s\n", app.get_name().c_str(), error.c_str());
  }
  return kExitUsage;
}

}  // namespace kfpcli

#endif
