// ansible-playbook's recap: "host : ok=5 changed=2 unreachable=0 failed=1 …"
// lines after the last "PLAY RECAP" heading, up to the first blank line.
#include "recap.h"

#include <sstream>

std::vector<std::string> recap_lines(const std::string &out) {
  std::vector<std::string> lines;
  size_t at = out.rfind("PLAY RECAP");
  if (at == std::string::npos) return lines;
  std::istringstream in(out.substr(at));
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    // Carriage returns are stripped first, so a blank line ending in "\r\n" still counts as empty
    // and ends the recap.
    if (line.empty()) break;
    lines.push_back(line);
  }
  return lines;
}

std::map<std::string, HostRecap> play_recap(const std::string &out) {
  std::map<std::string, HostRecap> hosts;
  for (const std::string &line : recap_lines(out)) {
    // The blanks around the colon are part of the match, so a name like "web:22" stays whole.
    size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string host = line.substr(0, colon);
    while (!host.empty() && host.back() == ' ') host.pop_back();
    std::istringstream fields(line.substr(colon + 3));
    std::string field;
    // The entry is made before any count is read, so a host line without counts still appears in
    // the map.
    HostRecap &r = hosts[host];
    while (fields >> field) {
      size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      // "changed=2" becomes counts["changed"] = 2; std::stoi throws if no number follows the sign.
      r.counts[field.substr(0, eq)] = std::stoi(field.substr(eq + 1));
    }
  }
  return hosts;
}
