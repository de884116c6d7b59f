// The one way a failure ends the run: its message, then status -1 at once,
// with nothing retried and nothing cleaned up, so that the temporary file
// and whatever was written stay for inspection. A stream whose writes were
// lost is such a failure too. Calls go one way, from here to finish_stream.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/sys.h"

namespace {

[[noreturn]] void fail_writing(const char *name, int err) {
    std::fprintf(stderr, write_failed, name, std::strerror(err));
    std::exit(-1);
}

}  // namespace

void fail(FILE *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    // A message lost on standard output must not leave the run silent.
    if (stream == stdout) {
        const int err = finish_stream(stdout, false);
        if (err != 0)
            fail_writing("standard output", err);
    }
    std::exit(-1);
}

void finish_or_fail(FILE *fp, const char *name, bool close) {
    const int err = finish_stream(fp, close);
    if (err != 0)
        fail_writing(name, err);
}

void flush_stdout_or_fail() { finish_or_fail(stdout, "standard output", false); }
