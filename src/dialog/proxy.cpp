// Proxy credentials: the dialog that asks for a proxy user name and password,
// the question asked when the proxy refuses them, and an entry filter that
// keeps a password's characters in the caller's buffer while the field shows
// stars. The password only ever lives in newt's entry and in the caller's
// buffer: it is never logged or printed.
//
// While the password is in memory the process makes no core dump: it is not
// dumpable and its core size limit is 0, from the dialog's start until the
// caller forgets the credentials (or the dialog is cancelled). The password
// entry's buffer is made large enough for the whole field before the first
// key, and the entry takes no more than the field holds, so newt never
// grows it (growing frees the old buffer with the text in it); the buffer
// is wiped whole before newt frees it, and so is the stack that newt's form
// ran on. The program is linked with immediate binding (-z now): a first
// call through a lazy PLT entry would save registers on the stack.
//
// What stays in newt's and S-Lang's hands: the keys pass through S-Lang's
// static input buffer and single-character locals while they are read, and
// the kernel's terminal queue holds them until they are read.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "dialog.h"

namespace {

// Two fields of the caller's credentials buffer, each a text of at most
// 4095 bytes followed by null bytes to the end of the field.
constexpr size_t kFieldSize = 4096;
// The password entry's buffer: the field's text, its terminator and room
// that newt keeps free before it would grow the buffer.
constexpr size_t kEntryBuffer = kFieldSize + 64;

// The dump settings found when a secret first came into memory.
struct DumpSettings {
  bool saved = false;
  int dumpable = 1;
  struct rlimit core = {0, 0};
};
DumpSettings found_settings;

void no_core_dumps(void) {
  if (!found_settings.saved) {
    found_settings.dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    getrlimit(RLIMIT_CORE, &found_settings.core);
    found_settings.saved = true;
  }
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct rlimit none = found_settings.core;
  none.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &none);
}

void core_dumps_back(void) {
  if (!found_settings.saved) return;
  setrlimit(RLIMIT_CORE, &found_settings.core);
  if (found_settings.dumpable >= 0) prctl(PR_SET_DUMPABLE, found_settings.dumpable, 0, 0, 0);
  found_settings.saved = false;
}

// The stack below the caller, where newt's form ran, overwritten.
[[gnu::noinline]] void scrub_stack(void) {
  char pad[64 * 1024];
  explicit_bzero(pad, sizeof pad);
  // Keeps the compiler from dropping the writes.
  asm volatile("" : : "r"(pad) : "memory");
}

// Takes a key while the field has room: newt would grow the buffer for the
// next character.
int field_filter(newtComponent entry, void * /*data*/, int ch, int /*cursor*/) {
  bool inserts = ch >= 32 && ch <= 255 && ch != 127;
  if (inserts && strlen(newtEntryGetValue(entry)) >= kFieldSize - 1) return 0;
  return ch;
}

void store_field(char *field, const char *text) {
  size_t len = text != nullptr ? strnlen(text, kFieldSize - 1) : 0;
  if (len > 0) memcpy(field, text, len);
  memset(field + len, 0, kFieldSize - len);
}

// Overwrites an entry's text in place when it goes, so that the buffer newt
// frees with the form no longer holds what was typed. Declared after the
// form's owner, it runs before the form is destroyed, on every way out.
class EntryWiper {
 public:
  explicit EntryWiper(newtComponent entry) : entry_(entry) {}
  ~EntryWiper() {
    // The whole buffer: editing leaves characters past the terminator.
    char *text = newtEntryGetValue(entry_);
    if (text != nullptr) explicit_bzero(text, kEntryBuffer);
  }
  EntryWiper(const EntryWiper &) = delete;
  EntryWiper &operator=(const EntryWiper &) = delete;

 private:
  newtComponent entry_;
};

// The dialog itself; the caller scrubs the stack it ran on.
[[gnu::noinline]] int proxy_dialog(const char *title, char *credentials) {
  const int entryFlags = NEWT_FLAG_SCROLL | NEWT_FLAG_RETURNEXIT;
  newtComponent heading = newtLabel(1, 1, _("Your proxy server requires authentication."));
  newtComponent userLabel = newtLabel(1, 1, _("User Name:"));
  newtComponent user = newtEntry(1, 1, "", 20, nullptr, entryFlags);
  newtComponent passLabel = newtLabel(1, 1, _("Password:"));
  newtComponent pass = newtEntry(1, 1, "", 20, nullptr, entryFlags | NEWT_FLAG_PASSWORD);
  {
    // newt keeps a buffer that is large enough when the text shrinks.
    std::string room(kEntryBuffer - 1, ' ');
    newtEntrySet(pass, room.c_str(), 0);
    newtEntrySet(pass, "", 0);
  }
  newtEntrySetFilter(pass, field_filter, nullptr);
  newtComponent ok = nullptr, cancel = nullptr;
  newtGrid buttons = installButtonsWithTxt(50, &ok, &cancel, _("OK"), _("Cancel"));

  newtGrid userRow = newtCreateGrid(2, 1);
  newtGridSetField(userRow, 0, 0, NEWT_GRID_COMPONENT, userLabel, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(userRow, 1, 0, NEWT_GRID_COMPONENT, user, 2, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
  newtGrid passRow = newtCreateGrid(2, 1);
  newtGridSetField(passRow, 0, 0, NEWT_GRID_COMPONENT, passLabel, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(passRow, 1, 0, NEWT_GRID_COMPONENT, pass, 3, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
  newtGrid grid = newtCreateGrid(1, 4);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, heading, 0, 0, 0, 0, 0, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, userRow, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, passRow, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);

  KitDialog dialog(grid, title);
  EntryWiper wiper(pass);

  // The user-name entry is the first component that takes the focus.
  // Escape is Cancel: it never sends what was typed.
  newtComponent end = dialog.run(cancel);
  if (end == cancel) return -1;
  // The entries own their texts: copy them before the form goes.
  store_field(credentials, newtEntryGetValue(user));
  store_field(credentials + kFieldSize, newtEntryGetValue(pass));
  return 0;
}

}  // namespace

int getProxyUserPassInput(const char *title, char *credentials) {
  no_core_dumps();
  int r = proxy_dialog(title, credentials);
  scrub_stack();
  // Cancelled: no secret stays behind.
  if (r != 0) core_dumps_back();
  return r;
}

void forgetProxyCredentials(char *credentials) {
  if (credentials != nullptr) explicit_bzero(credentials, 2 * kFieldSize);
  core_dumps_back();
}

int WrongProxyCredentialsMessage(void) {
  // Escape is " No ": it never goes on without the download.
  int r = base_dialog_declining(_("Warning"),
                     _("You entered an invalid name or password.\nDo you want to proceed without "
                       "downloading a more recent version?\n\nTo download a more recent version, "
                       "click No and check the name and password you entered."),
                     nullptr, nullptr, _(" Yes "), _(" No "), 1);
  return r == 0 ? 1 : 0;
}

int passwdfilter(newtComponent /*entry*/, void *data, int ch, int cursor) {
  // The caller's buffer holds 31 characters; the field shows a star for each.
  constexpr int kLastPosition = 30;
  bool printable = ch >= 32 && ch <= 126;
  if (printable && cursor >= 0 && cursor <= kLastPosition) {
    static_cast<char *>(data)[cursor] = static_cast<char>(ch);
    return '*';
  }
  if (printable || (ch >= 128 && ch <= 255)) return 0;
  return ch;
}
