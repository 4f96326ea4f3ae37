// Runs one key case in a sandbox of its own, and names the rows of a table.
#include "keycases.h"

#include <map>
#include <set>

#include "casename.h"
#include "sandbox.h"
#include "term.h"

// Plays one table row against a kit routine on a pty and supplies the printable names of rows. The
// key names come from one lookup, so a test's name and its failure report call a key alike.
// KeyCaseNames works out its names once, in the constructor, and hands them out by row index, so
// they must stay in table order.
void run_key_case(const KeyCase &c) {
  Sandbox sb;
  term::Term t(sb.kitRun(c.args));
  ASSERT_TRUE(t.waitFor(c.wait));
  for (const std::string &k : c.keys) t.send(k);
  term::Exit e = t.waitExit();
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(sb.kitResult(), "result=" + std::to_string(c.result) + "\n" + c.outs);
}

namespace {

std::string key_name(const std::string &key) {
  static const std::map<std::string, std::string> names = {
      {term::kEnter, "Enter"}, {term::kTab, "Tab"},       {term::kShiftTab, "ShiftTab"},
      {term::kSpace, "Space"}, {term::kEscape, "Escape"}, {term::kF12, "F12"},
      {term::kUp, "Up"},       {term::kDown, "Down"},     {term::kRight, "Right"},
      {term::kLeft, "Left"},   {term::kBackspace, "Backspace"}};
  auto it = names.find(key);
  return it != names.end() ? it->second : "key";
}

}  // namespace

void PrintTo(const KeyCase &c, std::ostream *os) {
  *os << testing::PrintToString(c.args) << " keys";
  for (const std::string &k : c.keys) *os << " " << key_name(k);
}

KeyCaseNames::KeyCaseNames(const std::vector<KeyCase> &cases) {
  std::set<std::string> taken;
  for (const KeyCase &c : cases) {
    std::string readable;
    for (const std::string &a : c.args) readable += a + " ";
    readable += "_";
    for (const std::string &k : c.keys) readable += " " + key_name(k);
    std::string name = case_name(readable);
    // Three rows that all read "a" become a, a_2 and a_3; GoogleTest needs names that differ.
    for (int n = 2; taken.count(name) != 0; ++n) name = case_name(readable) + "_" + std::to_string(n);
    taken.insert(name);
    names_.push_back(name);
  }
}

bool focused_on(term::Term &t, const std::string &label) {
  auto [r, c] = t.find("\u2502 " + label + " \u2502");
  auto [cr, cc] = t.cursor();
  int columns = 0;  // one per character: the labels hold no wide ones
  // UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte "é" counts once.
  for (unsigned char ch : label) columns += (ch & 0xC0) != 0x80;
  // For "Yes" the frame spans c to c + 6: three columns of label and four of border and blanks.
  return r >= 0 && cr == r && cc >= c && cc <= c + columns + 3;
}
