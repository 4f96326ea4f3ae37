// Progress displays: windows that are drawn but never run. The status window,
// the step progress window, the labelled progress rows with the simple
// progress window, and the package-transaction progress window with its
// event handler; and the percent-reporting runner that drives the step
// progress window.
#ifndef CVN_PROGRESS_H
#define CVN_PROGRESS_H

#include <newt.h>

#include <cstdint>
#include <cstdio>

#include "common.h"

// ---- Status window ------------------------------------------------------------
void winStatus(int width, int height, const char *title, const char *format, ...)
    CVN_PRINTF(4, 5);
void winStatusStop(void);

// ---- Step progress window -------------------------------------------------------
void prepStart(int64_t range, const char *title);
void prepUpdate(uint64_t value);
void prepStop(void);

// ---- Simple progress window -------------------------------------------------------
struct ProgressWindow;
typedef void (*ProgressCallback)(int event, ProgressWindow *progress, uint64_t amount,
                                 uint64_t total, int size, const char *name,
                                 const char *sizeText, const char *summary);

struct ProgressWindow {
  ProgressCallback callback;
  newtComponent form;
  newtComponent nameLabel;
  newtComponent sizeLabel;
  newtComponent summaryBox;
  newtComponent pkgScale;
  newtComponent pkgPercent;
  newtComponent totalScale;
  newtComponent totalPercent;
  int64_t pkgSize;
  uint64_t doneSize;
  int labelWidth;
};

ProgressWindow *winSimpleProgress(const char *title);
// One labelled bar for the progress windows: the caption at the bar's left
// end, the percentage ending at its right end. The kit's own building block,
// declared here so that it can be shown alone.
newtGrid winProgressRow(const char *caption, int width, newtComponent *scaleOut,
                        newtComponent *percentOut);

// ---- Package transaction progress ---------------------------------------------------
ProgressWindow *winProgress(const char *title);
void showProgress(int event, ProgressWindow *progress, uint64_t amount, uint64_t total, int size,
                  const char *name, const char *sizeText, const char *summary);
void winProgressUpdate(ProgressWindow *progress, int size, const char *name, const char *sizeText,
                       const char *summary);
void winProgressUpdatePkg(ProgressWindow *progress, uint64_t amount, uint64_t total);
void winProgressStop(ProgressWindow *progress);
// The transaction's total size, the divisor of the overall percentage; the
// engine sets it before the first package event. 1 while it is unset.
uint64_t transTotalSize(void);
void winProgressSetTotalSize(uint64_t total);

// ---- The percent-reporting runner -----------------------------------------
struct ProgressData {
  char text[4096];  // the latest progress line's text
  int percent;      // its overall percentage
  int steps;        // commands sharing one progress window (at least 1)
  int step;         // the current one, 0 .. steps-1
  int action;       // action code; its name titles the window
  void *display;    // null: no window at all
};

int exec_with_progress(const char *cmd, ProgressData *rec, char *outBuf, size_t outLen);
// Its reading of a command's output, from any stream to its end: the output
// copy into outBuf (outLen bytes; none when outBuf is null) and the progress
// lines into rec (may be null).
void read_progress_output(FILE *stream, ProgressData *rec, char *outBuf, size_t outLen);
void show_progress_data(int kind, ProgressData *rec);

#endif
