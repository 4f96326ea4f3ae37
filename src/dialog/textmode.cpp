// Text mode: what the dialogs do when the full screen is not open. With a
// terminal on standard input each question of the run's screens is asked
// there (the screen's title and text, its choices numbered, the screen's
// focused choice as the default that Enter takes); without one the run goes
// on unattended with the dialogs' fixed answers, and says so once at the
// start. The kit's screens that the run never shows keep their fixed answers
// either way. The end of input answers as the screen's way out would
// (Cancel, Exit), never with consent.
//
// A question is written where its answer is typed: on standard output when
// that is the terminal of standard input, else on that terminal itself
// (/dev/tty, or standard error when it is that terminal), so that output
// redirected to a file or a pipe hides no question. With no way to write to
// that terminal the run is unattended, as without one. Keys typed before a
// question is shown are thrown away, as the full screen does: an Enter
// pressed while a script ran must not answer the question after it.
//
// The texts are broken at their blanks to the width of the terminal that
// they are written to (80 columns when it does not know its width, as a
// serial console often does not): a console of 40 columns would cut a
// longer line wherever its width ends, in the middle of a word. Output that
// is not a terminal is broken to the width of the terminal the questions
// are asked on, which it most likely reaches (through tee or a pager); in
// a run that asks nothing it stays as it is, each text whole on its lines.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog.h"
#include "paths.h"
#include "process.h"
#include "textwrap.h"

int text_interactive = 0;

namespace {

// Once input has ended every later question takes its end-of-input answer
// without being shown.
bool input_ended = false;

// Where the questions are written; standard output until text_mode_start
// finds otherwise (the kit driver asks without it).
FILE *ask_stream = nullptr;

FILE *asked_on() { return ask_stream != nullptr ? ask_stream : stdout; }

// Where the cursor stands on each stream after what text_write wrote there:
// the column of a line not ended yet (the status line, a prompt).
struct StreamColumn {
  FILE *stream;
  int column;
};
StreamColumn columns[4] = {};

int &column_of(FILE *stream) {
  for (StreamColumn &c : columns)
    if (c.stream == stream) return c.column;
  for (StreamColumn &c : columns)
    if (c.stream == nullptr) {
      c = {stream, 0};
      return c.column;
    }
  // More streams than the text mode ever writes to: the last slot's.
  columns[3] = {stream, 0};
  return columns[3].column;
}

// The columns of the terminal fd is open on; 0 when it is on none, or on
// one that does not know its width (a serial console often says 0).
int terminal_cols(int fd) {
  struct winsize ws;
  if (fd < 0 || isatty(fd) == 0 || ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

// The terminal device that fd is open on. The kernel's own answer first:
// a descriptor opened through /dev/tty reports /dev/tty's device to fstat,
// not the terminal behind it.
bool terminal_device(int fd, dev_t *dev) {
  if (isatty(fd) == 0) return false;
  unsigned int real = 0;
  if (ioctl(fd, TIOCGDEV, &real) == 0) {
    *dev = static_cast<dev_t>(real);
    return true;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  *dev = st.st_rdev;
  return true;
}

// Whether fd is open on the terminal that standard input is.
bool same_terminal(int fd, dev_t input) {
  dev_t dev;
  return terminal_device(fd, &dev) && dev == input;
}

// Where to ask, standard input being a terminal: true with *stream null
// when standard output is that terminal; true with *stream open on it and
// *where naming it when the controlling terminal or standard error is; false
// when none is. *why says what was not usable.
bool find_where_to_ask(FILE **stream, std::string *where, std::string *why) {
  *stream = nullptr;
  dev_t input;
  if (!terminal_device(STDIN_FILENO, &input)) {
    *why = strfmt("standard input cannot be examined (%s)", strerror(errno));
    return false;
  }
  if (same_terminal(STDOUT_FILENO, input)) return true;
  *why = "standard output is not the terminal of standard input";
  int fd = open(cvnpath::kDevTty, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why += strfmt(", %s: %s", cvnpath::kDevTty, strerror(errno));
  } else if (!same_terminal(fd, input)) {
    close(fd);
    fd = -1;
    *why += strfmt(", %s is another terminal", cvnpath::kDevTty);
  } else {
    *where = cvnpath::kDevTty;
  }
  if (fd < 0 && same_terminal(STDERR_FILENO, input)) {
    fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0) *where = "standard error";
  }
  if (fd < 0) return false;
  *stream = fdopen(fd, "w");
  if (*stream == nullptr) {
    *why += strfmt(", %s cannot be written to (%s)", where->c_str(), strerror(errno));
    close(fd);
    return false;
  }
  return true;
}

// Throws away what was typed before the question is shown, in the
// terminal's input and in what stdio has read ahead of it. Only a
// terminal's: the answers of a file or a pipe are never asked for.
void drop_typed_ahead() {
  if (isatty(STDIN_FILENO) == 0) return;
  __fpurge(stdin);
  tcflush(STDIN_FILENO, TCIFLUSH);
}

std::string trimmed(const char *text) {
  std::string s = text != nullptr ? text : "";
  size_t from = s.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return "";
  size_t to = s.find_last_not_of(" \t\r\n");
  return s.substr(from, to - from + 1);
}

std::string lowered(std::string s) {
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The label's first word: "Next >" answers to "next", "Try again" to "try".
std::string first_word(const std::string &label) {
  size_t end = 0;
  while (end < label.size() && isalnum(static_cast<unsigned char>(label[end])) != 0) ++end;
  return label.substr(0, end);
}

// The choice an answer names: its number, its label or the label's first
// word (letters in any case); -1 when it names none.
int choice_of(const std::string &answer, const char *const *choices, int count) {
  char *end = nullptr;
  long n = strtol(answer.c_str(), &end, 10);
  if (end != answer.c_str() && *end == '\0') return n >= 1 && n <= count ? static_cast<int>(n) - 1 : -1;
  std::string a = lowered(answer);
  for (int i = 0; i < count; ++i) {
    std::string label = lowered(trimmed(choices[i]));
    if (a == label || (!first_word(label).empty() && a == first_word(label))) return i;
  }
  return -1;
}

// One line from standard input without its line break; false at the end of
// input (or on a read error).
bool read_answer(std::string *line) {
  line->clear();
  char buf[4096];
  for (;;) {
    if (fgets(buf, sizeof buf, stdin) == nullptr) return !line->empty();
    *line += buf;
    if (!line->empty() && line->back() == '\n') {
      line->pop_back();
      return true;
    }
  }
}

}  // namespace

int text_width(FILE *stream) {
  const int fd = fileno(stream);
  if (fd >= 0 && isatty(fd) != 0) {
    const int cols = terminal_cols(fd);
    return cols > 0 ? cols : 80;
  }
  // Not a terminal: in a run that asks on one, most likely a pipe to it
  // (through tee or a pager); else a file or a program that reads the
  // lines whole, as a fleet's scripts grep them.
  if (text_interactive == 0) return 0;
  const int cols = terminal_cols(fileno(asked_on()));
  return cols > 0 ? cols : 80;
}

void text_write(FILE *stream, const std::string &text) {
  // A line left open on standard output (the status line of a script
  // that failed) ends before anything else is written: an error must not
  // stand on its end.
  if (stream != stdout) {
    int &open = column_of(stdout);
    if (open > 0) {
      fputs("\n", stdout);
      fflush(stdout);
      open = 0;
    }
  }
  int &column = column_of(stream);
  const int cols = text_width(stream);
  if (cols > 0) {
    fputs(text_wrapped(text, cols, &column).c_str(), stream);
    return;
  }
  fputs(text.c_str(), stream);
  const size_t nl = text.rfind('\n');
  column = nl == std::string::npos ? column + text_columns_of(text)
                                   : text_columns_of(text.substr(nl + 1));
}

void text_write(FILE *stream, const char *text) {
  text_write(stream, std::string(text != nullptr ? text : ""));
}

void text_mode_start(void) {
  text_interactive = 0;
  if (isatty(STDIN_FILENO) == 0) {
    write_log("Text mode: standard input is not a terminal, the run goes on unattended.\n");
    text_write(stdout, textfmt(_("%s Installer: standard input is not a terminal, so the run "
                                 "goes on unattended with the fixed answers: it installs (or "
                                 "upgrades the installed copy), downloads missing components "
                                 "and does not reboot.\n"),
                               CVN_PRODUCT));
    fflush(stdout);
    return;
  }
  std::string where, why;
  if (find_where_to_ask(&ask_stream, &where, &why)) {
    text_interactive = 1;
    if (ask_stream == nullptr)
      write_log("Text mode: the questions are asked on the terminal.\n");
    else
      write_log("Text mode: %s; the questions are asked on that terminal, through %s.\n",
                why.c_str(), where.c_str());
    return;
  }
  // Questions nobody sees must not wait for keys typed blind.
  write_log("Text mode: standard input is a terminal, but no question could be seen there (%s); "
            "the run goes on unattended.\n",
            why.c_str());
  fflush(stdout);
  text_write(stderr, textfmt(_("%s Installer: standard input is a terminal, but the questions "
                               "cannot be shown on it, so the run goes on unattended with the "
                               "fixed answers: it installs (or upgrades the installed copy), "
                               "downloads missing components and does not reboot.\n"),
                             CVN_PRODUCT));
  fflush(stderr);
}

int text_ask(const char *title, const char *text, const char *const *choices, int count,
             int defaultChoice, int eofChoice) {
  std::string t = trimmed(title);
  if (input_ended) return eofChoice;
  FILE *out = asked_on();
  // What the run wrote before stands above the question, when both reach
  // the terminal.
  if (out != stdout) fflush(stdout);
  drop_typed_ahead();
  if (!t.empty()) text_write(out, "\n" + t + "\n");
  if (text != nullptr && *text != '\0') text_write(out, "\n" + std::string(text) + "\n");
  text_write(out, "\n");
  for (int i = 0; i < count; ++i)
    text_write(out, strfmt("  %d) %s\n", i + 1, trimmed(choices[i]).c_str()));
  for (;;) {
    text_write(out, strfmt(_("Choose %d-%d [%d]: "), 1, count, defaultChoice + 1));
    fflush(out);
    std::string line;
    int chosen;
    bool answered = read_answer(&line);
    // The answer's Enter, echoed by the terminal, ended the prompt's line.
    column_of(out) = 0;
    if (!answered) {
      input_ended = true;
      text_write(out, "\n");
      chosen = eofChoice;
      write_log("Text mode: input ended at \"%s\": %s\n", t.c_str(), trimmed(choices[chosen]).c_str());
      return chosen;
    }
    std::string answer = trimmed(line.c_str());
    chosen = answer.empty() ? defaultChoice : choice_of(answer, choices, count);
    if (chosen >= 0) {
      write_log("Text mode: \"%s\" answered: %s\n", t.c_str(), trimmed(choices[chosen]).c_str());
      return chosen;
    }
    // The question asked again is a question shown anew.
    drop_typed_ahead();
    text_write(out, strfmt(_("Please answer with a number from %d to %d, or press Enter for %d.\n"),
                           1, count, defaultChoice + 1));
  }
}

int text_cancel(void) {
  const char *choices[] = {_(" Yes "), _(" No ")};
  // The screen's own confirmation: " No " has the focus.
  return text_ask(_("Warning"), trimmed(_("      Are you sure you want to cancel?")).c_str(), choices,
                  2, 1, 0) == 0
             ? 1
             : 0;
}
