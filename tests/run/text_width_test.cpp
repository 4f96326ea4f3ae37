// The text mode on a narrow terminal (a serial or rescue console of 40 or
// 60 columns): every text of a run, each question's title, text, choices
// and prompt, the unattended run's notice, the status line and its "Done",
// the errors on standard error (a failed install, the refusal over a
// package manager's install), stands in rows that the terminal did not cut
// in the middle of a word. The same run on a terminal wide enough for every
// line is the reference: on the narrow one each of its lines must come out
// as its words in order, whole, each row as full as its next word allows,
// a word wider than the row (a sandbox path) cut at the row's end and
// going on at the start of the next; its empty lines stay empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "casename.h"
#include "sandbox.h"
#include "term.h"

namespace run_text_width_test {

using term::Term;

namespace {

struct Road {
  const char *name;
  std::vector<std::string> env;
  bool installed = false;      // a copy is installed
  bool installedCopy = false;  // the program is the installed copy's own
  bool unattended = false;     // standard input /dev/null
  std::vector<std::string> answers;  // typed at the first, second … question
  int exit = 0;
  std::string packageManager;  // the package manager's marker of an installed copy, or ""
};

struct Case {
  std::string name;
  Road road;
  std::string language;  // LANGUAGE, "" for English
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

constexpr int kWide = 400;
const int kNarrow[] = {40, 60, 80};

// A question's prompt, "Choose 1-2 [1]: " in every catalogue.
const std::regex kPrompt(R"(\[[0-9]\] ?: ?)");

int columns(const std::string &s) {
  int n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string rtrimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::vector<std::string> words(const std::string &row) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = row.find_first_not_of(' ', at)) != std::string::npos) {
    size_t end = row.find(' ', at);
    if (end == std::string::npos) end = row.size();
    out.push_back(row.substr(at, end - at));
    at = end;
  }
  return out;
}

// The run's sandbox directory stands for itself in its paths: another
// run's has another name of the same length.
std::string anonymous(std::string word, const std::string &dir) {
  for (size_t at; (at = word.find(dir)) != std::string::npos;)
    word.replace(at, dir.size(), "<sandbox>");
  return word;
}

struct Transcript {
  std::vector<std::string> rows;  // right-trimmed, up to the last one written
  std::string dir;                // the sandbox's
  std::string screen;             // for failure messages
};

Transcript run(const Road &road, const std::string &language, int cols) {
  Sandbox sb;
  if (road.installed)
    Sandbox::write(sb.marker(), "#!/bin/sh\necho \"installed copy: $1\"\nrm -f \"$0\"\n", 0755);
  if (!road.packageManager.empty()) {
    Sandbox::write(sb.marker(), "#!/bin/sh\nexit 1\n", 0755);
    Sandbox::write(sb.sysroot + "/usr/lib/corvane-tools/package-manager", road.packageManager);
    Sandbox::write(sb.sysroot + "/usr/lib/corvane-tools/VERSION", "1.0.0\n");
  }
  if (road.installedCopy)
    std::filesystem::create_symlink(sb.package, sb.sysroot + "/usr/lib/corvane-tools");
  std::vector<std::string> env = {"TERM=dumb"};
  if (!language.empty()) env.push_back("LANGUAGE=" + language);
  env.insert(env.end(), road.env.begin(), road.env.end());
  term::Options o = sb.run(env);
  if (road.unattended) {
    o.exe = "/bin/sh";
    o.argv = {"sh", "-c", "exec \"$0\" </dev/null", sb.program()};
  }
  o.rows = 400;
  o.cols = cols;
  Term t(o);
  Transcript out;
  out.dir = sb.dir;
  int asked = 0;
  for (const std::string &keys : road.answers) {
    ++asked;
    const bool shown = t.waitUntil(
        [&] {
          int prompts = 0;
          for (const std::string &r : t.screen()) prompts += std::regex_search(r, kPrompt) ? 1 : 0;
          return prompts >= asked;
        },
        "question " + std::to_string(asked));
    EXPECT_TRUE(shown) << t.dump();
    if (!shown) return out;
    t.send(keys);
  }
  term::Exit e = t.waitExit(20000);
  EXPECT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, road.exit) << t.dump();
  for (const std::string &r : t.screen()) out.rows.push_back(rtrimmed(r));
  while (!out.rows.empty() && out.rows.back().empty()) out.rows.pop_back();
  out.screen = t.dump();
  return out;
}

// The narrow transcript against the wide one's lines; the first fault
// found, or "".
std::string fault(const Transcript &wide, const Transcript &narrow, int cols) {
  size_t j = 0;
  auto at = [&](const std::string &what) {
    return what + " (row " + std::to_string(j) + ": \"" +
           (j < narrow.rows.size() ? narrow.rows[j] : "") + "\")";
  };
  for (const std::string &line : wide.rows) {
    const std::vector<std::string> want = words(line);
    if (want.empty()) {
      if (j >= narrow.rows.size() || !narrow.rows[j].empty()) return at("an empty line lost");
      ++j;
      continue;
    }
    size_t k = 0;
    while (k < want.size()) {
      if (j >= narrow.rows.size()) return at("\"" + want[k] + "\" and what follows it lost");
      const std::string &row = narrow.rows[j];
      if (columns(row) > cols) return at("a row wider than the terminal");
      std::vector<std::string> got = words(row);
      if (got.empty()) return at("an empty row inside the line \"" + line + "\"");
      size_t g = 0;
      // A word wider than the row: its pieces, each a whole row.
      if (columns(want[k]) > cols) {
        std::string joined = got[0];
        while (columns(joined) < columns(want[k])) {
          if (got.size() != 1 || columns(row) != cols)
            return at("\"" + want[k] + "\" not cut at the row's end");
          ++j;
          if (j >= narrow.rows.size()) return at("the rest of \"" + want[k] + "\" lost");
          got = words(narrow.rows[j]);
          if (got.empty()) return at("the rest of \"" + want[k] + "\" lost");
          joined += got[0];
        }
        if (anonymous(joined, narrow.dir) != anonymous(want[k], wide.dir))
          return at("\"" + want[k] + "\" came out as \"" + joined + "\"");
        ++k;
        g = 1;
      }
      for (; g < got.size(); ++g, ++k) {
        if (k >= want.size() || anonymous(got[g], narrow.dir) != anonymous(want[k], wide.dir))
          return at("\"" + got[g] + "\" where \"" + (k < want.size() ? want[k] : "the line's end") +
                    "\" was to stand: a word cut");
      }
      const std::string &last = narrow.rows[j];
      if (k < want.size() && columns(want[k]) <= cols &&
          columns(last) + 1 + columns(want[k]) <= cols)
        return at("the row broken before \"" + want[k] + "\", which fits on it");
      ++j;
    }
  }
  if (j != narrow.rows.size()) return at("rows that the wide run does not have");
  return "";
}

class NarrowTerminal : public testing::TestWithParam<Case> {};

TEST_P(NarrowTerminal, CutsNoWordAtTheEdge) {
  const Case &c = GetParam();
  const Transcript wide = run(c.road, c.language, kWide);
  ASSERT_FALSE(wide.rows.empty());
  for (const std::string &r : wide.rows) ASSERT_LT(columns(r), kWide) << "a reference line wrapped";
  for (int cols : kNarrow) {
    SCOPED_TRACE(std::to_string(cols) + " columns");
    const Transcript narrow = run(c.road, c.language, cols);
    const std::string f = fault(wide, narrow, cols);
    EXPECT_EQ(f, "") << narrow.screen << "\nwide:\n" << wide.screen;
  }
}

std::vector<Case> cases() {
  const std::vector<Road> roads = {
      // Cancel on the welcome, No, then every default; Exit at the end.
      {"install", {}, false, false, false, {"2\r", "2\r", "\r", "\r", "\r", "1\r"}, 0, ""},
      {"remove", {}, true, false, false, {"\r", "2\r", "\r", "1\r"}, 0, ""},
      // The installed copy's own program offers Remove alone: Cancel, Yes.
      {"remove only", {}, false, true, false, {"\r", "2\r", "1\r"}, 0, ""},
      {"unattended", {}, false, false, true, {}, 0, ""},
      // The error names the log under the sandbox: a word wider than 40.
      {"install fails",
       {"CVN_PM_CHECK=0", "CVN_INSTALL_EXIT=3"},
       false, false, false,
       {"\r", "\r"},
       1,
       ""},
      // The package manager's install: Next, then the refusal on standard
      // error.
      {"package install", {}, false, false, false, {"\r"}, 1,
       "manager=dpkg\nremove=apt remove corvane-tools\n"},
  };
  std::vector<Case> out;
  for (const Road &r : roads)
    for (const std::string language : {"", "ru"})
      out.push_back({std::string(r.name) + (language.empty() ? "" : ", " + language), r, language});
  return out;
}

INSTANTIATE_TEST_SUITE_P(TextMode, NarrowTerminal, testing::ValuesIn(cases()), CaseName());

}  // namespace

}  // namespace run_text_width_test
