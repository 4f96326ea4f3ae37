// Progress records and the package-transaction progress window. A
// transaction engine calls the record's event handler as it goes: the
// preparing phase moves the step progress window, each package start shows
// the package's name, size and summary, and progress inside a package moves
// the package bar and the overall bar, which weighs every package by its
// size against the transaction's total. The windows are drawn, never run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "dialog.h"
#include "progress.h"

namespace {

// The transaction's total size as the engine announced it; 0 while unset.
uint64_t total_size = 0;

// "%3lu%%": four columns, the number right-aligned.
void set_percent(newtComponent label, newtComponent scale, uint64_t percent) {
  char text[5];
  snprintf(text, sizeof text, "%3lu%%", static_cast<unsigned long>(percent));
  newtLabelSetText(label, text);
  newtScaleSet(scale, percent);
}

uint64_t capped(uint64_t percent) { return std::min<uint64_t>(percent, 100); }

const char *or_empty(const char *text) { return text != nullptr ? text : ""; }

// newt redraws a label only as wide as its new text, so a shorter text would
// leave the end of the longer one on the screen: blank the old text first.
void replace_label(newtComponent label, const char *text) {
  int width = 0, height = 0;
  newtComponentGetSize(label, &width, &height);
  if (width > 0) newtLabelSetText(label, std::string(static_cast<size_t>(width), ' ').c_str());
  newtLabelSetText(label, text);
}

ProgressWindow *new_record(const char *failure) {
  ProgressWindow *record = new (std::nothrow) ProgressWindow();  // all fields zero
  if (record == nullptr) Error(1, "%s", failure);
  return record;
}

}  // namespace

// One labelled bar: the caption at the bar's left end and the percentage
// ending at its right end on the line above the bar.
newtGrid winProgressRow(const char *caption, int width, newtComponent *scaleOut,
                        newtComponent *percentOut) {
  if (innewt == 0) {
    puts(caption);
    return nullptr;
  }
  newtGrid row = newtCreateGrid(1, 2);
  newtGrid line = newtCreateGrid(2, 1);

  // A caption too long for the line is cut, so that the percentage still
  // ends where the bar ends.
  int len = static_cast<int>(strlen(caption));
  int room = std::max(width - 4, 0);
  int boxWidth = std::min(len, room);
  newtComponent box = newtTextbox(-1, -1, boxWidth, 1, 0);
  newtTextboxSetText(box, caption);
  newtGridSetField(line, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, room - boxWidth, 0,
                   NEWT_ANCHOR_LEFT, 0);

  newtComponent percent = newtLabel(-1, -1, _("  0%"));
  newtGridSetField(line, 1, 0, NEWT_GRID_COMPONENT, percent, 0, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
  newtGridSetField(row, 0, 0, NEWT_GRID_SUBGRID, line, 0, 0, 0, 0, 0, 0);

  newtComponent scale = newtScale(-1, -1, width, 100);
  newtGridSetField(row, 0, 1, NEWT_GRID_COMPONENT, scale, 0, 0, 0, 0, 0, 0);

  *scaleOut = scale;
  *percentOut = percent;
  return row;
}


ProgressWindow *winSimpleProgress(const char *title) {
  if (innewt == 0) {
    if (title != nullptr) puts(title);
    return nullptr;
  }
  ProgressWindow *record = new_record(_("Memory allocation failed"));
  record->form = newtForm(nullptr, nullptr, 0);
  newtDrawForm(record->form);
  newtRefresh();
  return record;
}

ProgressWindow *winProgress(const char *title) {
  const char *captions[3] = {_("Name:"), _("Size:"), _("Summary:")};
  if (innewt == 0) {
    puts(title);
    return nullptr;
  }
  ProgressWindow *record = new_record(_("Screwed up"));
  record->callback = showProgress;
  for (const char *caption : captions)
    record->labelWidth = std::max(record->labelWidth, static_cast<int>(strlen(caption)));

  newtGrid main = newtCreateGrid(1, 4);
  newtGrid info = newtCreateGrid(2, 3);
  newtComponent *values[3] = {&record->nameLabel, &record->sizeLabel, &record->summaryBox};
  for (int i = 0; i < 3; ++i) {
    newtGridSetField(info, 0, i, NEWT_GRID_COMPONENT, newtLabel(-1, -1, captions[i]), 0, 0, 1, 0,
                     NEWT_ANCHOR_LEFT, 0);
    *values[i] = i < 2 ? newtLabel(-1, -1, "")
                       : newtTextbox(-1, -1, 59 - record->labelWidth, 2, NEWT_FLAG_WRAP);
    newtGridSetField(info, 1, i, NEWT_GRID_COMPONENT, *values[i], 0, 0, 0, 0, NEWT_ANCHOR_LEFT,
                     NEWT_GRID_FLAG_GROWY);
  }
  newtGridSetField(main, 0, 0, NEWT_GRID_SUBGRID, info, 0, 0, 0, 0, 0, 0);
  newtGridSetField(main, 0, 1, NEWT_GRID_SUBGRID,
                   winProgressRow(_("Package progress"), 60, &record->pkgScale,
                                  &record->pkgPercent),
                   0, 1, 0, 0, 0, 0);
  newtGridSetField(main, 0, 2, NEWT_GRID_SUBGRID,
                   winProgressRow(_("Overall progress"), 60, &record->totalScale,
                                  &record->totalPercent),
                   0, 1, 0, 0, 0, 0);

  // The window outlives this call: winProgressStop removes it.
  record->form = newtForm(nullptr, nullptr, 0);
  kit_place(main, record->form, title);
  newtDrawForm(record->form);
  newtRefresh();
  return record;
}

void showProgress(int event, ProgressWindow *progress, uint64_t amount, uint64_t total, int size,
                  const char *name, const char *sizeText, const char *summary) {
  switch (static_cast<unsigned>(event)) {
    case PROGRESS_START: prepStart(static_cast<int64_t>(total), _("Preparing to install")); break;
    case PROGRESS_STOP: prepStop(); break;
    case PROGRESS_UPDATE: prepUpdate(amount); break;
    case PROGRESS_PKG_START: winProgressUpdate(progress, size, name, sizeText, summary); break;
    case PROGRESS_PKG_UPDATE: winProgressUpdatePkg(progress, amount, total); break;
    default: break;
  }
}

void winProgressUpdate(ProgressWindow *progress, int size, const char *name, const char *sizeText,
                       const char *summary) {
  if (innewt == 0) {
    puts(or_empty(name));
    return;
  }
  if (progress == nullptr) return;
  set_percent(progress->pkgPercent, progress->pkgScale, 0);

  progress->doneSize += static_cast<uint64_t>(progress->pkgSize);
  progress->pkgSize = static_cast<int64_t>(size);
  set_percent(progress->totalPercent, progress->totalScale,
              capped(progress->doneSize * 100 / transTotalSize()));

  replace_label(progress->nameLabel, or_empty(name));
  replace_label(progress->sizeLabel, or_empty(sizeText));

  // The summary is drawn once, over the summary cell, by a form of its own
  // that goes again at once; what it drew stays until something covers it.
  FormOwner form(newtForm(nullptr, nullptr, 0));
  newtComponent box =
      newtTextbox(progress->labelWidth + 2, 3, 58 - progress->labelWidth, 2, NEWT_FLAG_WRAP);
  newtTextboxSetText(box, or_empty(summary));
  newtFormAddComponent(form.get(), box);
  newtDrawForm(form.get());
  newtRefresh();
}

void winProgressUpdatePkg(ProgressWindow *progress, uint64_t amount, uint64_t total) {
  if (innewt == 0 || progress == nullptr) return;
  // An amount beyond the total counts as complete; with both 0 nothing is
  // done yet.
  uint64_t whole = std::max(amount, total);
  uint64_t pkgPercent = whole == 0 ? 0 : capped(amount * 100 / whole);
  set_percent(progress->pkgPercent, progress->pkgScale, pkgPercent);

  uint64_t weighed =
      progress->doneSize * 100 + static_cast<uint64_t>(progress->pkgSize) * pkgPercent;
  set_percent(progress->totalPercent, progress->totalScale, capped(weighed / transTotalSize()));
  newtRefresh();
}

void winProgressStop(ProgressWindow *progress) {
  // The next transaction announces its own total.
  total_size = 0;
  if (innewt == 0 || progress == nullptr) return;
  if (progress->form != nullptr) newtFormDestroy(progress->form);
  // A record of winSimpleProgress (no handler) never opened a window, so
  // there is none of its own to remove.
  if (progress->callback != nullptr) newtPopWindow();
  delete progress;
}

uint64_t transTotalSize(void) { return total_size != 0 ? total_size : 1; }

void winProgressSetTotalSize(uint64_t total) { total_size = total; }
