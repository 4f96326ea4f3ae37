// Kit driver entries for the agreement screen, the file-text layout, the
// text-mode prompt, the dependency dialogs and the proxy-credential dialogs.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialog.h"
#include "kit.h"

namespace {

// Opens a report file positioned at its end, so that a routine which must
// read from the start shows that it does.
FILE *open_at_end(const char *path) {
  FILE *f = fopen(path, "r");
  if (f != nullptr) fseek(f, 0, SEEK_END);
  return f;
}

// The credentials buffer as the kit hands it over: every byte 'Z', so that
// a test can tell what the dialog wrote and what it left alone.
constexpr size_t kCredentials = 8192;
constexpr size_t kField = 4096;

bool all_zero(const char *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != '\0') return false;
  return true;
}

void report_field(KitCall &call, const std::string &name, const char *field) {
  size_t len = strnlen(field, kField);
  call.out(name + "_len", static_cast<long long>(len));
  if (len < kField) {
    call.out(name, std::string(field, len));
    call.out(name + "_padded", all_zero(field + len, kField - len) ? 1 : 0);
  }
}

}  // namespace

KIT_ROUTINE(scrAgreement, "TITLE FOCUSACCEPT PATH CEP") {
  return scrAgreement(call.str(0), call.num(1), call.str(2), call.num(3));
}

KIT_ROUTINE(license_agreement_show, "") { return license_agreement_show(); }

KIT_ROUTINE(layoutTextFromFile, "FILE  (the box shown in a dialog; result 1 when it is null)") {
  FILE *f = open_at_end(call.str(0));
  if (f == nullptr) return -1;
  newtComponent box = layoutTextFromFile(f);
  fclose(f);
  if (box == nullptr) return 1;
  baseDialog("Layout", nullptr, nullptr, box, "OK", nullptr, 0);
  return 0;
}

KIT_ROUTINE(read_stdin, "PROMPT") {
  char *line = read_stdin(call.str(0));
  call.out("line", line);
  call.out("length", static_cast<long long>(strlen(line)));
  free(line);
  return 0;
}

KIT_ROUTINE(depDialog, "FILE RETRY") {
  FILE *f = open_at_end(call.str(0));
  if (f == nullptr) return -1;
  int retry = call.num(1);
  int r = depDialog(f, &retry);
  fclose(f);
  call.out("retry", retry);
  return r;
}

KIT_ROUTINE(missedPackages, "NAME...") {
  std::vector<const char *> names;
  for (size_t i = 0; i < call.count(); ++i) names.push_back(call.str(i));
  names.push_back(nullptr);
  return missedPackages(names.data());
}

// The test is the caller here: it reads back what was typed, password
// included, from the result file.
KIT_ROUTINE(getProxyUserPassInput, "TITLE") {
  std::vector<char> credentials(kCredentials, 'Z');
  int r = getProxyUserPassInput(call.str(0), credentials.data());
  bool untouched = true;
  for (char c : credentials) untouched = untouched && c == 'Z';
  call.out("untouched", untouched ? 1 : 0);
  if (!untouched) {
    report_field(call, "name", credentials.data());
    report_field(call, "password", credentials.data() + kField);
  }
  explicit_bzero(credentials.data(), credentials.size());
  return r;
}

namespace {

// The password a test types for proxySecret: LEN printable characters that
// this rule makes, so that neither the command line nor the kit's own
// strings hold a copy.
char secret_char(size_t i) { return static_cast<char>(33 + (i * 37 + 11) % 94); }

// Outside the heap and the stack, the two places searched.
char secret_credentials[kCredentials];

long long core_limit() {
  struct rlimit l = {0, 0};
  getrlimit(RLIMIT_CORE, &l);
  return l.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long long>(l.rlim_cur);
}

// How many places in the mapping named (e.g. "[heap]") hold a piece of the
// secret: 16 bytes of it in a row (all of it when it is shorter). The rule
// repeats every 94 characters, so a byte tells where in the secret a piece
// would start (37 * 61 = 1 modulo 94), and one pass over the mapping does.
// Plain loads: the search reads freed memory and redzones on purpose.
[[gnu::no_sanitize("address")]] long long pieces_in(const char *mapping, size_t len) {
  FILE *maps = fopen("/proc/self/maps", "r");
  if (maps == nullptr) return -1;
  size_t width = len < 16 ? len : 16;
  char line[512];
  long long found = 0;
  while (width > 0 && fgets(line, sizeof line, maps) != nullptr) {
    if (strstr(line, mapping) == nullptr) continue;
    unsigned long from = 0, to = 0;
    if (sscanf(line, "%lx-%lx", &from, &to) != 2) continue;
    const volatile unsigned char *base = reinterpret_cast<const unsigned char *>(from);
    size_t size = to - from;
    for (size_t at = 0; at + width <= size; ++at) {
      int b = base[at];
      if (b < 33 || b > 126) continue;
      size_t k = static_cast<size_t>((((b - 44) % 94 + 94) % 94 * 61) % 94);
      if (k + width > len) continue;
      size_t j = 1;
      while (j < width && base[at + j] == static_cast<unsigned char>(secret_char(k + j))) ++j;
      if (j == width) ++found;
    }
  }
  fclose(maps);
  return found;
}

}  // namespace

// The proxy dialog as a careful caller uses it: it checks the password
// typed (LEN characters of secret_char), forgets the credentials, and
// reports the dump settings during and after, and the pieces of the secret
// still in the heap and on the stack.
KIT_ROUTINE(proxySecret, "LEN") {
  size_t len = static_cast<size_t>(call.num(0));
  call.out("core_limit_start", core_limit());
  int r = getProxyUserPassInput("Proxy", secret_credentials);
  call.out("dumpable", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
  call.out("core_limit", core_limit());
  const char *stored = secret_credentials + kField;
  size_t stored_len = strnlen(stored, kField);
  bool same = true;
  for (size_t i = 0; i < stored_len; ++i) same = same && stored[i] == secret_char(i);
  call.out("password_len", static_cast<long long>(stored_len));
  call.out("password_ok", same ? 1 : 0);
  forgetProxyCredentials(secret_credentials);
  call.out("dumpable_after", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
  call.out("core_limit_after", core_limit());
  call.out("heap_pieces", pieces_in("[heap]", len));
  call.out("stack_pieces", pieces_in("[stack]", len));
  return r;
}

KIT_ROUTINE(WrongProxyCredentialsMessage, "") { return WrongProxyCredentialsMessage(); }

// An entry with the password filter installed, as a caller would set it up;
// reports the entry's text and the characters the filter stored.
KIT_ROUTINE(passwdfilter, "") {
  char stored[32] = {0};
  newtComponent entry = newtEntry(-1, -1, "", 20, nullptr, NEWT_FLAG_RETURNEXIT);
  newtEntrySetFilter(entry, passwdfilter, stored);
  newtGrid grid = newtCreateGrid(1, 1);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, entry, 0, 0, 0, 0, 0, 0);
  KitDialog dialog(grid, "Password");
  dialog.run();
  call.out("entry", newtEntryGetValue(entry));
  call.out("stored", stored);
  return 0;
}
