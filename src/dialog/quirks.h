// The kit's own: newt's and S-Lang's quirks in this build, each with the
// routine that works around it. Everything of the kit that exists only
// because newt behaves as it does is here (kit_form and kit_reflow, declared
// in dialog.h, too), so that a newt update is checked in one place.
#ifndef CVN_QUIRKS_H
#define CVN_QUIRKS_H

#include <newt.h>

// S-Lang ends the process itself inside newtInit (status 1, nothing in the
// log) on a terminal type it does not know or that cannot clear the screen
// or place the cursor. This asks S-Lang the same question without the exit:
// 0 when the terminal can be driven, -1 for an unknown type, -2 for one that
// cannot. Call it once.
int quirk_terminal_check(const char *term);

// newt never frees a form's list of watched descriptors (a few bytes a form):
// the descriptor is watched with the leak checker told so.
void quirk_watch_fd(newtComponent form, int fd);

// newt leaks a few bytes (a line's worth) each time Down scrolls a text box
// made with NEWT_FLAG_SCROLL: each such box is registered here, and while
// one exists quirk_form_run runs forms with the leak checker told so.
void quirk_scrolling_textbox(newtComponent box);
// newtFormRun, as quirk_scrolling_textbox says.
void quirk_form_run(newtComponent form, struct newtExitStruct *es);

// newt sets SIGTSTP back to its default each time a form ends: the kit's own
// stop handlers are set again while the full screen is open.
void quirk_after_form_run(void);

// newt has no call that writes the whole screen out again (newtRefresh
// writes only what changed since the last refresh, and after a stop the
// terminal shows nothing of it): S-Lang's screen is suspended and resumed,
// which redraws it from its own copy.
void quirk_redraw_all(void);

// An empty form inside a grid falls back to the place (-1, -1): the
// enclosing form, which spans all its components, then reaches over the
// window's top and left border and blanks them (title included) when drawn.
// A blank label in the colour set of the form it fills keeps each form where
// the grid put it; newtFormSetWidth alone is overwritten by the next size
// calculation, so a blank that spans the width holds it too.
newtComponent quirk_blank(int width, int colorset);
// A filler form width x height holding one blank, out of the Tab order
// (adding a component makes a form take the focus).
newtComponent quirk_filler(int width, int height, int colorset);

#endif
