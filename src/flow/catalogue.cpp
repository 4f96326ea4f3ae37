// The locale and the message catalogue of a run: the catalogue comes from
// the package's resources directory and from nowhere else. The C library
// builds a catalogue's path from the locale variables' values; LANGUAGE is
// taken as it stands, so a value such as "../../tmp/evil" would load a file
// that any user can write. Such values are dropped before the locale is
// set, from the environment too, so that no script inherits them.
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "flow.h"

namespace {

bool names_a_path(const std::string &value) {
  return value.find('/') != std::string::npos || value.find("..") != std::string::npos;
}

}  // namespace

void guard_locale_environment(void) {
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *v = getenv(name);
    if (v != nullptr && names_a_path(v)) unsetenv(name);
  }
  // LANGUAGE is a list: its harmless entries stay, in their order.
  const char *v = getenv("LANGUAGE");
  if (v == nullptr) return;
  std::string kept, list = v;
  size_t start = 0;
  bool dropped = false;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    if (names_a_path(entry)) {
      dropped = true;
    } else if (!entry.empty()) {
      kept += (kept.empty() ? "" : ":") + entry;
    }
    start = end + 1;
  }
  if (!dropped) return;
  if (kept.empty())
    unsetenv("LANGUAGE");
  else
    setenv("LANGUAGE", kept.c_str(), 1);
}

void bind_catalogue(const std::string &resources) {
  guard_locale_environment();
  setlocale(LC_ALL, "");
  bindtextdomain(CVN_TEXT_DOMAIN, resources.c_str());
  bind_textdomain_codeset(CVN_TEXT_DOMAIN, "UTF-8");
  textdomain(CVN_TEXT_DOMAIN);
}
