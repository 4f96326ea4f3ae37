// The kit driver's entry point: cvnkit [--text | --ask] [--out FILE] ROUTINE ARGS...
// It starts up as the installer does (package root, catalogue, log) and,
// unless --text is given, opens the full screen exactly as the entry point
// does before it calls the routine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "dialog.h"
#include "flow.h"
#include "kit.h"

namespace {

struct Entry {
  const char *usage;
  KitFn fn;
};

// Registrars run during static initialization, in an order that is not fixed between source files.
// A static inside the function is built on first use, so the map exists whichever registrar comes
// first.
std::map<std::string, Entry> &registry() {
  static std::map<std::string, Entry> r;
  return r;
}

// A lone backslash at the end and unknown escapes such as \q are kept as typed; \x41 becomes "A".
std::string unescape(const char *s) {
  std::string out;
  for (; *s != '\0'; ++s) {
    if (*s != '\\' || s[1] == '\0') {
      out += *s;
      continue;
    }
    ++s;
    switch (*s) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x':
        if (s[1] != '\0' && s[2] != '\0') {
          char hex[3] = {s[1], s[2], 0};
          out += static_cast<char>(strtol(hex, nullptr, 16));
          s += 2;
        }
        break;
      default: out += '\\'; out += *s; break;
    }
  }
  return out;
}

const char *out_path = nullptr;

}  // namespace

KitRegistrar::KitRegistrar(const char *name, const char *usage, KitFn fn) {
  registry()[name] = Entry{usage, fn};
}

// NULL is compared after unescaping. The pointer refers into args, so it is valid only while the
// call's arguments stay unchanged.
const char *KitCall::str(size_t i) const {
  if (i >= args.size() || args[i] == "NULL") return nullptr;
  return args[i].c_str();
}

// Base 0 accepts 0x10 as 16 and 010 as 8. The fallback covers only a missing argument; a word that
// is no number gives 0.
int KitCall::num(size_t i, int fallback) const {
  return i < args.size() ? static_cast<int>(strtol(args[i].c_str(), nullptr, 0)) : fallback;
}

long long KitCall::num64(size_t i, long long fallback) const {
  return i < args.size() ? strtoll(args[i].c_str(), nullptr, 0) : fallback;
}

int main(int argc, char **argv) {
  bool text = false;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--text") == 0) {
      text = true;
    } else if (strcmp(argv[i], "--ask") == 0) {
      // The text mode that asks on the terminal.
      text = true;
      text_interactive = 1;
    } else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_path = argv[++i];
    } else {
      break;
    }
  }
  if (i >= argc || registry().count(argv[i]) == 0) {
    fprintf(stderr, "usage: cvnkit [--text | --ask] [--out FILE] ROUTINE ARGS...\nroutines:\n");
    for (auto &[name, e] : registry()) fprintf(stderr, "  %s %s\n", name.c_str(), e.usage);
    return 64;
  }
  KitCall call;
  const Entry &entry = registry()[argv[i]];
  for (int a = i + 1; a < argc; ++a) call.args.push_back(unescape(argv[a]));

  startup_prepare(argv[0]);
  // The routines run as the program runs them once its package passed the
  // owner check (which the driver leaves out): in the catalogue's words.
  catalogue_trust();
  if (!text && screen_open() == 0) show_header();
  int result = entry.fn(call);
  if (!text && innewt != 0) screen_close();
  fflush(stdout);

  if (out_path != nullptr) {
    FILE *f = fopen(out_path, "w");
    if (f != nullptr) {
      fprintf(f, "result=%d\n", result);
      for (auto &[name, value] : call.outs) fprintf(f, "%s=%s\n", name.c_str(), value.c_str());
      fclose(f);
    }
  }
  return 0;
}
