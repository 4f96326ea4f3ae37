// The log's records, as the tests read them (logrecords.h).
#include "logrecords.h"

#include <utility>

bool installer_record(const std::string &message) {
  static const char *const own[] = {
      "\n\n",  // the start record
      "execCmd: ", "exec_with_progress: ", "command ", "Error", "error in ", "Exiting with code ",
      "Cancelled while ", "The process group of ", "can't start thread", "check kernel ",
      "The full screen cannot", "Failed to setup console", "installer: reboot.", "Received signal ",
      "Can't statfs", "inside error", "internal error", "Text mode: ", "Console printk levels",
      "The package manager is busy: ", "This package's version: ", "The installed copy's version: ",
      "The downgrade from ", "The version file ",
      "Waiting up to ", "Still waiting for ", "Passed on to the running command"};

  for (const char *prefix : own)
    if (message.rfind(prefix, 0) == 0) return true;
  return false;
}

std::vector<std::string> join_output(std::vector<std::string> messages) {
  std::vector<std::string> out;
  for (std::string &m : messages) {
    if (!out.empty() && !installer_record(out.back()) && !installer_record(m))
      out.back() += m;
    else
      out.push_back(std::move(m));
  }
  return out;
}

// A record's time prefix, "2024-05-01T12:00:00+0200: ": d a digit, + a
// sign. (Matched by hand: std::regex costs every program that links this
// file seconds of compile and a 64 MiB log seconds of reading.)
static const char kPrefixShape[] = "dddd-dd-ddTdd:dd:dd+dddd: ";
static const size_t kPrefixLength = sizeof kPrefixShape - 1;

// Whether a record's time prefix starts at text[at].
static bool prefix_at(const std::string &text, size_t at) {
  if (text.size() - at < kPrefixLength) return false;
  for (size_t i = 0; i < kPrefixLength; ++i) {
    char c = text[at + i];
    switch (kPrefixShape[i]) {
      case 'd':
        if (c < '0' || c > '9') return false;
        break;
      case '+':
        if (c != '+' && c != '-') return false;
        break;
      default:
        if (c != kPrefixShape[i]) return false;
    }
  }
  return true;
}

std::vector<std::string> split_log(const std::string &text) {
  std::vector<size_t> marks;
  // As a regex search would: leftmost first, the next one searched after it.
  for (size_t at = 0; at < text.size();)
    if (prefix_at(text, at)) {
      marks.push_back(at);
      at += kPrefixLength;
    } else {
      ++at;
    }
  std::vector<std::string> out;
  for (size_t i = 0; i < marks.size(); ++i) {
    size_t from = marks[i] + kPrefixLength;
    size_t to = i + 1 < marks.size() ? marks[i + 1] : text.size();
    out.push_back(text.substr(from, to - from));
  }
  return out;
}
