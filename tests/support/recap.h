// ansible-playbook's closing "PLAY RECAP" read back: each host's counts, and
// the recap's lines as printed. Shared by the fleet roads (the system tests'
// chroot connection, the virtual machines' SSH).
#ifndef CVN_TEST_RECAP_H
#define CVN_TEST_RECAP_H

#include <map>
#include <string>
#include <vector>

struct HostRecap {
  std::map<std::string, int> counts;  // ok, changed, unreachable, failed, skipped, rescued, ignored
  int operator[](const std::string &name) const {
    auto it = counts.find(name);
    return it == counts.end() ? -1 : it->second;
  }
};

// The last recap of the output, by host (empty when it has none).
std::map<std::string, HostRecap> play_recap(const std::string &out);
// Its host lines, verbatim (trailing blanks taken off).
std::vector<std::string> recap_lines(const std::string &out);

#endif
