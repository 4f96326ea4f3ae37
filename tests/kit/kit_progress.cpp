// Kit driver entries for the percent-reporting runner, the step progress
// window, the progress rows with the simple progress window and the
// package-transaction progress window.

#include <newt.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <string>

#include "../engine/script.h"
#include "dialog.h"
#include "kit.h"
#include "process.h"
#include "progress.h"

namespace {

std::string hex(const char *bytes, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    // The cast keeps a byte such as 0xe9 from turning negative where char is signed, which would
    // put the index before the table; as 233 it gives 14 and 9, so "e9".
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

void wait_key() {
  // Without a running newt screen this returns at once, so the same arguments also work when
  // nothing is drawn.
  if (innewt != 0) newtWaitForKey();
}

}  // namespace

KIT_ROUTINE(prep, "OPS...  (start RANGE TITLE | update VALUE | stop | key | sleep MS | "
                  "under TITLE: a plain window below)") {
  // Each operation moves i over its own operands and the loop's ++i then lands on the next word:
  // in "start 200 Copy update 50", start at 0 reads 1 and 2, update is found at 3 and reads 4.
  for (size_t i = 0; i < call.count(); ++i) {
    std::string op = call.args[i];
    if (op == "start") {
      prepStart(call.num64(i + 1), call.str(i + 2));
      i += 2;
    } else if (op == "update") {
      prepUpdate(static_cast<uint64_t>(call.num64(++i)));
    } else if (op == "stop") {
      prepStop();
    } else if (op == "key") {
      wait_key();
    } else if (op == "sleep") {
      usleep(static_cast<useconds_t>(call.num(++i)) * 1000);
    } else if (op == "under") {
      if (innewt != 0) {
        newtCenteredWindow(70, 15, call.str(++i));
        newtRefresh();
      }
    } else {
      // An unknown word ends the run here; the operations before it have already taken effect.
      return -100;
    }
  }
  return 0;
}

KIT_ROUTINE(exec_with_progress, "CMD STEPS STEP ACTION DISPLAY OUTLEN(-1: no buffer) [KEY]  "
                                "(outs: percent text copy, the buffer in hex)") {
  ProgressData rec{};
  // Starts outside 0 to 100, so an out of -1 shows that the call left the field alone.
  rec.percent = -1;
  rec.steps = call.num(1);
  rec.step = call.num(2);
  rec.action = call.num(3);
  rec.display = call.num(4) != 0 ? &rec : nullptr;
  long long outLen = call.num64(5, -1);
  // The X filling (hex 58) makes untouched bytes visible in the copy: if the call writes "ab" and
  // a terminator into 4 bytes, the out reads 61620058.
  std::vector<char> buf(outLen > 0 ? static_cast<size_t>(outLen) : 0, 'X');
  // The header on the terminal first, so that a test sees the screen even
  // when the call draws nothing.
  if (innewt != 0) newtRefresh();
  int r = exec_with_progress(call.str(0), &rec, outLen >= 0 ? buf.data() : nullptr,
                             outLen >= 0 ? buf.size() : 0);
  call.out("percent", rec.percent);
  call.out("text", rec.text);
  if (outLen >= 0) call.out("copy", hex(buf.data(), buf.size()));
  if (call.num(6) != 0) wait_key();
  return r;
}

namespace {

// A step whose command cannot be started (no descriptors left for the
// pipe) or cannot be waited for (children reaped behind the runner's back).
int failing_step(const std::string &how, const char *cmd, ProgressData *rec) {
  if (how == "nostart") {
    // dup returns the lowest free descriptor number, and closing it frees that number again. A
    // soft limit of lowest + 1 then leaves just this one number: with 0 to 4 open, lowest is 5,
    // the limit 6, and a pipe, which needs two, fails.
    int lowest = dup(0);
    close(lowest);
    struct rlimit saved {};
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit tight = saved;
    // Only the soft limit drops; the hard limit stays, so the saved value can be put back without
    // privileges.
    tight.rlim_cur = static_cast<rlim_t>(lowest + 1);
    setrlimit(RLIMIT_NOFILE, &tight);
    int r = exec_with_progress(cmd, rec, nullptr, 0);
    setrlimit(RLIMIT_NOFILE, &saved);
    return r;
  }
  struct sigaction ignore {}, old {};
  // With SIGCHLD ignored the kernel discards children as they exit, so waiting for one by its pid
  // fails with ECHILD. The old action must come back afterwards, or later steps in the same run
  // would fail too.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &old);
  int r = exec_with_progress(cmd, rec, nullptr, 0);
  sigaction(SIGCHLD, &old, nullptr);
  return r;
}

}  // namespace

KIT_ROUTINE(exec_steps, "STEPS ACTION KEY CMD...  (command i runs as step i; outs resultI "
                        "percentI; KEY 1: wait for a key at the end; a CMD of nostart:C or "
                        "noreap:C fails to start or to be waited for)") {
  ProgressData rec{};
  rec.steps = call.num(0);
  rec.action = call.num(1);
  rec.display = &rec;
  // Commands start at argument 3, which is step 0. All steps share one record, so what a step
  // leaves in it is there when the next begins.
  for (size_t i = 3; i < call.count(); ++i) {
    rec.step = static_cast<int>(i - 3);
    std::string cmd = call.str(i);
    size_t colon = cmd.find(':');
    std::string how = colon != std::string::npos ? cmd.substr(0, colon) : "";
    // Only the two known prefixes select a failure; another command with a colon, such as "echo
    // a:b", runs whole. For "nostart:true" the colon is at 7, so the command passed on is "true".
    int r = how == "nostart" || how == "noreap"
                ? failing_step(how, call.str(i) + colon + 1, &rec)
                : exec_with_progress(call.str(i), &rec, nullptr, 0);
    call.out("result" + std::to_string(rec.step), r);
    call.out("percent" + std::to_string(rec.step), rec.percent);
  }
  if (call.num(2) != 0) wait_key();
  return 0;
}

KIT_ROUTINE(winProgressRow, "CAPTION WIDTH [PERCENT]  (shown alone in a window until a key)") {
  // The address of call is neither null nor a component, so an out-parameter set to null still
  // counts as set, unlike one never written.
  newtComponent sentinel = reinterpret_cast<newtComponent>(&call);
  newtComponent scale = sentinel, percent = sentinel;
  newtGrid row = winProgressRow(call.str(0), call.num(1), &scale, &percent);
  call.out("row", row != nullptr ? "grid" : "null");
  call.out("outs", scale == sentinel && percent == sentinel ? "untouched" : "set");
  // The outs may still hold the sentinel here, so they must not reach newt.
  if (row == nullptr) return 0;
  if (call.count() > 2) {
    // As the transaction window sets a row: the label's text, then the bar.
    newtLabelSetText(percent, strfmt("%3d%%", call.num(2)).c_str());
    newtScaleSet(scale, static_cast<uint64_t>(call.num(2)));
  }
  // Declared before the form, so the form's owner is destroyed first and the window's last.
  WindowOwner window;
  FormOwner form(newtForm(nullptr, nullptr, 0));
  window.wrap(row, "Row", form.get());
  newtDrawForm(form.get());
  newtRefresh();
  wait_key();
  return 0;
}

KIT_ROUTINE(winSimpleProgress, "TITLE  (over a window titled Beneath; waits for a key before "
                               "and after ending the record; outs: the fields that are set)") {
  if (innewt != 0) newtCenteredWindow(40, 5, "Beneath");
  ProgressWindow *p = winSimpleProgress(call.str(0));
  if (p == nullptr) return 0;
  std::string set;
  auto note = [&set](const char *name, bool isSet) {
    // A comma goes before every name but the first, as in "form,pkgSize".
    if (isSet) set += std::string(set.empty() ? "" : ",") + name;
  };
  note("callback", p->callback != nullptr);
  note("form", p->form != nullptr);
  note("nameLabel", p->nameLabel != nullptr);
  note("sizeLabel", p->sizeLabel != nullptr);
  note("summaryBox", p->summaryBox != nullptr);
  note("pkgScale", p->pkgScale != nullptr);
  note("pkgPercent", p->pkgPercent != nullptr);
  note("totalScale", p->totalScale != nullptr);
  note("totalPercent", p->totalPercent != nullptr);
  note("pkgSize", p->pkgSize != 0);
  note("doneSize", p->doneSize != 0);
  note("labelWidth", p->labelWidth != 0);
  call.out("set", set);
  wait_key();
  // The fields are read before this call, and p is not used after it.
  winProgressStop(p);
  newtDrawRootText(0, 1, "record ended");
  newtRefresh();
  wait_key();
  return 1;
}

KIT_ROUTINE(winProgress, "TITLE SCRIPT [PAUSE-MS]  (the script as for cvnengine; outs: "
                         "labelWidth pkgSize doneSize at its end)") {
  // Opened before the window, so a missing script returns -100 with nothing drawn.
  FILE *script = fopen(call.str(1), "r");
  if (script == nullptr) return -100;
  ProgressWindow *p = winProgress(call.str(0));
  std::string error;
  // The script is played even when p is null; the record out then says "null" and the field outs
  // are left out.
  int bad = engine::play(script, p, call.num(2), &error);
  fclose(script);
  call.out("record", p != nullptr ? "set" : "null");
  if (p != nullptr) {
    call.out("labelWidth", p->labelWidth);
    call.out("pkgSize", static_cast<long long>(p->pkgSize));
    call.out("doneSize", static_cast<long long>(p->doneSize));
  }
  call.out("transTotalSize", static_cast<long long>(transTotalSize()));
  winProgressStop(p);
  if (bad != 0) call.out("error", error);
  return bad;
}
