// The log's records, as the tests read them (logrecords.h).
#include "logrecords.h"

#include <regex>
#include <utility>

bool installer_record(const std::string &message) {
  static const char *const own[] = {
      "\n\n",  // the start record
      "execCmd: ", "exec_with_progress: ", "command ", "Error", "error in ", "Exiting with code ",
      "Cancelled while ", "The process group of ", "can't start thread", "check kernel ",
      "The full screen cannot", "Failed to setup console", "installer: reboot.", "Received signal ",
      "Can't statfs", "inside error", "internal error", "Text mode: ", "Console printk levels"};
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

std::vector<std::string> split_log(const std::string &text) {
  static const std::regex prefix(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}: )");
  std::vector<std::string> out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), prefix);
  std::vector<std::pair<size_t, size_t>> marks;
  for (auto it = begin; it != std::sregex_iterator(); ++it)
    marks.push_back({static_cast<size_t>(it->position()), static_cast<size_t>(it->length())});
  for (size_t i = 0; i < marks.size(); ++i) {
    size_t from = marks[i].first + marks[i].second;
    size_t to = i + 1 < marks.size() ? marks[i + 1].first : text.size();
    out.push_back(text.substr(from, to - from));
  }
  return out;
}
