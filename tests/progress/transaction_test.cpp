// The package-transaction progress window driven by event scripts, the
// labelled progress row on its own, the simple progress record, the text
// fallbacks and the engine stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bars.h"
#include "sandbox.h"
#include "term.h"

namespace progress_transaction_test {

namespace fs = std::filesystem;
using term::Term;

namespace {

// The transaction window's grid, found from its first caption: every
// position below is relative to the column and row of "Name:".
struct Layout {
  // Both stay -1 until layout() fills them, so a test should check r before it relies on the
  // offsets below.
  int r = -1, c = -1;
  // The percentage takes the last four cells of the 60-column row, c + 56 to c + 59, padded on the
  // left as in "  0%", so comparisons need the blanks.
  std::string pkgPercent(Term &t) { return t.cells(r + 5, c + 56, 4); }
  std::string totalPercent(Term &t) { return t.cells(r + 8, c + 56, 4); }
  // Each bar lies on the row under its caption and spans the full 60 columns. A result of -1 means
  // that the cells there are not a bar at all.
  int pkgBar(Term &t) { return bars::filled(t, r + 6, c, 60); }
  int totalBar(Term &t) { return bars::filled(t, r + 9, c, 60); }
  // Values begin at column c + 9: the widest caption, "Summary:", takes 8 cells and one blank
  // follows. The row counts from "Name:", so 0 is the name, 1 the size, 2 and 3 the summary's
  // lines.
  std::string value(Term &t, int row, int len) { return t.cells(r + row, c + 9, len); }
};

// The window must already be drawn, so call this after a waitFor. The positions hold as long as
// the window stays where it is.
Layout layout(Term &t) {
  Layout l;
  std::tie(l.r, l.c) = t.find("Name:");
  return l;
}

// The path is the same for every call on one sandbox, so a second script replaces the first. Call
// it again only when the earlier run has finished with its file.
std::string script(Sandbox &sb, const std::string &text) {
  std::string path = sb.dir + "/events";
  Sandbox::write(path, text);
  return path;
}

}  // namespace

// Each "key" in the script holds the events back until the test sends a key, so every block of
// checks below sees one known state. The number of sends has to match the number of "key" lines,
// the last of which keeps the final screen up until the test ends it.
TEST(TransactionWindow, EventsMoveTheBarsAndShowThePackages) {
  Sandbox sb;
  std::string mark = sb.dir + "/ignored";
  Term t(sb.kitRun({"winProgress", "Installing packages",
                    script(sb, "key\n"
                               "total 500\n"
                               "4 200 pkg-alpha \"200 B\" \"The first package, with a summary "
                               "long enough to be wrapped\"\n"
                               "key\n"
                               "5 50 200\n"
                               "key\n"
                               "5 250 200\n"
                               "key\n"
                               "0 7 9 11 zero\n6 7 9 11 six\n-1 7 9 11 minus\n"
                               "mark " + mark + "\n"
                               "key\n"
                               "4 300 pkg-b \"300 B\" Second\n"
                               "key\n"
                               "5 300 300\n"
                               "key\n")}));
  ASSERT_TRUE(t.waitFor("Installing packages"));
  Layout l = layout(t);
  ASSERT_GE(l.r, 0) << t.dump();
  // The captions, one under the other, the rows 60 columns wide and the
  // window's inside one column wider on each side.
  EXPECT_EQ(t.find("Size:"), std::make_pair(l.r + 1, l.c));
  EXPECT_EQ(t.find("Summary:"), std::make_pair(l.r + 2, l.c));
  EXPECT_EQ(t.find("Package progress"), std::make_pair(l.r + 5, l.c));
  EXPECT_EQ(t.find("Overall progress"), std::make_pair(l.r + 8, l.c));
  EXPECT_EQ(t.cells(l.r, l.c - 2, 1), "│");
  EXPECT_EQ(t.cells(l.r, l.c + 61, 1), "│");
  EXPECT_EQ(t.cells(l.r + 11, l.c - 2, 1), "└") << "ten rows of grid, a blank row\n" << t.dump();
  EXPECT_EQ(l.pkgPercent(t), "  0%");
  EXPECT_EQ(l.totalPercent(t), "  0%");
  EXPECT_EQ(l.pkgBar(t), 0) << "a 60-cell bar ending under the percentage\n" << t.dump();
  EXPECT_EQ(l.totalBar(t), 0) << t.dump();
  // totalBar() and pkgBar() look at 60 cells only and would also accept a longer bar, so the cell
  // just after the bar is checked by itself.
  EXPECT_NE(t.background(l.r + 6, l.c + 60), bars::kEmpty) << "the bar is no wider\n" << t.dump();

  t.send("k");
  ASSERT_TRUE(t.waitFor("pkg-alpha"));
  EXPECT_EQ(l.value(t, 0, 9), "pkg-alpha");
  EXPECT_EQ(l.value(t, 1, 5), "200 B");
  // The summary is drawn 50 columns wide: the 51st column stays empty.
  EXPECT_EQ(l.value(t, 2, 51), "The first package, with a summary long enough to   ") << t.dump();
  // The first line holds 48 characters; " be" would make it 51, over the 50 columns, so the wrap
  // falls before "be".
  EXPECT_EQ(l.value(t, 3, 11), "be wrapped ") << t.dump();
  EXPECT_EQ(l.pkgPercent(t), "  0%");

  t.send("k");
  ASSERT_TRUE(t.waitUntil([&] { return l.pkgPercent(t) == " 25%"; }, "50 of 200 is 25%"));
  EXPECT_EQ(l.pkgBar(t), 15) << t.dump();
  // The overall figure counts the current package by its percentage: 25% of 200 is 50, and 50 of
  // 500 is 10%, or 6 of 60 cells.
  EXPECT_EQ(l.totalPercent(t), " 10%") << "200 x 25 of 500\n" << t.dump();
  EXPECT_EQ(l.totalBar(t), 6) << t.dump();

  t.send("k");
  // An amount beyond the package's size is held at 100%, so the overall figure counts 200 of 500,
  // not 250.
  ASSERT_TRUE(t.waitUntil([&] { return l.pkgPercent(t) == "100%"; }, "250 of 200 is 100%"));
  EXPECT_EQ(l.pkgBar(t), 60) << t.dump();
  EXPECT_EQ(l.totalPercent(t), " 40%") << t.dump();
  // The whole screen is kept here so that the next check catches a change anywhere, not only in
  // the bars.
  std::vector<std::string> before = t.screen();

  t.send("k");
  // The mark comes after the three events in the script, so its file shows that they have been
  // sent. Without it the comparison could pass before they were played.
  ASSERT_TRUE(t.waitUntil([&] { return fs::exists(mark); }, "the ignored events sent"));
  EXPECT_EQ(t.screen(), before) << "events 0, 6 and -1 change nothing\n" << t.dump();

  t.send("k");
  ASSERT_TRUE(t.waitFor("pkg-b"));
  // The blanks matter: the shorter name must wipe out the end of "pkg-alpha", and the one-line
  // summary below must clear the old second line.
  EXPECT_EQ(l.value(t, 0, 9), "pkg-b    ") << t.dump();
  EXPECT_EQ(l.value(t, 2, 50), "Second" + std::string(44, ' ')) << t.dump();
  EXPECT_EQ(l.value(t, 3, 50), std::string(50, ' ')) << t.dump();
  EXPECT_EQ(l.pkgPercent(t), "  0%") << "a new package starts its bar at 0\n" << t.dump();
  EXPECT_EQ(l.pkgBar(t), 0) << t.dump();
  // Starting pkg-b moves pkg-alpha's full 200 into the done size, so the overall bar keeps its
  // place while the package bar returns to 0.
  EXPECT_EQ(l.totalPercent(t), " 40%") << "200 done of 500\n" << t.dump();

  t.send("k");
  ASSERT_TRUE(t.waitUntil([&] { return l.totalPercent(t) == "100%"; }, "all 500 done"));
  EXPECT_EQ(l.totalBar(t), 60) << t.dump();

  t.send("k");
  ASSERT_TRUE(t.waitExit().ended);
  std::string result = sb.kitResult();
  // doneSize is still 200 at the end, although all 500 are shown as done: a package's size is
  // added when the next package starts, and none follows pkg-b.
  for (const char *line : {"labelWidth=8\n", "pkgSize=300\n", "doneSize=200\n",
                           "transTotalSize=500\n"})
    EXPECT_NE(result.find(line), std::string::npos) << line << result;
}

TEST(TransactionWindow, PreparingPhaseOpensTheStepWindowOnTop) {
  Sandbox sb;
  // Event 1 opens the step window with a range of 12, event 3 moves its bar to 3, and event 2
  // closes it.
  Term t(sb.kitRun({"winProgress", "Installing packages",
                    script(sb, "4 10 pkg-a \"10 B\" Summary\n1 12\nkey\n3 3\nkey\n2\nkey\n")}));
  ASSERT_TRUE(t.waitFor("Preparing to install"));
  EXPECT_TRUE(t.contains("Installing packages")) << t.dump();
  EXPECT_FALSE(t.contains("Package progress")) << "covered by the step window\n" << t.dump();
  auto [r, c] = t.find("Preparing to install");
  // The search starts 30 columns left of the title to meet the step window's own corner. The bar
  // is then two rows below the border and two columns right of it, 48 cells long.
  int left = bars::column(t, r, "┌", c - 30);
  EXPECT_EQ(bars::filled(t, r + 2, left + 2, 48), 0) << t.dump();

  t.send("k");
  ASSERT_TRUE(t.waitUntil([&] { return bars::filled(t, r + 2, left + 2, 48) == 12; },
                          "3 of 12 fills a quarter"));
  t.send("k");
  ASSERT_TRUE(t.waitGone("Preparing to install"));
  EXPECT_TRUE(t.contains("Package progress")) << "what it covered comes back\n" << t.dump();
  EXPECT_TRUE(t.contains("pkg-a")) << t.dump();
  t.send("k");
  EXPECT_TRUE(t.waitExit().ended);
}

TEST(TransactionWindow, OverallBarWithoutATotalAndAnEmptyPackage) {
  Sandbox sb;
  // No total announced: the divisor is 1, so any counted size fills the bar.
  Term t(sb.kitRun({"winProgress", "No total",
                    script(sb, "4 200 a\n5 50 200\n4 0 b\n5 0 0\nkey\n")}));
  ASSERT_TRUE(t.waitFor("No total"));
  Layout l = layout(t);
  EXPECT_EQ(l.totalPercent(t), "100%") << t.dump();
  // Package b has size 0 and reports 0 of 0, which must give 0% rather than a division by zero.
  // The overall bar stays full from the 200 of package a.
  EXPECT_EQ(l.pkgPercent(t), "  0%") << "nothing of nothing done is 0%\n" << t.dump();
  t.send("k");
  ASSERT_TRUE(t.waitExit().ended);
  EXPECT_NE(sb.kitResult().find("transTotalSize=1\n"), std::string::npos) << sb.kitResult();
}

TEST(TransactionWindow, ProgressRowPlacesCaptionPercentAndBar) {
  struct Case {
    std::string caption;
    int width, percent;
    std::string shown;  // the caption as it stands on the row
    int filled;
  } cases[] = {
      {"Package progress", 60, 42, "Package progress", 25},
      {"A caption much longer than its row", 20, 100, "A caption much l", 20},
  };
  // The percentage keeps the last four columns, so a caption gets width - 4 cells: 16 of 20 in the
  // second case, where the text is cut. The bar's 25 cells in the first case are 42% of 60, 25.2,
  // rounded down.
  for (const Case &k : cases) {
    Sandbox sb;
    Term t(sb.kitRun({"winProgressRow", k.caption, std::to_string(k.width),
                      std::to_string(k.percent)}));
    ASSERT_TRUE(t.waitFor(k.shown)) << k.caption;
    auto [r, c] = t.find(k.shown);
    // One blank fills a two-digit percentage up to four cells; a case below 10 would need two.
    std::string label = (k.percent < 100 ? " " : "") + std::to_string(k.percent) + "%";
    EXPECT_EQ(t.cells(r, c + k.width - 4, 4), label) << k.caption << "\n" << t.dump();
    // The gap between caption and percentage must be blank: 40 cells in the first case, none in
    // the second.
    EXPECT_EQ(t.cells(r, c + k.shown.size(), k.width - 4 - k.shown.size()),
              std::string(k.width - 4 - k.shown.size(), ' '))
        << k.caption << "\n" << t.dump();
    EXPECT_EQ(bars::filled(t, r + 1, c, k.width), k.filled) << k.caption << "\n" << t.dump();
    EXPECT_NE(t.background(r + 1, c + k.width), bars::kEmpty) << k.caption << "\n" << t.dump();
    t.send("k");
    EXPECT_TRUE(t.waitExit().ended);
  }
}

TEST(TransactionWindow, SimpleRecordHasOnlyAFormAndNoWindow) {
  Sandbox sb;
  Term t(sb.kitRun({"winSimpleProgress", "Simple"}));
  ASSERT_TRUE(t.waitFor("Beneath"));
  EXPECT_FALSE(t.contains("Simple")) << t.dump();
  t.send("k");
  // Ending the record leaves the window that lay below in place.
  ASSERT_TRUE(t.waitFor("record ended"));
  EXPECT_TRUE(t.contains("Beneath")) << t.dump();
  t.send("k");
  ASSERT_TRUE(t.waitExit().ended);
  EXPECT_EQ(sb.kitResult(), "result=1\nset=form\n");
}

TEST(TransactionWindow, TextFallbacks) {
  Sandbox sb;
  // This returns only what was printed. kitResult() is read separately, straight after the run it
  // belongs to.
  auto text = [&](std::vector<std::string> args) { return sb.kitText(args).out; };
  std::string events = script(sb, "1 12\n3 3\n2\n4 200 pkg-a \"200 B\" One\n5 50 200\n"
                                  "4 300 pkg-b \"300 B\" Two\n5 300 300\n0\n6\n-1\n");
  // Only the window's title, the preparing phase and each package's start print a line; progress,
  // the end of the phase and the ignored events print nothing.
  EXPECT_EQ(text({"winProgress", "Installing packages", events}),
            "Installing packages\nPreparing to install\npkg-a\npkg-b\n");
  EXPECT_NE(sb.kitResult().find("record=null\n"), std::string::npos) << sb.kitResult();
  EXPECT_EQ(text({"winProgressRow", "Package progress", "60"}), "Package progress\n");
  // In text mode no row is made, and the caller's output variables keep the values they had.
  EXPECT_EQ(sb.kitResult(), "result=0\nrow=null\nouts=untouched\n");
  EXPECT_EQ(text({"winSimpleProgress", "NULL"}), "");
  EXPECT_EQ(text({"winSimpleProgress", "Simple"}), "Simple\n");
  EXPECT_EQ(sb.kitResult(), "result=0\n");
}

TEST(TransactionWindow, EngineStandInPlaysAScript) {
  Sandbox sb;
  std::string engine = sb.package + "/installer/cvnengine";
  fs::copy_file(build_dir() + "/tests/cvnengine", engine);
  // An empty kitRun supplies the terminal options, and only the program and its arguments are then
  // replaced.
  term::Options o = sb.kitRun({});
  o.exe = engine;
  o.argv = {engine, "--pause", "1", "Engine run",
            script(sb, "# two packages of three hundred\ntotal 300\n"
                       "4 100 first \"100 B\" One\n5 100 100\nkey\n")};
  {
    Term t(o);
    ASSERT_TRUE(t.waitFor("Engine run"));
    // 100 of the announced 300 is 33%, so this text can come only from the overall row; the
    // package's own figure is 100%.
    ASSERT_TRUE(t.waitFor(" 33%"));
    t.send("k");
    term::Exit e = t.waitExit();
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.code, 0);
  }
  // The first terminal is gone by the end of the block above, so its events file can be
  // overwritten here. A script that cannot be parsed must end with status 65 and name the
  // offending line.
  auto bad = sb.exec({engine, "--text", "T", script(sb, "4 1 \"unclosed\n")});
  EXPECT_EQ(bad.status, 65);
  EXPECT_EQ(bad.err, "cvnengine: script line 1: unterminated quote\n");
}

}  // namespace progress_transaction_test
