// A runner's command: the shell command line started as "sh -c CMD" with
// standard input from /dev/null (a script that reads it must not take the
// user's keys from the raw terminal, nor wait for them), in a session and
// process group of its own, without the installer's controlling terminal
// (so that a cancel reaches everything it started) and with its
// standard output on a pipe that only the runner holds. While the full
// screen is open its standard error has a pipe of its own as well, whose
// text goes to the log in records of its own, as it comes.
//
// The output is read as it comes: each read returns what the pipe holds, up
// to the caller's size, as soon as anything is there. The output ends at the
// pipe's end of file, or once the command itself has ended and what was in
// the pipe at that moment has been read: a daemon that the command started
// and that keeps the pipe open must not keep the runner waiting.
//
// While the full screen is open the terminal is watched as well: Ctrl-C
// (key 3; the screen's terminal sends no signal for it) asks the kit's
// cancel question. Yes ends the command's whole group, SIGTERM first and
// SIGKILL after a grace period, logs it and ends the run with the cancel
// code; No goes on. A command whose group must be let finish (the
// download, while the package manager may be inside its transaction) gets
// SIGTERM alone and is waited for, its output still read and logged, for as
// long as its CancelWait says, before SIGKILL. Every other key is dropped: while a command runs, no key
// has a meaning.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "leave.h"
#include "paths.h"
#include "process.h"

extern char **environ;

volatile sig_atomic_t child_group_running = 0;
volatile sig_atomic_t child_group_lets_finish = 0;

namespace {

// How often the command's own end is looked for while its output stays open
// or keeps coming from something else.
constexpr int kExitCheckMs = 100;
// What a group that was sent SIGTERM gets before SIGKILL.
constexpr int kTermGraceMs = 3000;
// A command that writes a little at a time (a line, a byte) would have the
// runner woken, and a read and a record made, for every write: the writer
// then waits for the runner as much as for its own work. After a read of
// less than kTrickleBytes, the runner lets the output gather for
// kGatherUs once the pipe has something again, so that a read takes many
// writes at once; a writer that fills the pipe faster is read as it comes.
constexpr ssize_t kTrickleBytes = 1024;
constexpr int kPipeBytes = 1 << 20;
constexpr long kGatherUs = 200;

long now_ms(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Whether the command has ended, without reaping it: its zombie keeps the
// group's number from being reused until the runner waits for it. A child
// that cannot be waited for (reaped behind the runner's back) counts as
// ended.
bool has_ended(const ChildCommand *c) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  if (waitid(P_PID, static_cast<id_t>(c->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno != EINTR;
  return info.si_pid != 0;
}

size_t pipe_holds(int fd) {
  int left = 0;
  return fd >= 0 && ioctl(fd, FIONREAD, &left) == 0 && left > 0 ? static_cast<size_t>(left) : 0;
}

void note_end(ChildCommand *c) {
  c->ended = true;
  c->left = pipe_holds(c->out);
  c->err_left = pipe_holds(c->err);
}

void end_errors(ChildCommand *c) {
  c->err_records.flush();
  if (c->err >= 0) close(c->err);
  c->err = -1;
}

// Standard error's pipe read for what it holds now, into its records; at
// its end (or once the command has ended and what it held then is read)
// the rest is written and the pipe closed. A command that floods it does
// not keep the output from being read: a call reads 64 KiB at most.
void take_errors(ChildCommand *c, long now) {
  char buf[4096];
  for (int reads = 0; c->err >= 0 && reads < 16; ++reads) {
    size_t want = sizeof buf;
    if (c->ended) {
      if (c->err_left == 0) break;
      if (want > c->err_left) want = c->err_left;
    }
    ssize_t n = read(c->err, buf, want);
    if (n > 0) {
      if (c->ended) c->err_left -= static_cast<size_t>(n);
      c->err_records.add(buf, static_cast<size_t>(n), now);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && !c->ended) {
      c->err_records.idle(now);
      return;
    }
    end_errors(c);  // its end, or a read error
    return;
  }
  if (c->err >= 0 && c->ended && c->err_left == 0) end_errors(c);
}

// A descriptor above standard input, output and error, so that the child's
// redirections cannot overwrite it.
int above_stdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

// A pipe whose two ends lie above standard error and close on exec.
bool make_pipe(int *rd, int *wr) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  *rd = above_stdio(fds[0]);
  *wr = above_stdio(fds[1]);
  return *rd >= 0 && *wr >= 0;
}

// The child's wait status, blocking; -1 when it cannot be waited for.
int reap(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

void log_status(const char *cmd, int status) {
  int code = child_exit_code(cmd, status);
  if (code >= 0) write_log("execCmd: %s [%d]\n", cmd, code);
}

void tick_records(ChildCommand *c, long now);

// The output's pipe read for what it holds now, into its records, and
// standard error's; the output closed at its end.
void drain_output(ChildCommand *c, long now) {
  char buf[65536];
  if (c->err >= 0) take_errors(c, now);
  for (int reads = 0; c->out >= 0 && reads < 16; ++reads) {
    ssize_t n = read(c->out, buf, sizeof buf);
    if (n > 0) {
      if (c->records != nullptr) c->records->add(buf, static_cast<size_t>(n), now);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (c->records != nullptr) c->records->idle(now);
      return;
    }
    child_close(c);  // its end, or a read error
  }
}

// Yes to the cancel question: SIGTERM to the whole group, and the run ends
// once the group has ended. A group that is let finish (cancel_wait) keeps
// its output read and logged (so that no writer meets a full or a closed
// pipe, and the log has the end of what it did) and is waited for as long
// as cancel_wait says; any other has its pipes closed (writers left get
// EPIPE instead of blocking on a full pipe) and kTermGraceMs. Then SIGKILL.
[[noreturn]] void end_group_and_exit(ChildCommand *c) {
  const bool let_finish = c->cancel_wait != nullptr;
  const long wait_ms = let_finish ? c->cancel_wait->wait_ms : kTermGraceMs;
  // What came before the question is logged before the cancel.
  if (c->records != nullptr) c->records->flush();
  c->err_records.flush();
  write_log("Cancelled while %s runs: SIGTERM to its process group\n", c->cmd);
  // A stopped member would not see SIGTERM until continued.
  kill(-c->pid, SIGTERM);
  kill(-c->pid, SIGCONT);
  if (let_finish) {
    write_log("Waiting up to %ld s for the process group of %s to end: the package manager is let "
              "finish what it is doing\n",
              wait_ms / 1000, c->cmd);
    if (c->waiting != nullptr && c->cancel_wait->waiting_message != nullptr)
      c->waiting(c->context, c->cancel_wait->waiting_message);
  } else {
    child_close(c);
    end_errors(c);
  }
  const long start = now_ms(CLOCK_MONOTONIC);
  long next_note = start + 30000;
  int status = -1;
  bool reaped = false;
  for (;;) {
    long now = now_ms(CLOCK_MONOTONIC);
    if (!reaped) {
      pid_t r = waitpid(c->pid, &status, WNOHANG);
      if (r == c->pid || (r < 0 && errno != EINTR)) reaped = true;
    }
    // Once the command itself is reaped, the group lasts as long as one of
    // its members does.
    if (reaped && kill(-c->pid, 0) != 0 && errno == ESRCH) {
      if (let_finish)
        write_log("The process group of %s has ended, %ld s after the cancel\n", c->cmd,
                  (now - start) / 1000);
      break;
    }
    if (now - start >= wait_ms) {
      if (let_finish)
        write_log("The process group of %s still runs %ld s after the cancel: SIGKILL\n", c->cmd,
                  wait_ms / 1000);
      else
        write_log("The process group of %s still runs: SIGKILL\n", c->cmd);
      kill(-c->pid, SIGKILL);
      if (!reaped) status = reap(c->pid);
      // SIGKILL cannot be held off: the members are gone within moments
      // (their zombies reaped by init), and the run ends after them.
      for (int i = 0; i < 100 && kill(-c->pid, 0) == 0; ++i) usleep(10000);
      break;
    }
    if (!let_finish) {
      usleep(20000);
      continue;
    }
    if (now >= next_note) {
      write_log("Still waiting for the process group of %s to end (%ld s)\n", c->cmd,
                (now - start) / 1000);
      next_note += 30000;
    }
    // Keys typed meanwhile are dropped; the output is read as it comes.
    struct pollfd fds[3] = {{c->out, POLLIN, 0}, {c->keys ? STDIN_FILENO : -1, POLLIN, 0},
                            {c->err, POLLIN, 0}};
    int ready = poll(fds, 3, kExitCheckMs);
    if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char keys[64];
      if (read(STDIN_FILENO, keys, sizeof keys) <= 0 && errno != EINTR && errno != EAGAIN)
        c->keys = false;
    }
    now = now_ms(CLOCK_MONOTONIC_COARSE);
    drain_output(c, now);
    tick_records(c, now);
  }
  if (let_finish) {
    // What the pipes held at the end.
    drain_output(c, now_ms(CLOCK_MONOTONIC_COARSE));
    if (c->records != nullptr) c->records->flush();
    child_close(c);
    end_errors(c);
    if (c->pause != nullptr) c->pause(c->context);
  }
  log_status(c->cmd, status);
  leave_run(0);
}

// Reads what the terminal holds; asks the cancel question on Ctrl-C.
void take_keys(ChildCommand *c) {
  char keys[64];
  ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
  if (n <= 0) {
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) c->keys = false;  // the terminal is gone
    return;
  }
  if (memchr(keys, 3, static_cast<size_t>(n)) == nullptr) return;
  if (c->pause != nullptr) c->pause(c->context);
  if ((c->cancel_wait != nullptr ? confirm_cancel_noted(c->cancel_wait->note) : confirm_cancel()) != 0)
    end_group_and_exit(c);
  if (c->resume != nullptr) c->resume(c->context);
}

}  // namespace

bool child_start(ChildCommand *c, const char *cmd) {
  c->cmd = cmd;
  c->pid = -1;
  c->out = -1;
  c->err = -1;
  c->ended = false;
  c->left = 0;
  c->err_left = 0;
  c->trickles = false;
  c->keys = full_screen_up() != 0 && isatty(STDIN_FILENO) != 0;
  c->last_check_ms = now_ms(CLOCK_MONOTONIC_COARSE);

  int rd = -1, wr = -1, err_rd = -1, err_wr = -1;
  auto fail = [&]() {
    int saved = errno;
    for (int fd : {rd, wr, err_rd, err_wr})
      if (fd >= 0) close(fd);
    errno = saved;
    return false;
  };
  if (!make_pipe(&rd, &wr)) return fail();
  if (full_screen_up() != 0 && !make_pipe(&err_rd, &err_wr)) return fail();

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, cvnpath::kDevNull, O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, wr, STDOUT_FILENO);
  if (err_wr >= 0) posix_spawn_file_actions_adddup2(&actions, err_wr, STDERR_FILENO);
  posix_spawnattr_init(&attr);
  // A session of its own, without a controlling terminal: nothing the
  // command opens as /dev/tty reaches the screen or reads the keys, and no
  // terminal mode (tostop) can stop it. Its process group is its own as
  // well (the session's number), so that a cancel and the signals the
  // installer passes on still reach everything it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char arg0[] = "sh", arg1[] = "-c";
  char *argv[] = {arg0, arg1, const_cast<char *>(cmd), nullptr};
  pid_t pid = -1;
  int err = posix_spawn(&pid, cvnpath::kShell, &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(wr);
  wr = -1;
  if (err_wr >= 0) close(err_wr);
  err_wr = -1;
  if (err != 0) {
    errno = err;
    return fail();
  }
  // A command with much output fills a pipe of the default 64 KiB sixteen
  // times a megabyte, and each time waits for the runner to wake and read;
  // with room for a mebibyte (the kernel's default limit) both sides wait
  // far less. The kernel takes the pages only as the output fills them.
  // Where the limit is lower the pipe keeps its size.
  fcntl(rd, F_SETPIPE_SZ, kPipeBytes);
  fcntl(rd, F_SETFL, fcntl(rd, F_GETFL) | O_NONBLOCK);
  if (err_rd >= 0) fcntl(err_rd, F_SETFL, fcntl(err_rd, F_GETFL) | O_NONBLOCK);
  c->pid = pid;
  c->out = rd;
  c->err = err_rd;
  child_group_lets_finish = c->cancel_wait != nullptr ? 1 : 0;
  child_group_running = pid;
  return true;
}

namespace {

// The output has ended: what its records hold is written.
ssize_t output_ended(ChildCommand *c) {
  if (c->records != nullptr) c->records->flush();
  return 0;
}

// How long to wait for the pipes: until the command's end is due to be
// looked for, or sooner when a record falls due. Whether a record did.
int wait_ms(const ChildCommand *c, long now, bool *for_records) {
  long wait = kExitCheckMs;
  *for_records = false;
  for (long due : {c->records != nullptr ? c->records->due_in(now) : -1L, c->err_records.due_in(now)})
    if (due >= 0 && due < wait) {
      wait = due;
      *for_records = true;
    }
  return static_cast<int>(wait);
}

void tick_records(ChildCommand *c, long now) {
  if (c->records != nullptr) c->records->tick(now);
  c->err_records.tick(now);
}

}  // namespace

ssize_t child_read(ChildCommand *c, char *buf, size_t size) {
  for (;;) {
    if (c->out < 0) return 0;
    long now = now_ms(CLOCK_MONOTONIC_COARSE);
    size_t want = size;
    if (c->ended) {
      if (c->left == 0) return output_ended(c);
      if (want > c->left) want = c->left;
    } else if (now - c->last_check_ms >= kExitCheckMs) {
      // Output that keeps coming from something the command left behind
      // must not hide the command's own end.
      c->last_check_ms = now;
      if (has_ended(c)) {
        note_end(c);
        continue;
      }
    }
    if (c->err >= 0) take_errors(c, now);
    ssize_t n = read(c->out, buf, want);
    if (n > 0) {
      if (c->ended) c->left -= static_cast<size_t>(n);
      if (c->records != nullptr) c->records->add(buf, static_cast<size_t>(n), now);
      c->trickles = n < kTrickleBytes;
      return n;
    }
    if (n == 0) return output_ended(c);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;
    if (c->ended) return output_ended(c);  // what was there is read
    // The pipe holds nothing more at once: lines gathered go out now.
    if (c->records != nullptr) c->records->idle(now);

    bool for_records = false;
    int wait = wait_ms(c, now, &for_records);
    struct pollfd fds[3] = {{c->out, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {c->err, POLLIN, 0}};
    if (!c->keys) fds[1].fd = -1;  // poll skips it
    int ready = poll(fds, c->err >= 0 ? 3 : 2, wait);
    if (ready < 0) continue;  // EINTR: look again
    if (c->keys && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) take_keys(c);
    if (c->trickles && (fds[0].revents & POLLIN) != 0) {
      struct timespec gather = {0, kGatherUs * 1000};
      nanosleep(&gather, nullptr);  // an interruption only cuts it short
    }
    now = now_ms(CLOCK_MONOTONIC_COARSE);
    tick_records(c, now);
    if (ready == 0 && !for_records) {
      c->last_check_ms = now;
      if (has_ended(c)) note_end(c);
    }
  }
}

void child_close(ChildCommand *c) {
  if (c->out >= 0) close(c->out);
  c->out = -1;
}

namespace {

int wait_for_end(ChildCommand *c) {
  // Whatever drew beside the reading has been stopped for good by now.
  c->pause = nullptr;
  c->resume = nullptr;
  // Without the screen nothing but the command's end is waited for.
  if (!c->keys && c->err < 0) return reap(c->pid);
  // With it, Ctrl-C still asks while a command that closed its output runs
  // on, and its error output is still read. Most commands have ended by
  // now, or do so within moments.
  int pause_ms = 1;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(c->pid, &status, WNOHANG);
    if (r == c->pid || (r < 0 && errno != EINTR)) {
      // What standard error held at the end is read, and no more.
      if (c->err >= 0) {
        c->ended = true;
        c->err_left = pipe_holds(c->err);
        while (c->err >= 0) take_errors(c, now_ms(CLOCK_MONOTONIC_COARSE));
      }
      return r == c->pid ? status : -1;
    }
    if (r < 0) continue;
    if (!c->keys && c->err < 0) return reap(c->pid);
    long now = now_ms(CLOCK_MONOTONIC_COARSE);
    bool for_records = false;
    int wait = wait_ms(c, now, &for_records);
    if (pause_ms < wait) wait = pause_ms;
    struct pollfd fds[2] = {{c->keys ? STDIN_FILENO : -1, POLLIN, 0}, {c->err, POLLIN, 0}};
    int ready = poll(fds, 2, wait);
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) take_keys(c);
    now = now_ms(CLOCK_MONOTONIC_COARSE);
    if (c->err >= 0) take_errors(c, now);
    tick_records(c, now);
    if (pause_ms < kExitCheckMs) pause_ms *= 2;
  }
}

}  // namespace

int child_wait(ChildCommand *c) {
  child_close(c);
  int status = wait_for_end(c);
  child_group_running = 0;
  child_group_lets_finish = 0;
  return status;
}

int child_exit_code(const char *cmd, int status) {
  if (status == -1) {
    write_log("error in pclose(%s)\n", cmd);
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) write_log("command %s got signal %d\n", cmd, WTERMSIG(status));
  return -1;
}
