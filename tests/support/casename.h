// The ctest names of parameterised cases: a case's readable name with every
// character other than a letter or a digit turned into '_', so that each row
// of a table reports and runs on its own under a name that says what it is.
#ifndef CVN_TEST_CASENAME_H
#define CVN_TEST_CASENAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

inline std::string case_name(const std::string &readable) {
  std::string n;
  for (char ch : readable) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

// INSTANTIATE_TEST_SUITE_P's name generator for a case whose `name` member
// holds its readable name.
struct CaseName {
  template <typename Param>
  std::string operator()(const testing::TestParamInfo<Param> &info) const {
    return case_name(info.param.name);
  }
};

#endif
