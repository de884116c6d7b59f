// A lost write is a failure: every stream the run writes is checked before the
// run claims success (finish_or_fail, in fail.cpp, ends the run on one).
#include <cerrno>
#include <cstdio>

#include "sys/output_locks.h"
#include "sys/sys.h"

int finish_stream(FILE *fp, bool close) {
    errno = 0;
    const bool failed = std::fflush(fp) != 0 || std::ferror(fp) != 0;
    int err = failed ? (errno != 0 ? errno : EIO) : 0;
    if (close)
        keep_output_lock(fileno(fp));
    if (close && std::fclose(fp) != 0 && err == 0)
        err = errno != 0 ? errno : EIO;
    return err;
}
