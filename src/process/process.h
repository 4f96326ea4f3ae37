// Process execution, logging and file utilities: the installer log, the
// command runners (plain, capturing, with a progress thread), the
// percent-reporting runner, the shell and file routines and the file kind
// tests.
#ifndef CVN_PROCESS_H
#define CVN_PROCESS_H

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "common.h"

// ---- The installer log --------------------------------------------------
// Path of the log file; nothing is logged while it is null.
extern const char *log_path;
// Appends one record: the local time, ": ", then the message as formatted.
void write_log(const char *fmt, ...) CVN_PRINTF(1, 2);
// For signal handlers: the first takes note of the local time's offset from
// UTC (call it before the handlers are set); the second appends one record
// whose message is ready made (at most a few hundred bytes), with
// async-signal-safe calls only.
void log_prepare_signal_safe(void);
void write_log_signal_safe(const char *message);
// The log opened for appending with the checks of every record (no link,
// a regular file of the installer's own user), for a descriptor that is
// to write into it; -1 when it cannot be used, counted as a failed record.
int log_open_fd(void);
// What became of the records so far: how many did not reach the file
// whole, how many did, and why the last failure happened (translated,
// static storage; null while nothing failed).
int log_failed_count(void);
int log_written_count(void);
const char *log_failure_reason(void);

// ---- The command runner --------------------------------------------------
// Shared between the runner and its progress thread for one command.
struct ProgressArg {
  std::atomic<int> running;  // 1 while the command's output is being read
  char message[4096];        // what the thread shows; written before it starts
};

int execCmd(const char *cmd);
int execCmd2(const char *cmd, char **out);
int execCmd3(const char *cmd, char **out, void *(*progress)(void *), const char *message);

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

// ---- Shell and file utilities ---------------------------------------------
char *find_dir_up(const char *path, const char *name);
char *find_file_up(const char *path, const char *name);
char *get_filename(const char *path, const char *name);
FILE *openTemp(void);
char *readTrimmedLines(FILE *stream);
int swapfd(int a, int b);
int untar(const char *archive, const char *directory);
int copy_file(const char *source, const char *target);
int makedir(const char *path);
int removedir(const char *path);
int remove_directory(const char *path);
int copy_files_array(const char **list, const char *target);

// ---- File kind tests (0 = yes, 1 = no) -------------------------------------
int check_file(const char *path);
int check_file_symlink(const char *path);
int check_directory(const char *path);

#endif
