// The installer's log read back as records: the time prefix taken off, and a
// command's output, logged in records cut at line ends, joined again. Shared by the
// suite and the system tests.
#ifndef CVN_TEST_LOGRECORDS_H
#define CVN_TEST_LOGRECORDS_H

#include <string>
#include <vector>

// A log's text cut into its messages, each without its time prefix.
std::vector<std::string> split_log(const std::string &text);
// Whether a message is one of the installer's own records (by its
// beginning; a new kind of record belongs in the list) rather than a
// command's output.
bool installer_record(const std::string &message);
// The messages with every run of consecutive output records joined into
// one: the runner logs a command's output in several records.
std::vector<std::string> join_output(std::vector<std::string> messages);

#endif
