// Reading newt's progress bars and windows off the harness's screen: a
// bar's filled cells are drawn in the full-scale colour (red in newt's
// default palette), its empty cells in the empty-scale colour (blue).
#ifndef CVN_TEST_BARS_H
#define CVN_TEST_BARS_H

#include <string>

#include "term.h"

namespace bars {

constexpr int kFull = 1;
constexpr int kEmpty = 4;

// The number of filled cells of the bar at (row, col), width cells wide;
// -1 when the cells are not such a bar (a colour outside the two, or a
// filled cell after an empty one).
inline int filled(term::Term &t, int row, int col, int width) {
  int n = 0;
  bool empty_seen = false;
  for (int c = col; c < col + width; ++c) {
    int bg = t.background(row, c);
    if (bg == kFull && !empty_seen)
      ++n;
    else if (bg == kEmpty)
      empty_seen = true;
    else
      return -1;
  }
  return n;
}

// The column of the first cell in the row that shows the text, or -1.
inline int column(term::Term &t, int row, const std::string &text, int from = 0) {
  for (int c = from; c < t.cols(); ++c)
    if (t.cells(row, c, 1) == text) return c;
  return -1;
}

}  // namespace bars

#endif
