// The agreement screen and the licence agreement, the file-text layout of
// the dialogs and the text-mode prompt.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common.h"
#include "keycases.h"
#include "sandbox.h"
#include "term.h"

namespace dialog_agreement_test {

using term::Term;

namespace {


bool has(const std::vector<std::string> &lines, const std::string &text) {
  for (const std::string &l : lines)
    if (l == text) return true;
  return false;
}

const std::string kBar = "\u2502";


// A first line of twenty 4-letter words (13 of them fill 64 columns, 12
// fill 60), then short numbered lines.
std::string wrapping_text() {
  std::string text;
  for (int i = 0; i < 20; ++i) text += strfmt("w%03d", i) + (i < 19 ? " " : "\n");
  for (int i = 2; i <= 30; ++i) text += strfmt("line %02d\n", i);
  return text;
}

// The newt build in use leaks a line buffer (in its bidirectional-text
// reordering) each time a text box scrolls: the runs that scroll one check
// no leaks.
const std::vector<std::string> kScrollingLeaksInNewt = {"ASAN_OPTIONS=detect_leaks=0"};

// Waits for output to stop.
void settle(Term &t) { (void)t.waitUntil([] { return true; }, "quiet"); }

}  // namespace

TEST(Agreement, LicenceOn80x24ShowsA64By10BoxOverAcceptAndDecline) {
  Sandbox sb;
  Sandbox::write(sb.package + "/LICENSE", wrapping_text());
  Term t(sb.kitRun({"license_agreement_show"}));
  ASSERT_TRUE(t.waitFor("w000"));
  EXPECT_TRUE(t.contains("License Agreement"));
  auto [r, c] = t.find("w000");
  // 64 columns: the thirteenth word still fits, the fourteenth wraps.
  EXPECT_NE(t.row(r).find("w012"), std::string::npos) << t.dump();
  EXPECT_EQ(t.find("w013"), std::make_pair(r + 1, c)) << t.dump();
  // Ten rows: the first line's two rows and lines 02 to 09.
  EXPECT_EQ(t.find("line 02"), std::make_pair(r + 2, c)) << t.dump();
  EXPECT_EQ(t.find("line 09"), std::make_pair(r + 9, c)) << t.dump();
  EXPECT_FALSE(t.contains("line 10")) << t.dump();
  // The window holds the box and the two columns kept for its scroll bar.
  EXPECT_EQ(t.cells(r, c - 2, 1), kBar);
  EXPECT_EQ(t.cells(r, c + 64, 4), "   " + kBar) << t.dump();
  EXPECT_TRUE(focused_on(t, " Decline ")) << t.dump();
  EXPECT_TRUE(t.contains(kBar + "  Accept  " + kBar));
  t.send(term::kEnter);
  ASSERT_EQ(t.waitExit().code, 0) << t.dump();
  EXPECT_EQ(sb.kitValue("result"), "0");
}

TEST(Agreement, On60ColumnsTheBoxIs60Wide) {
  Sandbox sb;
  Sandbox::write(sb.package + "/LICENSE", wrapping_text());
  term::Options o = sb.kitRun({"scrAgreement", "Terms", "1", "LICENSE", "0"});
  o.cols = 60;
  // The window is wider than this screen on purpose: its edges are cut.
  o.checkPicture = false;
  Term t(o);
  ASSERT_TRUE(t.waitFor("w001"));
  int r = t.find("w001").first;
  // Twelve words fit, the thirteenth starts the next row.
  EXPECT_NE(t.row(r).find("w011"), std::string::npos) << t.dump();
  EXPECT_EQ(t.row(r).find("w012"), std::string::npos) << t.dump();
  EXPECT_NE(t.row(r + 1).find("w013"), std::string::npos) << t.dump();
  // Still ten rows high. The window, frame and scroll bar's columns around
  // the box, is wider than this screen: its first column falls off the
  // left edge.
  EXPECT_EQ(t.row(r + 9).substr(0, 7), "ine 09 ") << t.dump();
  EXPECT_FALSE(t.contains("ine 10"));
  t.send(term::kEnter);
  ASSERT_EQ(t.waitExit().code, 0) << t.dump();
  EXPECT_EQ(sb.kitValue("result"), "1");
}

TEST(Agreement, FocusButtonsAndAnswers) {
  struct Case {
    const char *cep, *focusAccept;
    std::string keys;
    const char *result;
    const char *focused, *other;  // the labels of the row, focused one first
  } cases[] = {
      {"0", "1", term::kEnter, "1", " Accept ", " Decline "},
      {"0", "0", term::kEnter, "0", " Decline ", " Accept "},
      {"1", "1", term::kEnter, "1", " Agree ", " Disagree "},
      {"1", "2", term::kEnter, "0", " Disagree ", " Agree "},
      {"1", "1", term::kTab + term::kEnter, "0", " Agree ", " Disagree "},
      {"1", "0", term::kF12, "1", " Disagree ", " Agree "},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string("cep ") + k.cep + " focus " + k.focusAccept + " keys " +
                 (k.keys == term::kEnter ? "enter" : "other"));
    Sandbox sb;
    Term t(sb.kitRun({"scrAgreement", "Terms", k.focusAccept, "LICENSE", k.cep}));
    ASSERT_TRUE(t.waitFor("CORVANE TOOLS SAMPLE LICENCE AGREEMENT"));
    EXPECT_TRUE(t.contains("Terms"));
    EXPECT_TRUE(focused_on(t, k.focused)) << t.dump();
    EXPECT_TRUE(t.contains(kBar + " " + k.other + " " + kBar)) << t.dump();
    bool cep = std::string(k.cep) == "1";
    EXPECT_EQ(t.contains("Accept"), !cep);
    t.send(k.keys);
    ASSERT_EQ(t.waitExit().code, 0) << t.dump();
    EXPECT_EQ(sb.kitValue("result"), k.result);
  }
}

TEST(Agreement, ShowsAtMost65535BytesOfItsFile) {
  Sandbox sb;
  // 1023 lines of 64 bytes, then a line whose 63rd byte is the 65535th.
  std::string text;
  for (int i = 0; i < 1023; ++i) text += strfmt("L%04d ", i) + std::string(57, 'x') + "\n";
  text += "LAST " + std::string(53, 'y') + " ENDX";
  ASSERT_EQ(text.size(), 65535u);
  text += "Y\nafter the cut\n";
  while (text.size() < 70000) text += "more text after the cut\n";
  Sandbox::write(sb.package + "/LICENSE", text);

  Term t(sb.kitRun({"scrAgreement", "Terms", "1", "LICENSE", "0"}, kScrollingLeaksInNewt));
  ASSERT_TRUE(t.waitFor("L0000"));
  // Onto the text box, then page down to its end.
  t.send(term::kShiftTab);
  std::string pages;
  for (int i = 0; i < 120; ++i) pages += "\x1b[6~";
  t.send(pages);
  ASSERT_TRUE(t.waitFor("ENDX"));
  settle(t);
  EXPECT_FALSE(t.contains("ENDXY")) << t.dump();
  EXPECT_FALSE(t.contains("after the cut")) << t.dump();
  EXPECT_TRUE(t.contains("L1022")) << t.dump();
  t.send(term::kTab + term::kEnter);
  ASSERT_EQ(t.waitExit().code, 0) << t.dump();
  EXPECT_EQ(sb.kitValue("result"), "1");
}

TEST(Agreement, FileThatCannotBeReadIsFatal) {
  struct Case {
    std::string path;
    const char *reason;
  } cases[] = {
      {"/nonexistent/LICENSE", "No such file or directory"},
      {"installer", "Is a directory"},  // opens, but does not read
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.path);
    Sandbox sb;
    Term t(sb.kitRun({"scrAgreement", "Terms", "1", k.path, "0"}));
    std::string message = "Could not read " + k.path + ": " + k.reason;
    ASSERT_TRUE(t.waitFor(message));
    EXPECT_TRUE(t.contains(kBar + "  Exit  " + kBar));
    t.send(term::kEnter);
    term::Exit e = t.waitExit();
    ASSERT_TRUE(e.ended);
    EXPECT_EQ(e.code, 1);
    std::vector<std::string> log = sb.logMessages();
    EXPECT_TRUE(has(log, "Error: " + message + "\n\n")) << sb.log();
    EXPECT_TRUE(has(log, "Exiting with code 1\n")) << sb.log();
    EXPECT_EQ(sb.kitValue("result"), "<absent>");
  }
}

TEST(Agreement, TextMode) {
  // Without the screen the agreement counts as given, file or no file; the
  // licence must still be there.
  Sandbox sb;
  auto kit = [&](std::vector<std::string> args) { return sb.kitText(args); };
  Sandbox::Output o = kit({"scrAgreement", "Terms", "0", "/nonexistent/LICENSE", "0"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(sb.kitValue("result"), "1");
  EXPECT_EQ(o.out, "");

  std::filesystem::remove(sb.package + "/LICENSE");
  o = kit({"license_agreement_show"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "License agreement file 'LICENSE' cannot be found\n");
  std::vector<std::string> log = sb.logMessages();
  EXPECT_TRUE(has(log, "Error: License agreement file 'LICENSE' cannot be found\n")) << sb.log();
  EXPECT_TRUE(has(log, "Exiting with code 1\n")) << sb.log();
}

TEST(LayoutTextFromFile, TrimsLinesAndBoundsTheBox) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += strfmt("line %02d\n", i);
  struct Case {
    const char *what;
    std::string content;
    std::vector<std::string> shown;  // the box's rows, top to bottom
    std::string hidden;              // a line below the box, "" for none
    bool scrolls;
  } cases[] = {
      {"blanks and an empty line", "  Alpha\n\nBeta\n", {"Alpha", "Beta"}, "", false},
      {"three lines", "one\ntwo\nthree\n", {"one", "two", "three"}, "", false},
      {"twenty lines",
       twenty,
       {"line 00", "line 01", "line 02", "line 03", "line 04", "line 05"},
       "line 06",
       true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Sandbox sb;
    Sandbox::write(sb.dir + "/text", k.content);
    Term t(sb.kitRun({"layoutTextFromFile", sb.dir + "/text"},
                     k.scrolls ? kScrollingLeaksInNewt : std::vector<std::string>{}));
    ASSERT_TRUE(t.waitFor(k.shown[0]));
    auto [r, c] = t.find(k.shown[0]);
    // The box stands at the window's left, one blank row above it.
    EXPECT_EQ(t.cells(r, c - 2, 1), kBar) << t.dump();
    EXPECT_EQ(t.cells(r - 1, c, 10), std::string(10, ' ')) << t.dump();
    for (size_t i = 0; i < k.shown.size(); ++i)
      EXPECT_EQ(t.cells(r + static_cast<int>(i), c, 10), k.shown[i] + std::string(10 - k.shown[i].size(), ' '))
          << t.dump();
    EXPECT_EQ(t.cells(r + static_cast<int>(k.shown.size()), c, 10), std::string(10, ' '))
        << t.dump();
    if (!k.hidden.empty()) {
      EXPECT_FALSE(t.contains(k.hidden));
    }

    // A box that scrolls takes the focus from the button and moves.
    auto ok = t.cursor();
    t.send(term::kTab);
    // Where the focus moves, wait for it (a busy machine may take longer
    // than one quiet spell); where it must not, a settled screen is all
    // there is to wait for.
    if (k.scrolls)
      (void)t.waitUntil([&] { return t.cursor() != ok; }, "the focus in the box");
    else
      settle(t);
    EXPECT_EQ(t.cursor() != ok, k.scrolls) << t.dump();
    if (k.scrolls) {
      t.send(term::kDown);
      ASSERT_TRUE(t.waitFor(k.hidden));
      EXPECT_EQ(t.find(k.hidden), std::make_pair(r + 5, c));
      t.send(term::kTab);
      settle(t);
    }
    t.send(term::kEnter);
    ASSERT_EQ(t.waitExit().code, 0) << t.dump();
    EXPECT_EQ(sb.kitValue("result"), "0");
  }
}

TEST(LayoutTextFromFile, TextModeWritesTheTextToStandardOutput) {
  Sandbox sb;
  Sandbox::write(sb.dir + "/text", "  Alpha\n\nBeta\n\tGamma");
  Sandbox::Output o = sb.kitText({"layoutTextFromFile", sb.dir + "/text"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Alpha   \nBeta \nGamma\n");
  EXPECT_EQ(sb.kitValue("result"), "1");  // no text box
}

TEST(ReadStdin, ReadsOneLineWithoutItsBreak) {
  struct Case {
    const char *what;
    std::string typed, line;
  } cases[] = {{"a word", "yes\r", "yes"}, {"an empty line", "\r", ""}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Sandbox sb;
    Term t(sb.kitRun({"--text", "read_stdin", "Continue? "}));
    ASSERT_TRUE(t.waitFor("Continue?"));
    t.send(k.typed);
    ASSERT_EQ(t.waitExit().code, 0) << t.dump();
    EXPECT_EQ(t.row(0).substr(0, 10 + k.line.size()), "Continue? " + k.line);
    EXPECT_EQ(sb.kitValue("line"), k.line);
    EXPECT_EQ(sb.kitValue("length"), std::to_string(k.line.size()));
  }
}

TEST(ReadStdin, EndOfInputGivesAnEmptyText) {
  Sandbox sb;
  Sandbox::Output o =
      sb.kitText({"read_stdin", "Continue? "});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Continue? ");
  EXPECT_EQ(sb.kitValue("line"), "");
  EXPECT_EQ(sb.kitValue("length"), "0");
}

}  // namespace dialog_agreement_test
