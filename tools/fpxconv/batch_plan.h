// Planning a run before anything is converted: the inputs (named, found in
// folders with -r, listed with --files-from), the output each one gets under
// -o (folders below the base kept), and the refusals that keep a picture from
// being lost: two inputs with one output, an output that is an input, an
// output that already exists.
#ifndef FPXCONV_BATCH_PLAN_H
#define FPXCONV_BATCH_PLAN_H

#include <string>
#include <vector>

#include "picture_output.h"

enum class ExistingOutput { Refuse, Skip, Replace };

struct PlanOptions {
    std::string outDir;           // -o; empty: one explicit output, or none when checking
    bool recursive = false;       // -r
    std::string filesFrom;        // --files-from ("-": standard input)
    bool nullSeparated = false;   // --null
    std::string base;             // --base
    bool check = false;           // --check: no outputs
    OutputFormat format = OutputFormat::Png;
    ExistingOutput existing = ExistingOutput::Refuse;
};

// One input of the run and what becomes of it.
struct Job {
    std::string input;
    std::string output;       // empty when checking
    OutputFormat format = OutputFormat::Png;
    std::string refusal;      // not converted: a failed row with this line ("NAME: words")
    bool skip = false;        // its output exists and --skip-existing was given
    std::string skipReason;
};

// The inputs in the order given, folders walked in name order. Inputs named on
// the command line or listed are taken whatever their name; inside a folder a
// file is taken when it is a FlashPix file (by its content) or is named .fpx
// (so a damaged one is reported, not passed over). A folder without -r, a path
// listed outside the base, or one that cannot be read becomes a refused job.
// False with the reason in error when the list itself cannot be read (exit 1)
// or the base is not a folder of every listed path.
bool GatherJobs(const std::vector<std::string>& named, const PlanOptions& options, std::vector<Job>* jobs,
                std::string* error);

// Checks every job's output against the others and against every input, and
// applies the policy for outputs that exist. Answers an empty text, or the
// lines (without "fpxconv: ") that refuse the whole run (exit 2): two inputs
// with one output, an output that is one of the inputs (the same file, also
// through links), the report being an input or an output.
std::string CheckOutputs(std::vector<Job>* jobs, ExistingOutput existing, const std::string& report);

// path with "." and ".." taken out and "//" made "/", made absolute from the
// working folder: two paths to one place that differ only so are equal.
std::string CleanPath(const std::string& path);

#endif
