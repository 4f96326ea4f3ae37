// The dialog kit: opening and closing the full screen, the kernel console
// level, the one exit routine, the fatal-error and cancel dialogs, the generic
// dialog, button rows, message, choice and finish screens, selection screens,
// the agreement screen, dependency dialogs and proxy-credential dialogs.
// Every routine tests innewt and falls back to plain text (or a fixed answer)
// when the full screen is not open, as each one states. The kit's own
// internals: console.h (the printk level), signals.h (the signal exit, stop
// and continue), quirks.h (newt's quirks and their workarounds) and
// buttons.h (the row of the next/skip/cancel screen).
#ifndef CVN_DIALOG_H
#define CVN_DIALOG_H

#include <newt.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common.h"

// ---- Screen lifecycle and base dialog -------------------------------------
extern int innewt;             // 1 once the full screen has been opened
extern int console_levels[4];  // the kernel's printk levels as found at start
extern const int dialog_width; // 60: layout width of the fixed-width screens
// The smallest terminal on which every screen of the run fits whole, in
// every language: the fixed-width screens and the error windows need 64
// columns; in 20 rows every window stands between the header row and the
// help line, a text taller than the rows left scrolling (kit_fitted_textbox).
extern const int screen_min_cols, screen_min_rows;
// The size below which screen_open does not open the full screen (and a
// resize shows the terminal-too-small notice): the run asks for
// screen_min_cols x screen_min_rows; without asking there is none but what
// the open dialogs need.
void screen_require_size(int cols, int rows);
void screen_required_size(int *cols, int *rows);

void setup_console_level(void);
void restore_console_level(void);
void addNewtHeader(const char *text);
// The root screen as addNewtHeader left it, drawn again on a cleared screen:
// the header and the help line.
void screen_draw_root(void);
[[noreturn]] void insExit(int code);
[[noreturn]] void Error(int code, const char *format, ...) CVN_PRINTF(2, 3);
int Cancel(void);
// The same question with a line of its own below it.
int CancelNoted(const char *note);
int baseDialog(const char *title, const char *text, const char *text2, newtComponent extra,
               const char *button1, const char *button2, int focusSecond);
// baseDialog for a question whose second button declines: Escape gives 1,
// as that button does, where baseDialog's Escape gives 0.
int base_dialog_declining(const char *title, const char *text, const char *text2,
                          newtComponent extra, const char *button1, const char *button2,
                          int focusSecond);

// Opens the full screen as the entry point does (console level set,
// newt started and cleared, innewt set); 0 on success.
int screen_open(void);
// Closes it again at a normal end: newt finished, console level restored.
void screen_close(void);
// 1 while the full screen is open (innewt stays 1 after it was closed).
int screen_is_up(void);
// After a stop and continue (SIGTSTP, then SIGCONT) the terminal shows
// nothing of the screen: this writes the whole screen out again. Only the
// thread that may draw calls it; kit_run and winStatus do.
void screen_redraw_if_pending(void);

// ---- Text mode ---------------------------------------------------------------
// 1 when the text fallbacks ask on the terminal, 0 for their fixed answers.
extern int text_interactive;
// The full screen cannot be opened: with a terminal on standard input the
// questions will be asked on that terminal (standard output when it is that
// terminal, else the terminal itself); otherwise the run says on standard
// output that it goes on unattended, or, when standard input is a terminal
// that nothing can be written to, says so on standard error.
void text_mode_start(void);
// Asks on the terminal of standard input and reads the answer from standard
// input, having dropped the keys typed there before: the title, the text,
// the choices numbered from 1, and a prompt showing the default. Enter takes
// defaultChoice; a number, a label or its first word choose; anything else
// asks again. The end of input gives eofChoice. The result is the chosen
// index.
int text_ask(const char *title, const char *text, const char *const *choices, int count,
             int defaultChoice, int eofChoice);
// The cancel confirmation in text mode: 1 for " Yes ", 0 for " No " (the
// default); 1 at the end of input.
int text_cancel(void);
// The width that the text mode breaks texts to on stream: the columns of
// the terminal it is open on (80 when that does not know them); for a
// stream that is no terminal, those of the terminal the questions are asked
// on, or 0 (not broken) in a run that asks nothing.
int text_width(FILE *stream);
// Writes a screen's text in text mode: broken at its blanks to
// text_width(stream), from the column where the text mode's last write left
// that stream's line (textwrap.h). Any other stream first ends a line left
// open on standard output.
void text_write(FILE *stream, const std::string &text);
void text_write(FILE *stream, const char *text);


// ---- Button rows -----------------------------------------------------------
newtGrid installButtons(int width, newtComponent *next, newtComponent *cancel);
newtGrid installButtons2(int width, newtComponent *install, newtComponent *skip);
newtGrid installButtonsWithTxt(int width, newtComponent *first, newtComponent *second,
                               const char *firstLabel, const char *secondLabel);
newtGrid installButtons3(int width, newtComponent *first, const char *firstLabel,
                         newtComponent *second, const char *secondLabel);
newtGrid licenseButtons(int width, newtComponent *accept, newtComponent *decline);
newtGrid cepButtons(int width, newtComponent *agree, newtComponent *disagree);
newtGrid newtCompactButtonBar(const char *label1, newtComponent *out1, ...);
newtGrid newtCompactButtonBarv(const char *label1, newtComponent *out1, va_list args);

// ---- Message, choice and finish screens -------------------------------------
int show_message(const char *text, const char *button);
int show_message2(const char *text, const char *button, const char *title);
int show_strmessage(const char *text, const char *button);
int scrChoise(const char *title, const char *text, int confirm, int echo);
int scrChoiseRetry(const char *title, const char *text, int confirm);
int scrChoiseNextSkipCancel(const char *title, const char *text, int n);
int scrFinished(const char *title, const char *text, int offerReboot, int rebootFocused);
int scrFinishedWithCheckBox(const char *title, const char *text, const char *label, int *ticked,
                            int offerReboot, int rebootFocused);

// ---- Selection screens -------------------------------------------------------
newtGrid listGrid(newtComponent **radios, int H, int Wl, const ChoiceItem *items,
                  const char *selectedLabel);
newtGrid listBoxGrid(newtComponent *listbox, int H, int Wl, const ChoiceItem *items,
                     const char *selectedLabel);
int scrSelectComponents(const char *title, const char *label, const ChoiceItem *items,
                        int defaultIndex);
int scrSelectAction(const char *title, const char *text, const ChoiceItem *items,
                    int defaultIndex);
int srcSelectInstType(const char *title);
int scrChoiceCd(void);
void ask_xen_installation(int *migrateVmsOnly);

// ---- Agreement screen ------------------------------------------------------------
int scrAgreement(const char *title, int focusAccept, const char *path, int cep);
int license_agreement_show(void);
newtComponent layoutTextFromFile(FILE *stream);
// The text that layoutTextFromFile lays out: the stream's trimmed lines with
// each newline that another newline follows turned into a blank; the
// caller frees it.
char *layout_text(FILE *stream);
char *read_stdin(const char *prompt);

// ---- Dependency dialogs -------------------------------------------------------------
int depDialog(FILE *stream, int *retry);
int missedPackages(const char **packages);

// ---- Proxy credentials dialogs ---------------------------------------------------------
// The process makes no core dump from the dialog's start until the caller
// calls forgetProxyCredentials, which wipes the buffer and gives back the
// dump settings found (a cancelled dialog gives them back itself).
int getProxyUserPassInput(const char *title, char *credentials);
void forgetProxyCredentials(char *credentials);
int WrongProxyCredentialsMessage(void);
int passwdfilter(newtComponent entry, void *data, int ch, int cursor);

// ---- Owners and form helpers shared by the kit and the progress windows ----
// A newt form without a window of its own (one drawn once inside a progress
// window), destroyed with every component added to it when the owner goes.
class FormOwner {
 public:
  explicit FormOwner(newtComponent form) : form_(form) {}
  ~FormOwner() {
    if (form_ != nullptr) newtFormDestroy(form_);
  }
  FormOwner(const FormOwner &) = delete;
  FormOwner &operator=(const FormOwner &) = delete;
  newtComponent get() const { return form_; }

 private:
  newtComponent form_;
};

// One dialog on the screen: its form, with every component added to it, and
// the window around it. Made from a finished grid, it adds the grid's
// components to a new kit form and opens a window around the grid with the
// title (placing it). The grid tree is kept until the dialog goes, so that
// a new size of the terminal can place the window again (kit_fit_screen).
// When the owner goes the form is destroyed first, the window popped after
// it and the grid tree freed; a moved-from owner holds nothing.
class KitDialog {
 public:
  KitDialog(newtGrid grid, const char *title);
  KitDialog(KitDialog &&other) noexcept;
  KitDialog &operator=(KitDialog &&other) noexcept;
  KitDialog(const KitDialog &) = delete;
  KitDialog &operator=(const KitDialog &) = delete;
  ~KitDialog() { close(); }
  newtComponent form() const { return form_; }
  // kit_run on the form.
  newtComponent run() const;
  // kit_run_declining on the form: Escape stands for the declining button.
  newtComponent run(newtComponent declining) const;

  // The window's size on the screen, its frame and shadow included.
  void outer_size(int *cols, int *rows) const;
  // Opens the window again around the grid, centred on the screen as it is
  // now, and draws the form in it (the old window already popped).
  void reopen() const;
  // The dialogs on the screen, the first one lowest.
  static const std::vector<KitDialog *> &open_dialogs();

 private:
  void close();
  newtComponent form_ = nullptr;
  newtGrid grid_ = nullptr;
  std::string title_;
};

// After a change of the terminal's size (or at a form's start, when it
// came while nothing could draw): the screen is laid out again at the new
// size, every open dialog centred on it as newt would place it now; when the
// terminal is smaller than the run's screens or than a dialog open on it, a
// notice says so until it grows again, and keys typed meanwhile are dropped.
// Only the thread that may draw calls it; kit_run does.
void kit_fit_screen(void);
// Between two frames of a status window, with no dialog of the kit open:
// newt repaints on a resize only inside a running form and never resizes
// the terminal library's buffers, so a new size of the terminal is taken
// here, the root screen cleared and its header and help line drawn where
// the new size puts them. No notice on a small terminal: the window goes on
// turning at whatever size there is. The thread that draws the window
// calls it.
void kit_take_new_size(void);

// newtForm(NULL, NULL, 0) with Escape added as a hot key, so that every form
// of the kit ends on Escape whatever the newt build does by default.
newtComponent kit_form(void);
// Runs a form: the component that ended it, the form itself for F12, null
// for Escape and every other hot key.
newtComponent kit_run(newtComponent form);
// kit_run on a screen whose Escape means backing out: Escape (and any other
// end that is neither a component nor F12, such as input that failed) gives
// the screen's declining button, so that it never consents.
newtComponent kit_run_declining(newtComponent form, newtComponent declining);
// newtReflowText on a const text; the result is the caller's to free.
char *kit_reflow(const char *text, int width, int flexDown, int flexUp, int *w, int *h);
// The rows that a window's text may take on the screen as it is now, the
// rest of the window's grid being otherRows high: the rows between the
// header row and the help line, less the window's frame, its margins and
// its shadow; at least 1.
int kit_text_rows(int otherRows);
// The widest that a window's grid may be on the screen as it is now: the
// screen's width less the window's frame, its margins and its shadow.
int kit_grid_cols(void);
// A text box for a window's text, made to fit the screen as it is now
// (otherRows: the height of the rest of the window's grid). The text is
// reflowed at width, flexDown and flexUp columns either way but never wider
// than kit_grid_cols, and the box is as high as the text needs; with
// maxRows > 0 at most that high, scrolling (NEWT_FLAG_SCROLL) when the text
// is longer; extraRows are added after that. A text taller than the rows
// that kit_text_rows leaves it is reflowed as wide as the window may be
// and, if still too tall, scrolls in the rows there are: a scrolling box is
// 2 columns wider than its text and takes the focus (Tab reaches it, the
// arrow keys and PageUp/PageDown scroll it).
newtComponent kit_fitted_textbox(const char *text, int width, int flexDown, int flexUp,
                                 int maxRows, int extraRows, int otherRows);
// kit_fitted_textbox with 5 columns either way.
newtComponent kit_textbox(const char *text, int width, int maxRows, int extraRows, int otherRows);
// A full newt button's rows (frame and shadow), as a button row of them is.
constexpr int kit_button_rows = 4;
// Adds the grid's components to the form, opens a window around the grid
// with the title (placing it) and frees the grid tree: the window stays open
// on top of newt's stack. For the progress windows, which close theirs
// through their own stop routine; a dialog is a KitDialog.
void kit_place(newtGrid grid, newtComponent form, const char *title);

#endif
