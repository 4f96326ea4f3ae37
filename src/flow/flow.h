// The installer flow: the entry point's start-up and run sequence, the choice
// and execution of the action, and the prerequisite check and download.
#ifndef CVN_FLOW_H
#define CVN_FLOW_H

#include <string>

#include "common.h"

extern int action;  // the operation of this run, ACTION_INSTALL at start

// ---- Entry point and run sequence ---------------------------------------------------
// Drops the values of LC_ALL, LC_MESSAGES and LANG, and the entries of
// LANGUAGE, that hold a "/" or "..": a catalogue comes only from the
// package's resources directory (catalogue.cpp).
void guard_locale_environment(void);
// The locale from the (guarded) environment, and text domain "install"
// bound to the resources directory and made the current one.
void bind_catalogue(const std::string &resources);
// The command line, before anything else: returns when there is no
// argument; --help and --version answer and exit 0; anything else gets the
// usage on standard error and exit status 64 (EX_USAGE).
void handle_arguments(int argc, char **argv);
char *getProgPath(const char *path);
// Start-up steps before the screen: program path, working directory,
// locale and catalogue, the root check (check_root), log path and the start
// record.
// Ends with an error when the package root cannot be found or entered.
void startup_prepare(const char *argv0);
// The package's owner check (probes/trust.h) on the package root and the
// program that start-up found: before the first screen asks anything, a
// package that another user could change ends the run with an error.
void check_package(void);
// Takes the run's exclusive lock, held until the process ends; a second
// installer ends here with an error that says another one is running.
void take_run_lock(void);
// Replaces the process by the reboot command; when that cannot be started,
// says so in the log and as text (the screen is closed) and exits with 1.
void reboot_guest(void);
// What the finish and error screens say when records of this run could not
// be written to the log; empty when every record was written.
std::string log_notice(void);
void show_header(void);
// The header's text on the first row, as show_header draws it.
std::string header_text(void);
void show_welcome_screen(void);
int show_finish_screen(int action, int offerReboot, int rebootFocused);
int show_remove_finish_screen(int *removeSettings, int offerReboot, int rebootFocused);
int check_root(const char *progName);

// ---- Action selection and execution ---------------------------------------------------
int get_installed(void);
// The installed copy's directory, the installed marker's.
std::string installed_copy_dir(void);
int ask_action(int forceUpgrade, int forceRemove);
int install_full(void);
int run_installation(void);

// ---- Prerequisite check and download --------------------------------------------------
void check_restrictions(void);
void *progress_func(void *arg);

#endif
