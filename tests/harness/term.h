// A terminal for screen tests: runs a program under a pseudo-terminal, feeds
// all it writes into libvterm, and lets a test read the rendered screen and
// type keys. Waits are "eventually" waits with a timeout that fail with the
// whole screen dumped; there are no fixed sleeps. Every wait also checks
// the picture's structure (picture.h) once its condition holds, and fails
// with the flaws marked on the screen, so that every screen test looks at
// the picture without asking for it.
#ifndef CVN_TEST_TERM_H
#define CVN_TEST_TERM_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "picture.h"

struct VTerm;
struct VTermScreen;

namespace term {

// Keys as an xterm sends them.
inline const std::string kEnter = "\r";
inline const std::string kTab = "\t";
inline const std::string kShiftTab = "\x1b[Z";
inline const std::string kSpace = " ";
inline const std::string kEscape = "\x1b";
inline const std::string kF12 = "\x1b[24~";
inline const std::string kUp = "\x1b[A";
inline const std::string kDown = "\x1b[B";
inline const std::string kRight = "\x1b[C";
inline const std::string kLeft = "\x1b[D";
inline const std::string kBackspace = "\x7f";

struct Options {
  std::string exe;                 // the file to execute
  std::vector<std::string> argv;   // argv[0] included; {exe} when empty
  std::vector<std::string> env;    // added to TERM=xterm LANG=C.UTF-8 TZ=UTC PATH=...
  std::string cwd;                 // working directory of the child ("" = ours)
  int rows = 24;
  int cols = 80;
  // Every wait checks the settled picture's structure; only a test that
  // shows a picture broken on purpose (a terminal resized under newt) turns
  // it off.
  bool checkPicture = true;
};

// A cell's colours as palette indexes (-1 the default colour, -2 an rgb
// colour) and the attributes that newt uses.
struct Pen {
  int fg = -1, bg = -1;
  bool bold = false, reverse = false, underline = false, blink = false;
  bool operator==(const Pen &) const = default;
};

struct Exit {
  bool ended = false;  // false: it did not end in time
  int code = -1;       // exit status when it exited
  int signal = 0;      // the signal that ended it, else 0
};

class Term {
 public:
  explicit Term(const Options &options);
  ~Term();
  Term(const Term &) = delete;
  Term &operator=(const Term &) = delete;

  // Waits until the text stands somewhere on the screen and output has
  // settled (nothing new for ~50 ms). Every wait ends early, failed, when the
  // program has ended with the screen not as asked: it cannot change then.
  testing::AssertionResult waitFor(const std::string &text, int timeout_ms = 8000);
  // Waits until the text is no longer on the screen.
  testing::AssertionResult waitGone(const std::string &text, int timeout_ms = 8000);
  // Waits until the predicate holds on a settled screen whose picture is
  // whole (unless the check is off).
  testing::AssertionResult waitUntil(const std::function<bool()> &pred, const std::string &what,
                                     int timeout_ms = 8000);

  void send(const std::string &keys);
  // Escape is recognised ~0.5 s late; wait for its effect before more keys.
  void escape() { send(kEscape); }

  std::vector<std::string> screen();  // the rows as text (cells, right half of wide chars skipped)
  std::string row(int r);
  std::string dump();                 // the screen with row numbers, for failure messages
  Cells grid();                       // every cell's text
  // The structural check of the screen as it stands, with the screen and
  // its flaws marked on failure.
  testing::AssertionResult pictureWhole();
  void checkPictures(bool on) { checkPicture_ = on; }
  // The header row and the help line are the root screen's own: no window,
  // frame or shadow on them (each of their cells on the root's blue).
  testing::AssertionResult rootRowsClear();
  bool contains(const std::string &text);
  // Where the text first stands (from row fromRow down): {row, column in
  // cells}, or {-1, -1}.
  std::pair<int, int> find(const std::string &text, int fromRow = 0);
  // The text from the cell at (row, col) for len cells.
  std::string cells(int r, int col, int len);
  std::pair<int, int> cursor();
  // The cell's background colour as an index (-1 default, -2 rgb) and
  // whether it is drawn reversed.
  int background(int r, int col);
  bool reverse(int r, int col);
  Pen pen(int r, int col);

  // Gives the terminal a new size, as a window manager would: the pty's
  // size changes (the kernel sends SIGWINCH to its foreground group) and
  // the emulator's screen with it.
  void resize(int rows, int cols);

  Exit waitExit(int timeout_ms = 10000);
  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  // Reads what is there for up to wait_ms; returns true if output came.
  bool pump(int wait_ms);
  bool settled();
  // The program has ended (or closed the terminal) and its output is read.
  bool over();
  void reap(bool block);

  int rows_, cols_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool closed_ = false;
  bool checkPicture_ = true;
  Exit exit_;
  VTerm *vt_ = nullptr;
  VTermScreen *screen_ = nullptr;
  std::chrono::steady_clock::time_point last_output_;
};

}  // namespace term

#endif
