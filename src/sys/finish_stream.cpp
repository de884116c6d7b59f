// A lost write is a failure: every stream the run writes is checked before the
// run claims success.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

void fail_writing(const char *name, int err) {
    std::fprintf(stderr, "ERROR, writing %s failed: %s\n", name, std::strerror(err));
    std::exit(-1);
}

void finish_or_fail(FILE *fp, const char *name, bool close) {
    const int err = finish_stream(fp, close);
    if (err != 0)
        fail_writing(name, err);
}
