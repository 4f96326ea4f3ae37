// The structural check of a rendered screen: every box drawn with the line
// characters (windows, buttons, bordered lists) is closed, with corners
// joined by unbroken edges and a title only between "┤" and "├"; no corner
// or edge stands alone; every button lies inside a window; and nothing is
// cut by the screen's edge. A box may be partly covered by another closed
// box (a dialog opened over a window) and still count as closed.
#ifndef CVN_TEST_PICTURE_H
#define CVN_TEST_PICTURE_H

#include <string>
#include <vector>

namespace term {

// A screen as cells: rows of cells, each cell's text ("" for the right half
// of a wide character, " " for a blank).
using Cells = std::vector<std::vector<std::string>>;

struct Flaw {
  int row, col;
  std::string what;
};

struct Box {
  int top, left, bottom, right;  // the corners' rows and columns
  std::string title;             // "" when untitled
  bool covered = false;          // closed only with another box's help
  bool button() const { return bottom == top + 2 && title.empty(); }
};

struct Picture {
  std::vector<Box> boxes;
  std::vector<Flaw> flaws;
};

Picture read_picture(const Cells &cells);

// The screen with row numbers, a "^" line under every row with a flaw, and
// the flaws listed below it.
std::string marked_screen(const Cells &cells, const std::vector<Flaw> &flaws);

// Builds Cells from lines of text whose characters are one cell each (for
// tests of the check itself).
Cells cells_from_lines(const std::vector<std::string> &lines);

}  // namespace term

#endif
