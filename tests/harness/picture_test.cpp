// The structural check on drawn fixtures: the frame that the selection
// screens lost, a dialog over a window, a button outside its window, a
// window cut by the screen's edge, and titles.
#include "picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harness_picture_test {

namespace {

using term::cells_from_lines;
using term::read_picture;

// Gives one line per flaw, "row,column text", counted from 0 and in reading order; a picture
// without flaws gives an empty string, which the test relies on.
std::string flaws_of(const std::vector<std::string> &lines) {
  term::Picture p = read_picture(cells_from_lines(lines));
  std::string out;
  for (const term::Flaw &f : p.flaws)
    out += std::to_string(f.row) + "," + std::to_string(f.col) + " " + f.what + "\n";
  return out;
}

// In the lost frame the button at rows 3 to 5 is whole, but the "┐" at 1,18 finds no "┌" to its
// left and the "└" at 6,1 has a blank above it, so no box can be closed through them. With no
// window left, the button is reported too.
TEST(Picture, FlawsFoundAndWholePicturesPassed) {
  struct Case {
    const char *name;
    std::vector<std::string> lines;
    // A case need not list everything: the lost frame also yields flaws for its loose edges, such
    // as the "─" at 1,17, and these do not fail the test.
    std::vector<std::string> flaws;  // flaws that must be among those found; none: whole
  } cases[] = {
      {"a window with a title, a text and a button",
       {"                          ",
        " ┌──────┤ Pick ├───────┐  ",
        " │ Choose one:         │  ",
        " │        ┌────────┐   │  ",
        " │        │ Next > │   │  ",
        " │        └────────┘   │  ",
        " └─────────────────────┘  ",
        "                          "},
       {}},
      {"the selection screens' lost frame",
       {"                          ",
        "                 ─┐       ",
        "  Choose one:     │       ",
        "       ┌────────┐ │       ",
        "       │ Next > │ │       ",
        "       └────────┘ │       ",
        " └────────────────┘       ",
        "                          "},
       {"1,18 \"┐\" stands alone", "6,1 \"└\" stands alone", "6,18 \"┘\" stands alone",
        "3,7 button outside every window"}},
      {"a dialog over a window's buttons, their bottoms showing",
       {"                               ",
        " ┌─────┤ Welcome ├──────────┐  ",
        " │ ┌───┤ Warning ├──────┐   │  ",
        " │ │   ┌─────┐          │   │  ",
        " │ │   │ Yes │          │   │  ",
        " │ │   └─────┘          │   │  ",
        " │ │                    │   │  ",
        " │ └────────────────────┘   │  ",
        " │                          │  ",
        " │    └────────┘ └──────┘   │  ",
        " └──────────────────────────┘  ",
        "                               "},
       {}},
      {"a title not closed",
       {"                ", " ┌──┤ Pick ──┐  ", " │           │ ", " └───────────┘ ", "                "},
       {"1,4 title not closed by \"├\"", "1,1 \"┌\" stands alone"}},
      {"a button outside every window",
       {"          ", " ┌──────┐ ", " │ Next │ ", " └──────┘ ", "          "},
       {"1,1 button outside every window"}},
      {"a window wider than the screen",
       {"                 ", "────┤ Terms ├────", "  text           ", "─────────────────",
        "                 "},
       {"1,0 cut by the screen's edge (4 cells)", "3,0 cut by the screen's edge (17 cells)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    term::Cells cells = cells_from_lines(c.lines);
    std::string got = flaws_of(c.lines);
    // Drawn for every case, though it is printed only when an expectation fails, so that the
    // message shows where the flaws lie.
    std::string screen = term::marked_screen(cells, read_picture(cells).flaws);
    // An empty list is the strict case: a single flaw of any kind fails it.
    if (c.flaws.empty()) {
      EXPECT_EQ(got, "") << screen;
    }
    for (const std::string &f : c.flaws) {
      // The newline ties the match to the end of the flaw's line, so the count of a run has to be
      // written out: "1,0 cut by the screen's edge" alone would not match the line that ends in
      // "(4 cells)".
      EXPECT_NE(got.find(f + "\n"), std::string::npos) << f << "\n" << screen;
    }
  }
}

}  // namespace

}  // namespace harness_picture_test
