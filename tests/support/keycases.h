// Table-driven dialog tests through the kit driver: start a routine on a pty,
// wait for one of its texts, press keys, and compare the result it reports.
// KEY_CASES makes each row of a table a test of its own, so that every row
// reports and ctest runs the rows in parallel.
#ifndef CVN_TEST_KEYCASES_H
#define CVN_TEST_KEYCASES_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

struct KeyCase {
  std::vector<std::string> args;  // the kit routine and its arguments
  std::string wait;               // a text the dialog shows
  std::vector<std::string> keys;  // pressed in order (wait after Escape is the dialog's own)
  int result;                     // what the routine returned
  std::string outs = "";          // the out-parameter lines expected after the result, if any
};

void run_key_case(const KeyCase &c);
// The row as its routine's arguments and the keys, for GoogleTest's reports.
void PrintTo(const KeyCase &c, std::ostream *os);

// The rows' names: the routine's arguments and the keys' names
// ("scrChoise_Title_Body_1_0__Enter"), numbered where two rows would share one.
class KeyCaseNames {
 public:
  explicit KeyCaseNames(const std::vector<KeyCase> &cases);
  std::string operator()(const testing::TestParamInfo<KeyCase> &info) const {
    return names_[info.index];
  }

 private:
  std::vector<std::string> names_;
};

#define KEY_CASES(Suite, table)                                                    \
  class Suite : public testing::TestWithParam<KeyCase> {};                         \
  TEST_P(Suite, ResultAsTheKeysChoose) { run_key_case(GetParam()); }               \
  INSTANTIATE_TEST_SUITE_P(Rows, Suite, testing::ValuesIn(table), KeyCaseNames(table))

namespace term {
class Term;
}
// The cursor stands on the focused button, inside its frame "│ label │".
bool focused_on(term::Term &t, const std::string &label);

#endif
