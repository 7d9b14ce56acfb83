// Signal handlers of fpxconv: the stop flag, the immediate stop during the
// write, at a second signal or 50 ms after the first, and passing signals on
// to batch workers.
#include "signals.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "output_file.h"

namespace {

volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gAtOnce = 0;
char gMessage[2048];
volatile std::sig_atomic_t gMessageLength = 0;
constexpr int kMaxGroups = 256;
int gGroups[kMaxGroups];
volatile std::sig_atomic_t gGroupCount = 0;
// Armed by the first signal: if the import has not answered the flag within
// this time (a long step between two cancel checks), the process ends anyway.
timer_t gWatchdog;
bool gHaveWatchdog = false;
constexpr long kWatchdogNanoseconds = 50L * 1000 * 1000;   // leaves room within the 100 ms a stop may take

[[noreturn]] void EndNow()
{
    RemovePendingPartFile();
    if (gMessageLength > 0)
        (void)!write(2, gMessage, (size_t)gMessageLength);
    _exit(128 + (int)gSignal);
}

void OnWatchdog(int) { EndNow(); }

void OnSignal(int signal)
{
    for (int i = 0; i < gGroupCount; ++i)
        if (gGroups[i] > 0)
            kill(-gGroups[i], signal);
    bool second = gSignal != 0;
    if (!second)
        gSignal = signal;
    if (second || gAtOnce)
        EndNow();
    // A batch waits for its workers, which have watchdogs of their own.
    if (gHaveWatchdog && gGroupCount == 0) {
        struct itimerspec when{};
        when.it_value.tv_nsec = kWatchdogNanoseconds;
        timer_settime(gWatchdog, 0, &when, nullptr);
    }
}

void Block(bool block)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

} // namespace

void InstallStopHandlers()
{
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
    struct sigaction alarm{};
    alarm.sa_handler = OnWatchdog;
    sigfillset(&alarm.sa_mask);
    sigaction(SIGALRM, &alarm, nullptr);
    struct sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    if (!gHaveWatchdog)
        gHaveWatchdog = timer_create(CLOCK_MONOTONIC, &event, &gWatchdog) == 0;
}

int StopSignal() { return gSignal; }

int StopStatus() { return 128 + (gSignal ? (int)gSignal : SIGINT); }

void SetStopMessage(const std::string& line)
{
    Block(true);
    size_t n = line.size() < sizeof gMessage ? line.size() : sizeof gMessage - 1;
    std::memcpy(gMessage, line.data(), n);
    gMessageLength = (std::sig_atomic_t)n;
    Block(false);
}

bool StopAtOnce()
{
    gAtOnce = 1;
    return gSignal == 0;
}

void StopByFlag() { gAtOnce = 0; }

void HoldStops() { Block(true); }

void StopsReleased() { Block(false); }

void StopHandlersForWorker()
{
    // Timers are not inherited by a child, so the parent's watchdog names
    // nothing here: a worker makes its own, with signals held meanwhile.
    Block(true);
    gGroupCount = 0;
    gHaveWatchdog = false;
    struct sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    gHaveWatchdog = timer_create(CLOCK_MONOTONIC, &event, &gWatchdog) == 0;
    Block(false);
}

void ForwardSignalsTo(const int* groups, int count)
{
    Block(true);
    int n = count < kMaxGroups ? count : kMaxGroups;
    for (int i = 0; i < n; ++i)
        gGroups[i] = groups[i];
    gGroupCount = n;
    Block(false);
}

void StopHandled()
{
    if (gHaveWatchdog) {
        struct itimerspec never{};
        timer_settime(gWatchdog, 0, &never, nullptr);
    }
    SetStopMessage("");
}
