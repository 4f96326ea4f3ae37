// Process execution, logging and file utilities: the installer log, the
// command runners (plain, capturing, with a progress thread), the shell and
// file routines with the mount-point walk, and the file kind tests.
#ifndef CVN_PROCESS_H
#define CVN_PROCESS_H

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>

#include <sys/types.h>

#include "common.h"

// ---- The installer log --------------------------------------------------
// Path of the log file; nothing is logged while it is null.
extern const char *log_path;
// Appends one record: the local time, ": ", then the message as formatted.
void write_log(const char *fmt, ...) CVN_PRINTF(1, 2);
// The record of a piece of a command's output, at most kLogOutputMax bytes
// of it: every byte, by its length, with those that would drive a terminal
// showing the log written as "\xHH" (log.cpp says which).
constexpr size_t kLogOutputMax = 4095;
void log_output(const char *data, size_t len);
// Records written together: between the two calls, log_output gathers its
// records (each stamped as it is made) and log_batch_end writes them in the
// order they came with one open, check, write and close, each counted as a
// record of its own. Any other record writes what is gathered first.
void log_batch_begin(void);
void log_batch_end(void);
// For signal handlers: the first takes note of the local time's offset from
// UTC (call it before the handlers are set); the second appends one record
// whose message is ready made (at most a few hundred bytes), with
// async-signal-safe calls only.
void log_prepare_signal_safe(void);
void write_log_signal_safe(const char *message);
// The signals whose default ends the process (INT, TERM, HUP, QUIT, USR1,
// USR2, ALRM, PIPE, XFSZ, XCPU, VTALRM, PROF): the kit ends the run on each
// with 128 + N, its handler writing the gathered records first. A thread
// other than the main one keeps them and SIGTSTP blocked, so that no such
// handler runs beside the main thread's logging.
void signals_exit_set(sigset_t *set);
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

// ---- A command's output as log records -------------------------------------
// One stream of a command's output gathered into records (records.cpp): a
// record is written when what is gathered ends a line and the stream holds
// nothing more at once (idle), when kLogOutputMax bytes are gathered, or
// kRecordWaitMs after the record's first byte (tick); it is cut after the
// last line end it holds, and the rest begins the next one. flush writes
// what is gathered at the command's end. Times are milliseconds of
// CLOCK_MONOTONIC_COARSE.
constexpr long kRecordWaitMs = 100;
class OutputRecords {
 public:
  void add(const char *data, size_t len, long now);
  void idle(long now);
  void tick(long now);
  // Milliseconds until tick has a record to write; -1 while nothing is
  // gathered.
  long due_in(long now) const;
  void flush();

 private:
  void cut(size_t upto, long now);
  char held_[kLogOutputMax];
  size_t len_ = 0;
  long first_ = 0;  // when the first byte held came
};

// ---- A runner's command ----------------------------------------------------
// The shell command line "sh -c CMD" with standard input from /dev/null, in
// a session of its own (no controlling terminal) whose process group is the
// command's, its standard output on a non-blocking pipe.
// While the full screen is open, Ctrl-C on the terminal asks the cancel
// question (leave.h) during child_read and child_wait: Yes ends the whole
// group (SIGTERM, SIGKILL after a few seconds), logs it and ends the run with
// status 0.
// A command whose group a cancel must let finish (the download: the package
// manager's transaction) has cancel_wait set: Yes then sends SIGTERM and
// waits for the group, up to wait_ms, still logging its output, with what
// `waiting` draws meanwhile; the question adds the note.
// While the screen is open the command's standard error has a pipe of its
// own too, read beside the output and logged as records of its own (it
// must neither draw on the screen nor break into the log's records); else
// it is the installer's. Standard output is logged when `records` is set.
struct CancelWait {
  int wait_ms;                  // how long the group is waited for after SIGTERM
  const char *note;             // the cancel question's added line
  const char *waiting_message;  // what the progress window says meanwhile
};
struct ChildCommand {
  const char *cmd = nullptr;
  const CancelWait *cancel_wait = nullptr;  // null: SIGKILL after a few seconds
  pid_t pid = -1;
  int out = -1;             // the pipe's read end
  int err = -1;             // standard error's, or -1
  bool ended = false;       // the command itself has ended (not yet reaped)
  size_t left = 0;          // then: the bytes that were still in the pipe
  size_t err_left = 0;      // and in standard error's
  OutputRecords *records = nullptr;  // the output's records, or null: not logged
  OutputRecords err_records;
  bool keys = false;        // the terminal is watched for Ctrl-C
  bool trickles = false;    // the last read was small: the command writes little at a time
  long last_check_ms = 0;   // when the command's end was last looked for
  // Called before the cancel question and again after No: what draws
  // beside the main thread stops and starts again. May be null.
  void (*pause)(void *) = nullptr;
  void (*resume)(void *) = nullptr;
  // Called once the group has been sent SIGTERM and is waited for (with
  // cancel_wait), with its waiting_message; may be null. pause is called
  // after the wait.
  void (*waiting)(void *, const char *message) = nullptr;
  void *context = nullptr;
};
// The process group of the command that runs now, 0 when none does. A
// signal handler may read it: a signal that the terminal sends to its
// foreground group (Ctrl-C in text mode, a hangup) is passed on to it, as
// the command would have had it in the installer's own group.
extern volatile sig_atomic_t child_group_running;
// 1 while that command is one whose group a cancel lets finish (cancel_wait).
extern volatile sig_atomic_t child_group_lets_finish;
// False (errno set) when the pipe or the process cannot be made.
bool child_start(ChildCommand *c, const char *cmd);
// What the output holds, up to size bytes, as soon as anything is there:
// the byte count, 0 at the end of the output (its end of file, or the
// command ended and what the pipe held then is read), -1 on a read error.
// Standard error's pipe is read meanwhile; its records and the output's
// are written as they fall due, and the output's at its end.
ssize_t child_read(ChildCommand *c, char *buf, size_t size);
void child_close(ChildCommand *c);
// Closes the output and waits for the command, still reading standard
// error until the command has ended: its wait status, or -1.
int child_wait(ChildCommand *c);
// What child_wait gave, as the runners return it: the command's exit code;
// or -1 for a failed wait ("error in pclose(CMD)" logged) or a command that a
// signal ended ("command CMD got signal N" logged). An exit is for the
// runner's own record.
int child_exit_code(const char *cmd, int status);

// ---- The command runner --------------------------------------------------
// Shared between the runner and its progress thread for one command.
struct ProgressArg {
  std::atomic<int> running;  // 1 while the command's output is being read
  char message[4096];        // what the thread shows; written before it starts
};

int execCmd(const char *cmd);
int execCmd2(const char *cmd, char **out);
int execCmd3(const char *cmd, char **out, void *(*progress)(void *), const char *message);
// execCmd3 for a command whose group a cancel lets finish (see CancelWait):
// the progress window shows cancel->waiting_message while it is waited for.
int execCmd4(const char *cmd, char **out, void *(*progress)(void *), const char *message,
             const CancelWait *cancel);
// Runs cmd as execCmd does, its records naming the command by name (a
// command line that holds a secret need not be logged), and gives the
// status as system() does: -1 when no shell could be started (or it could
// not be waited for), else the shell's raw wait status.
int run_for_status(const char *cmd, const char *name);

// ---- Shell and file utilities ---------------------------------------------
char *find_dir_up(const char *path, const char *name);
char *find_file_up(const char *path, const char *name);
char *get_filename(const char *path, const char *name);
// The mount point of the file system that holds path (found by dropping the
// path's last components until the device changes); the caller frees it.
char *get_cd_mpoint(const char *path);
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
