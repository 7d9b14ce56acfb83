// fpxconv --info: what a user wants to know about a FlashPix file, as text or JSON.
#ifndef FPXCONV_FILE_REPORT_H
#define FPXCONV_FILE_REPORT_H

// Prints the report on standard output; answers the process exit status.
#include <string>

// "-" reads standard input. verbose adds the filter's code to a refusal.
int ReportFileInfo(const std::string& path, bool json, bool verbose);

#endif
