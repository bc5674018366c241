// The command-line parse that every program of tools/ shares: help on
// standard output with exit code 0, a bad command line on standard error
// with exit code 2. The commands run from their callbacks, during the parse.
#ifndef KFP_TOOLS_CLI_KFP_CLI_H_
#define KFP_TOOLS_CLI_KFP_CLI_H_

#include <CLI/CLI.hpp>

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
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  return -1;
}

}  // namespace kfpcli

#endif
