// The kit's own: the kernel console's printk level, set while the full
// screen is open so that only urgent kernel messages draw over it, and the texts
// that a signal handler writes back (made ready beforehand, written with
// async-signal-safe calls only). setup_console_level and
// restore_console_level, the public half, are declared in dialog.h.
#ifndef CVN_CONSOLE_H
#define CVN_CONSOLE_H

// After setup_console_level: the texts that give the level back and set it
// again made ready, when the screen changed it.
void console_prepare_signal_safe(void);
// From a handler: the level as found at start, or set again after a stop;
// nothing unless prepared.
void console_give_back_signal_safe(void);
void console_set_again_signal_safe(void);
// The screen is closed: nothing more for a handler to write.
void console_forget_signal_safe(void);

#endif
