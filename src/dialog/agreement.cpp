// The agreement screen: a text file in a scrolling box over an accept and a
// decline button, and the licence agreement shown on it. Beside it, two text
// routines of the kit: laying out a file's text as a bounded text box for a
// dialog, and the text-mode prompt that reads one line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog.h"
#include "process.h"
#include "quirks.h"

namespace {

// The agreement screen shows at most this much of its file.
constexpr size_t kAgreementMax = 65535;

// Reads the file whole up to kAgreementMax bytes; fatal when it can't.
std::string read_agreement(const char *path) {
  FILE *f = fopen(path, "r");
  if (f == nullptr) Error(1, _("Could not read %s: %s\n"), path, strerror(errno));
  std::string text(kAgreementMax, '\0');
  size_t n = fread(text.data(), 1, kAgreementMax, f);
  // A directory opens but does not read: as fatal as a file that won't open.
  if (ferror(f)) {
    int err = errno;
    fclose(f);
    Error(1, _("Could not read %s: %s\n"), path, strerror(err));
  }
  fclose(f);
  text.resize(n);
  return text;
}

}  // namespace

int scrAgreement(const char *title, int focusAccept, const char *path, int cep) {
  // The run never shows this screen: without the full screen it answers 1
  // at once, the file unread, and asks nobody.
  if (innewt == 0) return 1;
  std::string text = read_agreement(path);

  newtComponent accept = nullptr, decline = nullptr;
  newtGrid buttons = cep == 0 ? licenseButtons(dialog_width, &accept, &decline)
                              : cepButtons(dialog_width, &accept, &decline);

  int cols = 0, rows = 0;
  newtGetScreenSize(&cols, &rows);
  int width = cols < 64 ? cols : 64;
  // The box takes what the title, buttons and frame leave; on a screen of
  // fewer than 15 rows that is still one row.
  int height = rows - 14 > 0 ? rows - 14 : 1;
  newtComponent box = newtTextbox(0, 0, width, height, NEWT_FLAG_WRAP | NEWT_FLAG_SCROLL);
  newtTextboxSetText(box, text.c_str());
  quirk_scrolling_textbox(box);

  newtGrid grid = newtCreateGrid(1, 2);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);

  KitDialog dialog(grid, title);

  newtFormSetCurrent(dialog.form(), focusAccept == 1 ? accept : decline);
  // Escape declines: it never accepts the agreement.
  newtComponent end = dialog.run(decline);
  return end == decline ? 0 : 1;
}

int license_agreement_show(void) {
  char *path = get_filename("./", "LICENSE");
  if (path == nullptr) Error(1, _("License agreement file '%s' cannot be found"), "LICENSE");
  int result = scrAgreement(_("License Agreement"), 0, path, 0);
  free(path);
  return result;
}

char *layout_text(FILE *stream) {
  char *text = readTrimmedLines(stream);
  if (text == nullptr) return nullptr;
  // Every line comes with one newline too many: the first of each pair
  // becomes a blank, so lines stay lines and empty lines vanish.
  for (char *p = text; *p != '\0'; ++p)
    if (p[0] == '\n' && p[1] == '\n') *p = ' ';
  return text;
}

newtComponent layoutTextFromFile(FILE *stream) {
  char *text = layout_text(stream);
  if (text == nullptr) return nullptr;

  if (innewt == 0) {
    fputs(text, stdout);
    free(text);
    return nullptr;
  }

  // Its caller places it: the window's other rows are the caller's.
  newtComponent box = kit_textbox(text, dialog_width, 6, 0, 0);
  free(text);
  return box;
}

char *read_stdin(const char *prompt) {
  fputs(prompt, stdout);
  fflush(stdout);
  char line[4096];
  // At most 4094 characters; the rest of a longer line stays in the stream.
  if (fgets(line, 4095, stdin) == nullptr) {
    // Input ended (or failed) before a line: an empty answer, never the
    // buffer's leftovers.
    return strdup("");
  }
  size_t len = strlen(line);
  if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
  return strdup(line);
}
