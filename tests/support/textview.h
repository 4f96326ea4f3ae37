// A window's text as the screen shows it: the rows of its text box, read
// between the window's frame, and the whole text as the arrow keys scroll
// it into view, so that a test sees every line of a text that is taller
// than the screen, its last line included.
#ifndef CVN_TEST_TEXTVIEW_H
#define CVN_TEST_TEXTVIEW_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term.h"

// The cells of a window between its frame, from the row under the title's
// margin down to the row above the blank one over the buttons' top edge
// (or to another row the caller names).
struct TextView {
  int top = -1, bottom = -1;  // rows
  int left = -1, width = 0;   // the first cell inside the margin, and how many
  bool found() const { return top >= 0 && bottom >= top && width > 0; }
};

// The view of the window titled title whose button row holds button (as
// drawn, "│ Reboot │"): down to the row `above` rows over the first row
// below the title where that text stands (3: over the button's top edge
// and the blank row above it).
inline TextView text_view(term::Term &t, const std::string &title, const std::string &button,
                          int above = 3) {
  TextView v;
  auto at = t.find("┤ " + title + " ├");
  if (at.first < 0) return v;
  int left = -1, right = -1;
  for (int c = 0; c < t.cols(); ++c) {
    std::string cell = t.cells(at.first, c, 1);
    if (cell == "┌" && left < 0) left = c;
    if (cell == "┐") right = c;
  }
  auto label = t.find(button, at.first + 1);
  if (left < 0 || right < 0 || label.first < 0) return v;
  v.top = at.first + 2;
  v.bottom = label.first - above;
  v.left = left + 2;
  v.width = right - left - 2;
  return v;
}

// The view's rows, each without its trailing blanks.
inline std::vector<std::string> view_lines(term::Term &t, const TextView &v) {
  std::vector<std::string> lines;
  for (int r = v.top; r <= v.bottom; ++r) {
    std::string line = t.cells(r, v.left, v.width);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

// Presses Down until the view stops moving (the text box must have the
// focus) and gives every line that came into view, in order: the whole
// text, from its first line to its last.
inline std::vector<std::string> scroll_through(term::Term &t, const TextView &v, int most = 80) {
  std::vector<std::string> seen = view_lines(t, v);
  std::vector<std::string> shown = seen;
  for (int i = 0; i < most; ++i) {
    t.send(term::kDown);
    // The end: a Down that moves nothing changes nothing on the screen.
    if (!t.waitUntil([&] { return view_lines(t, v) != shown; }, "the text to scroll", 1000)) break;
    std::vector<std::string> now = view_lines(t, v);
    // One line a key: the view's last row is the one that came in.
    if (std::vector<std::string>(now.begin(), now.end() - 1) !=
        std::vector<std::string>(shown.begin() + 1, shown.end()))
      ADD_FAILURE() << "the text did not move by one line\n" << t.dump();
    seen.push_back(now.back());
    shown = now;
  }
  return seen;
}

// The lines joined by blanks, with every blank then taken out: a text reads
// the same wherever the window broke its lines, long words (paths) cut
// included.
inline std::string joined_without_blanks(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines)
    for (char c : l)
      if (c != ' ') out += c;
  return out;
}

#endif
