// Breaking a text into the rows of a terminal of a given width, at its
// blanks, as the text mode writes the screens' texts. Widths are terminal
// columns, not bytes: the catalogues' texts are UTF-8 whatever the locale.
#ifndef CVN_DIALOG_TEXTWRAP_H
#define CVN_DIALOG_TEXTWRAP_H

#include <string>

// The text broken into rows of at most cols columns, as a terminal of that
// width is to show it with its cursor at column *column (0 at a line's
// start); *column is left where the text ends. The text's own line ends
// and empty lines stay; a row is broken at a run of blanks, which is then
// dropped; blanks inside a row stay as they are, and those that end a line
// only as far as they fit. A word wider than a row is cut where the row
// ends, and goes on in the next.
std::string text_wrapped(const std::string &text, int cols, int *column);

// The columns that text takes on a terminal: each character's width as
// the locale knows it, and one column for a character that it does not
// know (or a byte that is not UTF-8).
int text_columns_of(const std::string &text);

#endif
