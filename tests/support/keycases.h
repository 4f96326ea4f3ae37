// Table-driven dialog tests through the kit driver: start a routine on a pty,
// wait for one of its texts, press keys, and compare the result it reports.
#ifndef CVN_TEST_KEYCASES_H
#define CVN_TEST_KEYCASES_H

#include <string>
#include <vector>

struct KeyCase {
  std::vector<std::string> args;  // the kit routine and its arguments
  std::string wait;               // a text the dialog shows
  std::vector<std::string> keys;  // pressed in order (wait after Escape is the dialog's own)
  int result;                     // what the routine returned
  std::string outs = "";          // the out-parameter lines expected after the result, if any
};

void run_key_cases(const std::vector<KeyCase> &cases);

namespace term {
class Term;
}
// The cursor stands on the focused button, inside its frame "│ label │".
bool focused_on(term::Term &t, const std::string &label);

#endif
