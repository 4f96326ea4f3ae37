// A stand-in for the package-transaction engine, for tests and the demo:
//   cvnengine [--text] [--pause MS] TITLE SCRIPT
// It starts up as the installer does, opens the full screen (not with
// --text), opens the transaction progress window under TITLE, plays the
// event script (see script.h; "-" reads standard input) through the
// window's handler, waiting MS milliseconds after every event, and closes
// the window and the screen again. Exit status 0, 64 for a wrong command
// line, 65 for a script line it cannot read, 66 when the script is missing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog.h"
#include "flow.h"
#include "progress.h"
#include "script.h"

int main(int argc, char **argv) {
  bool text = false;
  int pause_ms = 0;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--text") == 0)
      text = true;
    else if (strcmp(argv[i], "--pause") == 0 && i + 1 < argc)
      pause_ms = atoi(argv[++i]);
    else
      break;
  }
  if (argc - i != 2) {
    fprintf(stderr, "usage: cvnengine [--text] [--pause MS] TITLE SCRIPT\n");
    return 64;
  }
  const char *title = argv[i];
  // Opened before the start-up moves to the package root.
  FILE *script = strcmp(argv[i + 1], "-") == 0 ? stdin : fopen(argv[i + 1], "r");
  if (script == nullptr) {
    fprintf(stderr, "cvnengine: cannot open %s\n", argv[i + 1]);
    return 66;
  }

  startup_prepare(argv[0]);
  if (!text) {
    screen_open();
    show_header();
  }
  ProgressWindow *window = winProgress(title);
  std::string error;
  int bad = engine::play(script, window, pause_ms, &error);
  winProgressStop(window);
  if (!text && innewt != 0) screen_close();
  if (script != stdin) fclose(script);
  fflush(stdout);
  if (bad != 0) {
    fprintf(stderr, "cvnengine: script line %d: %s\n", bad, error.c_str());
    return 65;
  }
  return 0;
}
