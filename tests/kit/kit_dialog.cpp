// Kit driver entries for the screen lifecycle, button rows and the message,
// choice and finish screens.
#include <cstring>
#include <string>

#include "dialog.h"
#include "kit.h"

namespace {

// Shows a row alone in a window and runs it, so that a test can read its
// geometry off the screen; the result is the index of the button that ended
// it (-1 for a hot key).
int show_row(newtGrid row, const std::vector<newtComponent> &buttons) {
  newtGrid grid = newtCreateGrid(1, 1);
  // The padding is zero on all sides, so blank columns that a test measures come from the row or
  // the window, not from this outer grid.
  newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, row, 0, 0, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
  KitDialog dialog(grid, "Row");
  newtComponent end = dialog.run();
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i] == end) return static_cast<int>(i);
  return -1;
}

}  // namespace

KIT_ROUTINE(buttonrow, "ROW WIDTH [LABELS...]  (ROW: install install2 withtxt three nextskip "
                       "license cep cancelonly compact)") {
  // at() throws when ROW is missing, where [] would read past the end; a missing WIDTH just
  // becomes 0.
  std::string kind = call.args.at(0);
  int w = call.num(1);
  // Pointers that a row does not fill stay null, which lets compact hand all three to show_row
  // even when it was given fewer labels.
  newtComponent a = nullptr, b = nullptr, c = nullptr;
  newtGrid row;
  if (kind == "install") {
    row = installButtons(w, &a, &b);
  } else if (kind == "cancelonly") {
    // Only b is filled and listed, so its index is 0 here, while the two-button rows report b as
    // 1.
    row = installButtons(w, nullptr, &b);
    return show_row(row, {b});
  } else if (kind == "install2") {
    row = installButtons2(w, &a, &b);
  } else if (kind == "withtxt") {
    row = installButtonsWithTxt(w, &a, &b, call.str(2), call.str(3));
  } else if (kind == "three") {
    row = installButtons3(w, &a, call.str(2), &b, call.str(3));
  } else if (kind == "license") {
    row = licenseButtons(w, &a, &b);
  } else if (kind == "cep") {
    // The count includes ROW and WIDTH: "compact 0 A B C" has 5 arguments and makes three buttons,
    // "compact 0 A B" has 4 and makes two. A null pointer must end the variable argument list, so
    // the word NULL given as a label ends the row early.
    row = cepButtons(w, &a, &b);
  } else if (kind == "compact") {
    // compact WIDTH(ignored) L1 L2 [L3]
    if (call.count() >= 5)
      row = newtCompactButtonBar(call.str(2), &a, call.str(3), &b, call.str(4), &c, nullptr);
    else if (call.count() == 4)
      row = newtCompactButtonBar(call.str(2), &a, call.str(3), &b, nullptr);
    else
      row = newtCompactButtonBar(call.str(2), &a, nullptr);
    return show_row(row, {a, b, c});
  } else {
    // No row has been built on this path, so it must leave before show_row; -100 cannot be
    // mistaken for a button index or for the -1 of a hot key.
    return -100;
  }
  return show_row(row, {a, b});
}

KIT_ROUTINE(baseDialog, "TITLE TEXT TEXT2 EXTRA-LABEL BUTTON1 BUTTON2 FOCUSSECOND") {
  // The extra component stays null when its label is NULL or missing, so the dialog can also be
  // driven without one.
  newtComponent extra = call.str(3) != nullptr ? newtLabel(-1, -1, call.str(3)) : nullptr;
  return baseDialog(call.str(0), call.str(1), call.str(2), extra, call.str(4), call.str(5),
                    call.num(6));
}

KIT_ROUTINE(Cancel, "") { return Cancel(); }

// The body has no return statement, so it relies on Error not coming back; main then never gets to
// write the result file.
KIT_ROUTINE(Error, "CODE MESSAGE | CODE --repeat CHUNK COUNT  (CHUNK COUNT times, then END)") {
  // Testing the count first guarantees that args[1] exists. "Error 3 --repeat ab 2" builds
  // "ababEND", and the END shows whether the tail of a long message survived.
  if (call.count() >= 4 && call.args[1] == "--repeat") {
    std::string message;
    for (int i = 0; i < call.num(3); ++i) message += call.args[2];
    message += "END";
    // The message goes in as data for "%s", so percent signs in it are not read as conversions.
    Error(call.num(0), "%s", message.c_str());
  }
  Error(call.num(0), "%s", call.str(1));
}

KIT_ROUTINE(insExit, "CODE") { insExit(call.num(0)); }

KIT_ROUTINE(show_message, "TEXT BUTTON") { return show_message(call.str(0), call.str(1)); }

KIT_ROUTINE(show_message2, "TEXT BUTTON TITLE") {
  return show_message2(call.str(0), call.str(1), call.str(2));
}

KIT_ROUTINE(show_strmessage, "TEXT BUTTON") { return show_strmessage(call.str(0), call.str(1)); }

KIT_ROUTINE(scrChoise, "TITLE TEXT CONFIRM ECHO") {
  return scrChoise(call.str(0), call.str(1), call.num(2), call.num(3));
}

KIT_ROUTINE(scrChoiseRetry, "TITLE TEXT CONFIRM") {
  return scrChoiseRetry(call.str(0), call.str(1), call.num(2));
}

KIT_ROUTINE(scrChoiseNextSkipCancel, "TITLE TEXT N") {
  return scrChoiseNextSkipCancel(call.str(0), call.str(1), call.num(2));
}

KIT_ROUTINE(scrFinished, "TITLE TEXT OFFERREBOOT REBOOTFOCUSED") {
  return scrFinished(call.str(0), call.str(1), call.num(2), call.num(3));
}

KIT_ROUTINE(scrFinishedWithCheckBox, "TITLE TEXT LABEL TICKED OFFERREBOOT REBOOTFOCUSED") {
  // The dialog gets the address of this copy: TICKED sets the starting state, and the value after
  // the call is reported.
  int ticked = call.num(3);
  int r = scrFinishedWithCheckBox(call.str(0), call.str(1), call.str(2), &ticked, call.num(4),
                                  call.num(5));
  call.out("ticked", ticked);
  return r;
}

KIT_ROUTINE(console_levels, "  (reports the levels read at start)") {
  for (int i = 0; i < 4; ++i) call.out("level" + std::to_string(i), console_levels[i]);
  return 0;
}
