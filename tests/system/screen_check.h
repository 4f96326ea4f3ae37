// Checks of the picture that the system tests and the virtual-machine roads
// share: a text stands in a framed window near the middle of the screen, a
// button is drawn below it inside that window, and a wait for a text that
// fails at once on an error screen.
#ifndef CVN_SYSTEM_SCREEN_CHECK_H
#define CVN_SYSTEM_SCREEN_CHECK_H

#include <gtest/gtest.h>

#include <string>

#include "term.h"

struct Frame {
  int top = -1, left = -1, bottom = -1, right = -1;
};

// The window whose frame encloses the text's first place on the screen.
inline Frame frame_around(term::Term &t, const std::string &text) {
  Frame f;
  auto [r, c] = t.find(text);
  if (r < 0) return f;
  for (int y = r - 1; y >= 0 && f.top < 0; --y)
    for (int x = c - 1; x >= 0; --x)
      if (t.cells(y, x, 1) == "┌") {
        f.top = y;
        f.left = x;
        break;
      }
  if (f.top < 0) return f;
  for (int x = f.left + 1; x < t.cols(); ++x)
    if (t.cells(f.top, x, 1) == "┐") {
      f.right = x;
      break;
    }
  for (int y = r + 1; y < t.rows(); ++y)
    if (t.cells(y, f.left, 1) == "└") {
      f.bottom = y;
      break;
    }
  return f;
}

// The text stands inside a whole window (four corners) that is centred
// across the screen, give or take its shadow.
inline testing::AssertionResult in_centred_window(term::Term &t, const std::string &text) {
  Frame f = frame_around(t, text);
  auto [r, c] = t.find(text);
  if (f.top < 0 || f.right < 0 || f.bottom < 0)
    return testing::AssertionFailure() << "no window around \"" << text << "\"\n" << t.dump();
  if (t.cells(f.bottom, f.right, 1) != "┘" || c + static_cast<int>(text.size()) > f.right + 40 ||
      r <= f.top || r >= f.bottom)
    return testing::AssertionFailure() << "the window around \"" << text << "\" is not whole\n"
                                       << t.dump();
  int leftMargin = f.left, rightMargin = t.cols() - 1 - f.right;
  if (std::abs(leftMargin - rightMargin) > 2)
    return testing::AssertionFailure() << "the window around \"" << text
                                       << "\" is not centred (" << leftMargin << " | "
                                       << rightMargin << ")\n"
                                       << t.dump();
  return testing::AssertionSuccess();
}

// The button's label stands below the text, inside the text's window.
inline testing::AssertionResult button_below(term::Term &t, const std::string &text,
                                             const std::string &label) {
  Frame f = frame_around(t, text);
  auto [r, c] = t.find(text);
  auto [br, bc] = t.find(label, r + 1);
  if (f.top < 0 || br < 0 || br >= f.bottom || bc <= f.left || bc >= f.right)
    return testing::AssertionFailure() << "no button \"" << label << "\" below \"" << text
                                       << "\" in its window\n"
                                       << t.dump();
  return testing::AssertionSuccess();
}

// The focus is on the button: newt leaves the cursor inside the focused
// button's frame "│ label │" (eventually: the cursor is placed last).
inline testing::AssertionResult focus_on(term::Term &t, const std::string &label) {
  return t.waitUntil(
      [&] {
        auto [r, c] = t.find("\u2502 " + label + " \u2502");
        auto [cr, cc] = t.cursor();
        return r >= 0 && cr == r && cc >= c && cc <= c + static_cast<int>(label.size()) + 3;
      },
      "the focus on \"" + label + "\"", 3000);
}

// Waits for the text, or fails at once on an error screen that came instead.
inline testing::AssertionResult settles_on(term::Term &t, const std::string &text, int timeout_ms) {
  testing::AssertionResult came = t.waitUntil(
      [&] { return t.contains(text) || t.contains("An error occurred"); }, "\"" + text + "\"",
      timeout_ms);
  if (came && !t.contains(text))
    return testing::AssertionFailure() << "an error instead of \"" << text << "\"\n" << t.dump();
  return came;
}

#endif
