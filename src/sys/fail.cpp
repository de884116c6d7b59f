// The one way a failure ends the run: its message, then status -1 at once,
// with nothing retried and nothing cleaned up, so that the temporary file
// and whatever was written stay for inspection.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sys/sys.h"

void fail(FILE *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    // A message lost on standard output must not leave the run silent.
    if (stream == stdout)
        flush_stdout_or_fail();
    std::exit(-1);
}
