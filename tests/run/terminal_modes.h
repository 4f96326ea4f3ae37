// What a run must give back to its terminal: the pty's modes as a fresh pty
// has them (the harness starts every program on one), compared field by
// field, and a check that the full screen had really changed them.
#ifndef CVN_TEST_TERMINAL_MODES_H
#define CVN_TEST_TERMINAL_MODES_H

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

// The modes of a new pty made as the harness makes its own.
inline struct termios fresh_pty_modes() {
  int master = -1, slave = -1;
  struct winsize ws = {};
  ws.ws_row = 24;
  ws.ws_col = 80;
  struct termios t;
  memset(&t, 0, sizeof t);
  if (openpty(&master, &slave, nullptr, nullptr, &ws) == 0) {
    tcgetattr(master, &t);
    close(slave);
    close(master);
  }
  return t;
}

inline struct termios modes_of(int fd) {
  struct termios t;
  memset(&t, 0, sizeof t);
  tcgetattr(fd, &t);
  return t;
}

inline testing::AssertionResult same_modes(const struct termios &want, const struct termios &got) {
  std::string diff;
  if (want.c_iflag != got.c_iflag) diff += " c_iflag";
  if (want.c_oflag != got.c_oflag) diff += " c_oflag";
  if (want.c_cflag != got.c_cflag) diff += " c_cflag";
  if (want.c_lflag != got.c_lflag) diff += " c_lflag";
  if (memcmp(want.c_cc, got.c_cc, sizeof want.c_cc) != 0) diff += " c_cc";
  if (cfgetispeed(&want) != cfgetispeed(&got) || cfgetospeed(&want) != cfgetospeed(&got))
    diff += " speed";
  if (diff.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "terminal modes differ in" << diff;
}

// The full screen reads keys one by one, without echo.
inline bool raw_modes(const struct termios &t) {
  return (t.c_lflag & ICANON) == 0 && (t.c_lflag & ECHO) == 0;
}

#endif
