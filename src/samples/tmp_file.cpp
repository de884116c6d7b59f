// The temporary column file: named after the process id, so that runs at the
// same time never share one, created only new, and removed by the run that
// made it: at its end, or when a signal ends it. Writes tmpfn.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "samples/samples.h"
#include "samples/tmp_file.h"
#include "state/state.h"
#include "sys/sys.h"

void form_tmp_file_name() { std::snprintf(tmpfn, sizeof tmpfn, "/tmp/tallivo_tmp_%d", static_cast<int>(getpid())); }

int create_tmp_file() {
    const held_signals held;
    // O_EXCL|O_NOFOLLOW: a file or link already at this name is neither
    // followed nor truncated.
    int fd = open(tmpfn, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A failed run leaves its file in place, and process ids come round
    // again, so the name may be taken by an old run's file. That file stays
    // as it is; the run takes a new name beside it, made the same safe way.
    if (fd < 0 && errno == EEXIST) {
        std::snprintf(tmpfn, sizeof tmpfn, "/tmp/tallivo_tmp_%d_XXXXXX", static_cast<int>(getpid()));
        fd = mkostemp(tmpfn, O_CLOEXEC);
    }
    if (fd < 0)
        fail(stderr, "ERROR, cannot create %s: %s\n", tmpfn, std::strerror(errno));
    remove_on_signal(tmpfn);
    return fd;
}

void delete_tmp_file() {
    const held_signals held;
    unlink(tmpfn);
    remove_on_signal(nullptr);
}
