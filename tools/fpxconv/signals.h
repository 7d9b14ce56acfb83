// Ctrl-C, SIGTERM and SIGHUP in fpxconv. While the filter imports, a signal
// raises a flag that the import's cancel hook answers; once the output is
// being written, at a second signal, or when the import has not stopped 50 ms
// after the first, the handler itself prints the prepared message, removes any
// named temporary file and ends the process.
#ifndef FPXCONV_SIGNALS_H
#define FPXCONV_SIGNALS_H

#include <string>

void InstallStopHandlers();
// The number of the signal that asked fpxconv to stop (0: none).
int StopSignal();
// The exit status for a run ended by that signal (130 for Ctrl-C).
int StopStatus();
// The line printed when a signal ends the process from the handler.
void SetStopMessage(const std::string& line);
// From now on a signal ends the process at once (the output is being written).
// Answers false when a signal has already come.
bool StopAtOnce();
// Back to raising the flag only.
void StopByFlag();
// The output is about to be put in place: stop signals are held back from
// now on, so one that comes while it is linked in or after it can no longer
// end the run as stopped beside a complete output. Undone by StopsReleased
// when the output could not be put in place (a signal held meanwhile then
// ends the process at once, as during the write).
void HoldStops();
void StopsReleased();
// The stop has been seen and will be reported: the watchdog is disarmed and
// the handler's message dropped.
void StopHandled();
// In a batch worker just forked: no groups to pass signals on to, and a
// watchdog of its own (a child inherits none of its parent's timers); stop
// signals held over the fork (HoldStops) are taken from here on.
void StopHandlersForWorker();
// Signals to pass on to these process groups (batch conversions), 0 ends the list.
void ForwardSignalsTo(const int* groups, int count);

#endif
