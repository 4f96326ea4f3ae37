// Text mode: what the dialogs do when the full screen is not open. With a
// terminal on standard input each question of the run's screens is asked
// there (the screen's title and text, its choices numbered, the screen's
// focused choice as the default that Enter takes); without one the run goes
// on unattended with the dialogs' fixed answers, and says so once at the
// start. The kit's screens that the run never shows keep their fixed answers
// either way. The end of input answers as the screen's way out would
// (Cancel, Exit), never with consent.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog.h"
#include "process.h"

int text_interactive = 0;

namespace {

// Once input has ended every later question takes its end-of-input answer
// without being shown.
bool input_ended = false;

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

void text_mode_start(void) {
  text_interactive = isatty(STDIN_FILENO) != 0 ? 1 : 0;
  if (text_interactive != 0) {
    write_log("Text mode: the questions are asked on the terminal.\n");
    return;
  }
  write_log("Text mode: standard input is not a terminal, the run goes on unattended.\n");
  printf(_("%s Installer: standard input is not a terminal, so the run goes on unattended "
           "with the fixed answers: it installs (or upgrades the installed copy), downloads "
           "missing components and does not reboot.\n"),
         CVN_PRODUCT);
  fflush(stdout);
}

int text_ask(const char *title, const char *text, const char *const *choices, int count,
             int defaultChoice, int eofChoice) {
  std::string t = trimmed(title);
  if (input_ended) return eofChoice;
  if (!t.empty()) printf("\n%s\n", t.c_str());
  if (text != nullptr && *text != '\0') printf("\n%s\n", text);
  printf("\n");
  for (int i = 0; i < count; ++i) printf("  %d) %s\n", i + 1, trimmed(choices[i]).c_str());
  for (;;) {
    printf(_("Choose %d-%d [%d]: "), 1, count, defaultChoice + 1);
    fflush(stdout);
    std::string line;
    int chosen;
    if (!read_answer(&line)) {
      input_ended = true;
      printf("\n");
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
    printf(_("Please answer with a number from %d to %d, or press Enter for %d.\n"), 1, count,
           defaultChoice + 1);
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
