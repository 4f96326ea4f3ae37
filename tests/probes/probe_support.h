// Helpers of the probe tests: the kit driver run without a screen inside a
// sandbox, and the values of its result file (Sandbox's, by shorter names).
#ifndef CVN_TEST_PROBE_SUPPORT_H
#define CVN_TEST_PROBE_SUPPORT_H

#include <string>
#include <vector>

#include "sandbox.h"

// Runs "cvnkit --text ROUTINE ARGS..." in the sandbox's package root.
inline Sandbox::Output kit_text(const Sandbox &sb, const std::vector<std::string> &args,
                                const std::vector<std::string> &env = {}) {
  return sb.kitText(args, env);
}

// One "name=value" line of the kit's result file; "<absent>" when absent.
inline std::string kit_value(const Sandbox &sb, const std::string &name) {
  return sb.kitValue(name);
}

// The log messages that begin with prefix, in order.
inline std::vector<std::string> log_with(const Sandbox &sb, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &m : sb.logMessages())
    if (m.rfind(prefix, 0) == 0) out.push_back(m);
  return out;
}

#endif
