// Helpers of the probe tests: the kit driver run without a screen inside a
// sandbox, and the values of its result file.
#ifndef CVN_TEST_PROBE_SUPPORT_H
#define CVN_TEST_PROBE_SUPPORT_H

#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"

// Runs "cvnkit --text ROUTINE ARGS..." in the sandbox's package root.
inline Sandbox::Output kit_text(const Sandbox &sb, const std::vector<std::string> &args,
                                const std::vector<std::string> &env = {}) {
  std::vector<std::string> argv = {sb.kit(), "--text", "--out", sb.dir + "/kit.out"};
  argv.insert(argv.end(), args.begin(), args.end());
  return sb.exec(argv, env);
}

// One "name=value" line of the kit's result file; "(missing)" when absent.
inline std::string kit_value(const Sandbox &sb, const std::string &name) {
  std::istringstream in(sb.kitResult());
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  return "(missing)";
}

// The log messages that begin with prefix, in order.
inline std::vector<std::string> log_with(const Sandbox &sb, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &m : sb.logMessages())
    if (m.rfind(prefix, 0) == 0) out.push_back(m);
  return out;
}

#endif
