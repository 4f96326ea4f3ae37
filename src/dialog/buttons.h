// The kit's own button row: the next/skip/cancel screen's three buttons
// (screens.cpp). The public rows are declared in dialog.h.
#ifndef CVN_BUTTONS_H
#define CVN_BUTTONS_H

#include <newt.h>

// The three buttons with these labels, pushed to the right-hand end of a
// row of width columns as the public rows are; each one handed back
// through its out-parameter.
newtGrid nextSkipCancelButtons(int width, newtComponent *first, newtComponent *second,
                               newtComponent *third, const char *firstLabel,
                               const char *secondLabel, const char *thirdLabel);

#endif
