// The kit's own: the handlers that give back what the full screen took when
// a signal ends the process, and that stop and continue it, with what they
// write made ready beforehand.
#ifndef CVN_SIGNALS_H
#define CVN_SIGNALS_H

// Every signal whose default ends the process, and the crashes; set at the
// start and again after newt has set handlers of its own.
void signals_set_exit_handlers(void);
// SIGTSTP and SIGCONT, only while the full screen is open.
void signals_set_stop_handlers(void);
// The terminal on fd as found before newt changes it: what a signal gives
// back.
void signals_save_terminal(int fd);
// newt has taken the terminal: the strings and modes that end the screen and
// take it again after a stop are read, the redraw pipe made and the stop
// handlers set.
void signals_screen_taken(void);
// The screen is about to close: a stop needs nothing given back.
void signals_clear_stop_handlers(void);
// The screen is closed: an exit gives nothing of the terminal back.
void signals_screen_released(void);
// The redraw pipe's read end (-1 when there is none), which a running form
// watches; and whether a continue asked for a redraw since (the pipe drained).
int signals_redraw_fd(void);
bool signals_take_redraw(void);
// Whether the terminal changed its size since (SIGWINCH, while the full
// screen is open; the pipe drained).
bool signals_take_resize(void);

#endif
