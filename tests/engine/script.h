// The event scripts of the package-transaction engine stand-in, shared by
// the engine program and the kit driver. One event or directive a line;
// words are separated by blanks, a word in double quotes may hold blanks
// (\" and \\ inside it stand for " and \); '#' starts a comment line.
//
//   total N          the transaction's total size (winProgressSetTotalSize)
//   pause MS         from now on wait MS milliseconds after every event
//   sleep MS         wait MS milliseconds once
//   key              wait for a key (full screen only)
//   mark PATH        create the file PATH (tells a test the script got here)
//   1 TOTAL          the preparing phase begins, complete at TOTAL
//   2                the preparing phase ends
//   3 AMOUNT         the preparing phase has come to AMOUNT
//   4 SIZE NAME SIZETEXT SUMMARY   a package begins
//   5 AMOUNT TOTAL   the package in progress has come to AMOUNT of TOTAL
//   CODE VALUES...   any other code is sent as it stands, its values as 0
//
// Each event goes to the record's handler (to showProgress when there is no
// record, as in text mode, so that the text fallbacks show).
#ifndef CVN_TEST_ENGINE_SCRIPT_H
#define CVN_TEST_ENGINE_SCRIPT_H

#include <newt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialog.h"
#include "progress.h"

namespace engine {

// Splits a line into words; false on an unterminated quote.
inline bool split_words(const std::string &line, std::vector<std::string> &words) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size()) c = line[i++];
        word += c;
      }
      if (!closed) return false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n' &&
             line[i] != '\r')
        word += line[i++];
    }
    words.push_back(word);
  }
  return true;
}

inline bool to_number(const std::string &word, long long &value) {
  if (word.empty()) return false;
  char *end = nullptr;
  value = strtoll(word.c_str(), &end, 0);
  return *end == '\0';
}

// Plays a script against the record. Returns 0, or the number of the first
// line that could not be read (with a message in *error).
inline int play(FILE *in, ProgressWindow *record, int pause_ms, std::string *error) {
  ProgressCallback handler =
      record != nullptr && record->callback != nullptr ? record->callback : showProgress;
  char buf[8192];
  std::vector<std::string> w;
  for (int lineno = 1; fgets(buf, sizeof buf, in) != nullptr; ++lineno) {
    if (!split_words(buf, w)) {
      *error = "unterminated quote";
      return lineno;
    }
    if (w.empty() || w[0][0] == '#') continue;
    std::vector<long long> n(w.size(), 0);
    for (size_t i = 1; i < w.size(); ++i) to_number(w[i], n[i]);
    if (w[0] == "total" && w.size() == 2) {
      winProgressSetTotalSize(static_cast<uint64_t>(n[1]));
      continue;
    }
    if (w[0] == "pause" && w.size() == 2) {
      pause_ms = static_cast<int>(n[1]);
      continue;
    }
    if (w[0] == "sleep" && w.size() == 2) {
      usleep(static_cast<useconds_t>(n[1]) * 1000);
      continue;
    }
    if (w[0] == "key" && w.size() == 1) {
      if (innewt != 0) newtWaitForKey();
      continue;
    }
    if (w[0] == "mark" && w.size() == 2) {
      if (FILE *f = fopen(w[1].c_str(), "w")) fclose(f);
      continue;
    }
    long long code = 0;
    if (!to_number(w[0], code)) {
      *error = "neither an event nor a directive: " + w[0];
      return lineno;
    }
    auto text = [&w](size_t i) { return i < w.size() ? w[i].c_str() : ""; };
    uint64_t amount = 0, total = 0;
    int size = 0;
    const char *name = "", *sizeText = "", *summary = "";
    switch (code) {
      case PROGRESS_START: total = static_cast<uint64_t>(n.size() > 1 ? n[1] : 0); break;
      case PROGRESS_UPDATE: amount = static_cast<uint64_t>(n.size() > 1 ? n[1] : 0); break;
      case PROGRESS_PKG_START:
        size = static_cast<int>(n.size() > 1 ? n[1] : 0);
        name = text(2);
        sizeText = text(3);
        summary = text(4);
        break;
      case PROGRESS_PKG_UPDATE:
        amount = static_cast<uint64_t>(n.size() > 1 ? n[1] : 0);
        total = static_cast<uint64_t>(n.size() > 2 ? n[2] : 0);
        break;
      default: break;
    }
    handler(static_cast<int>(code), record, amount, total, size, name, sizeText, summary);
    fflush(stdout);
    if (pause_ms > 0) usleep(static_cast<useconds_t>(pause_ms) * 1000);
  }
  return 0;
}

}  // namespace engine

#endif
