// Signals on the real machine. Their handlers only record what was asked and
// wake the main flow, which acts at its next turn (the machine's housekeeping,
// its sleeps and its wait for a child program):
// - every signal whose default action ends the process (SIGTERM, SIGHUP,
//   SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, the real-time signals...)
//   asks for the end: the program writes what it must not lose, the terminal
//   is given back, the exit status is 128 + the signal. Another one when the
//   main flow has not acted for two seconds ends the process from the
//   handler, the terminal given back as far as a handler can.
// - SIGTSTP asks for a stop: the terminal is given back, the process stops;
//   SIGCONT takes the terminal again with a full redraw.
// - SIGWINCH marks a resize: the next frame redraws the screen.
// - a fault (SIGSEGV, SIGBUS, ...) gives the terminal back from the handler
//   and ends the process as the fault would have.
// SIGPIPE is ignored: a peer that closed shows as a write error.
// SIGURG, sent by palven to its own threads only, interrupts a wait
// (interrupt_signal).
#pragma once

namespace palven::linux_signals {

// Installs the handlers; `wake_fd` is an eventfd that ends the main flow's
// sleep. Before the terminal is touched, so that nothing ends palven with
// the terminal still raw.
void install(int wake_fd);

// The signal that asked for the end, or 0. Any thread may ask too (the
// terminal went away: SIGHUP).
int end_requested();
void request_end(int signal_number);

// True once for each SIGTSTP / SIGCONT received.
bool take_stop_request();
bool take_continued();

// Stops the process as SIGTSTP's default action does; returns once continued.
void stop_process();

// The signal that wakes a thread of ours from a system call that waits
// without end (a wait for a change of the modem lines): the call fails with
// EINTR. Its handler does nothing else; installed on first use.
int interrupt_signal();

}  // namespace palven::linux_signals
