// Running the planned jobs: a batch in worker processes (at most N at once,
// each conversion in a process of its own), or one conversion in this one;
// a report line per input, in input order; on a terminal a counter while the
// batch runs and a summary line at its end.
#ifndef FPXCONV_BATCH_RUN_H
#define FPXCONV_BATCH_RUN_H

#include <cstdio>
#include <string>
#include <vector>

#include "batch_plan.h"
#include "conversion.h"

struct RunSettings {
    int jobs = 1;
    bool threadsGiven = false;
    bool batch = false;           // workers, a counter and a summary (else one conversion here)
    FILE* report = nullptr;       // JSON Lines, one object per input
    std::string failEveryJob;     // the reason every job fails for (an output folder that cannot be written)
};

// Prints each line of text (lines without "fpxconv: ") on standard error as
// one of fpxconv's messages.
void PrintMessages(const std::string& text);

// Makes folder and the folders above it where missing; false with the line
// naming the one that could not be made.
bool MakeFolder(const std::string& folder, std::string* error);

// Runs the jobs and answers the exit status: 0 when every input was converted
// (or checked sound) or skipped, 1 when any failed (or, checking, had a
// warning), 128 + the signal when stopped.
int RunJobs(const std::vector<Job>& jobs, const ConversionOptions& options, const RunSettings& settings);

#endif
