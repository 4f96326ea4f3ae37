// Runs a table of key cases, each in a sandbox of its own.
#include "keycases.h"

#include <gtest/gtest.h>

#include "sandbox.h"
#include "term.h"

void run_key_cases(const std::vector<KeyCase> &cases) {
  for (const KeyCase &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " keys " + testing::PrintToString(c.keys));
    Sandbox sb;
    term::Term t(sb.kitRun(c.args));
    ASSERT_TRUE(t.waitFor(c.wait));
    for (const std::string &k : c.keys) t.send(k);
    term::Exit e = t.waitExit();
    ASSERT_TRUE(e.ended) << t.dump();
    EXPECT_EQ(sb.kitResult(), "result=" + std::to_string(c.result) + "\n" + c.outs);
  }
}

bool focused_on(term::Term &t, const std::string &label) {
  auto [r, c] = t.find("\u2502 " + label + " \u2502");
  auto [cr, cc] = t.cursor();
  int columns = 0;  // one per character: the labels hold no wide ones
  for (unsigned char ch : label) columns += (ch & 0xC0) != 0x80;
  return r >= 0 && cr == r && cc >= c && cc <= c + columns + 3;
}
