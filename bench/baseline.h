// The baselines that the installer's runners are measured against: the
// least code that does the same work by the same protocol.
#ifndef CVN_BENCH_BASELINE_H
#define CVN_BENCH_BASELINE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs cmd and copies its output to the file at log_path in blocks of up to
   4095 bytes, opening the file for appending relative to its directory (and
   checking what opened, as the installer's log does), writing the block and
   closing the file again for every block. Returns pclose's status, or -1. */
int baseline_copy_to_log(const char *cmd, const char *log_path);

/* Runs cmd with its output on a pipe of the runners' size (1 MiB where the
   kernel allows it), reads the output in blocks of 64 KiB, as the runners
   do, and drops it: what the pipe alone costs. Returns pclose's status, or
   -1. */
int baseline_pipe_drop(const char *cmd);

/* Runs cmd, reads its output line by line into a 4096-byte buffer and reads
   the percentage and the text of every line that begins with "[". Returns
   the last percentage seen plus 1000 times pclose's exit code, or -1. */
int baseline_read_progress(const char *cmd);

#ifdef __cplusplus
}
#endif

#endif
