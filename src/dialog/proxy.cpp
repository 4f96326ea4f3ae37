// Proxy credentials: the dialog that asks for a proxy user name and password,
// the question asked when the proxy refuses them, and an entry filter that
// keeps a password's characters in the caller's buffer while the field shows
// stars. The password only ever lives in newt's entry and in the caller's
// buffer: it is never logged or printed, and the entry's copy is wiped before
// newt frees it.
#include <cstring>

#include "dialog.h"

namespace {

// Two fields of the caller's credentials buffer, each a text of at most
// 4095 bytes followed by null bytes to the end of the field.
constexpr size_t kFieldSize = 4096;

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
    char *text = newtEntryGetValue(entry_);
    if (text != nullptr) explicit_bzero(text, strlen(text));
  }
  EntryWiper(const EntryWiper &) = delete;
  EntryWiper &operator=(const EntryWiper &) = delete;

 private:
  newtComponent entry_;
};

}  // namespace

int getProxyUserPassInput(const char *title, char *credentials) {
  const int entryFlags = NEWT_FLAG_SCROLL | NEWT_FLAG_RETURNEXIT;
  newtComponent heading = newtLabel(1, 1, _("Your proxy server requires authentication."));
  newtComponent userLabel = newtLabel(1, 1, _("User Name:"));
  newtComponent user = newtEntry(1, 1, "", 20, nullptr, entryFlags);
  newtComponent passLabel = newtLabel(1, 1, _("Password:"));
  newtComponent pass = newtEntry(1, 1, "", 20, nullptr, entryFlags | NEWT_FLAG_PASSWORD);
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

  WindowOwner window;
  FormOwner form(kit_form());
  window.wrap(grid, title, form.get());
  EntryWiper wiper(pass);

  // The user-name entry is the first component that takes the focus.
  newtComponent end = kit_run(form.get());
  if (end != nullptr && end == cancel) return -1;
  // The entries own their texts: copy them before the form goes.
  store_field(credentials, newtEntryGetValue(user));
  store_field(credentials + kFieldSize, newtEntryGetValue(pass));
  return 0;
}

int WrongProxyCredentialsMessage(void) {
  int r = baseDialog(_("Warning"),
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
