// A lost write is a failure: every stream the run writes is checked before the
// run claims success.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sys/sys.h"

int finish_stream(FILE *fp, bool close) {
    errno = 0;
    const bool failed = std::fflush(fp) != 0 || std::ferror(fp) != 0;
    int err = failed ? (errno != 0 ? errno : EIO) : 0;
    if (close && std::fclose(fp) != 0 && err == 0)
        err = errno != 0 ? errno : EIO;
    return err;
}

void finish_or_fail(FILE *fp, const char *name, bool close) {
    const int err = finish_stream(fp, close);
    if (err != 0)
        fail(stderr, write_failed, name, std::strerror(err));
}

void flush_stdout_or_fail() { finish_or_fail(stdout, "standard output", false); }
