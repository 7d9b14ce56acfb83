// Where an import's failure was decided: the first failure site marked since
// the import began (source file, line and code), so that a failing import can
// say which check fired. One record per thread; marking costs two stores.
#ifndef FPX_CONTEXT_FAILURE_SITE_H
#define FPX_CONTEXT_FAILURE_SITE_H

#include <cstdint>

struct FailureSite {
    const char* file;   // __FILE__ of the site; null when nothing failed
    int32_t line;
    int32_t code;
};

// Forgets the last import's site (the import driver calls it first).
void ClearFailureSite(void);
// Records the site unless one is recorded already (the innermost check of a
// failure is marked first) and answers code unchanged. Code 0 and a stop by
// the host (61) are not failures and are not recorded.
int32_t MarkFailureSite(int32_t code, const char* file, int32_t line);
// The site recorded on this thread; file is null when none was.
FailureSite LastFailureSite(void);

// Marks a failure site: code = FPX_FAIL(kFpxMissing); / return FPX_FAIL(code);
#define FPX_FAIL(code) MarkFailureSite((code), __FILE__, __LINE__)

#endif
