// Breaking the text mode's texts into a terminal's rows: at blanks, by
// columns rather than bytes (Cyrillic and accented letters are two bytes
// and one column), the texts' own line ends and empty lines kept, a word
// wider than the row cut rather than lost, and a text that goes on from
// the column where the last one left the line.
#include <gtest/gtest.h>

#include <string>

#include "textwrap.h"

namespace dialog_textwrap_test {

namespace {

struct Case {
  const char *name;
  int cols;
  int from;  // the cursor's column before the text
  std::string text, rows;
  int to;    // and after it
};

TEST(TextWrapped, BreaksAtBlanksByColumns) {
  const Case cases[] = {
      {"the issue's welcome text at 40", 40, 0,
       "Please read the installation guide supplied with this package. You can consult this "
       "document",
       "Please read the installation guide\n"
       "supplied with this package. You can\n"
       "consult this document",
       21},
      {"a row exactly full, then the next word", 9, 0, "abcd efgh ijkl", "abcd efgh\nijkl", 4},
      {"own line ends and empty lines kept", 16, 0, "Congratulations!\n\nYou have removed it.\n",
       "Congratulations!\n\nYou have removed\nit.\n", 0},
      {"blanks inside a row and an indent kept", 20, 0, "  1) Next >\nTwo  blanks",
       "  1) Next >\nTwo  blanks", 11},
      {"the blanks at a break dropped", 6, 0, "one     two", "one\ntwo", 3},
      {"a word wider than the row cut, nothing lost", 10, 0,
       "see /usr/lib/corvane-tools/install now", "see\n/usr/lib/c\norvane-too\nls/install\nnow", 3},
      {"Cyrillic counted in columns, not bytes", 22, 0,
       "Подождите, пожалуйста: выполняется «installing»",
       "Подождите, пожалуйста:\nвыполняется\n«installing»", 12},
      {"accented letters counted in columns", 22, 0,
       "Veuillez patienter : « installing » en cours",
       "Veuillez patienter : «\ninstalling » en cours", 21},
      {"a Cyrillic word wider than the row cut at a letter", 4, 0, "Готово", "Гото\nво", 2},
      {"a prompt's blank kept where it fits", 16, 0, "Choose 1-2 [1]: ", "Choose 1-2 [1]: ", 16},
      {"a prompt's blank dropped where it does not", 15, 0, "Choose 1-2 [1]: ", "Choose 1-2 [1]:",
       15},
      {"the status line's word where it fits", 50, 45, " Done\n", " Done\n", 0},
      {"the status line's word on the next row", 50, 46, " Done\n", "\nDone\n", 0},
      {"a word joined to what stands at the cursor, too long for the row", 10, 8, "abc def",
       "\nabc def", 7},
      {"a byte that is no UTF-8 counts one column", 3, 0, "a\xff\xfe b", "a\xff\xfe\nb", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int column = c.from;
    EXPECT_EQ(text_wrapped(c.text, c.cols, &column), c.rows);
    EXPECT_EQ(column, c.to);
  }
}

TEST(TextColumnsOf, CountsCharactersNotBytes) {
  EXPECT_EQ(text_columns_of("Fertig"), 6);
  EXPECT_EQ(text_columns_of("Terminé"), 7);
  EXPECT_EQ(text_columns_of("Готово"), 6);
  EXPECT_EQ(text_columns_of("„installing“"), 12);
  // Cut short: the lone lead byte is one column.
  EXPECT_EQ(text_columns_of("\xd0"), 1);
}

}  // namespace

}  // namespace dialog_textwrap_test
