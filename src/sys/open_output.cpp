// The outputs of a run (the statistics file, the data file, the script) are
// named from the input alone, so runs at once may share them. Each run takes
// an exclusive lock (flock) on each output before it truncates it, and keeps
// it to its end: runs that share names take turns, and each file, and each
// set of files a run writes, is one run's. The kernel frees the locks when
// the run ends in any way, SIGKILL too. The lock belongs to the open file,
// not to the process: the descriptor that holds it outlives the stream's
// close (keep_output_lock) and is closed on exec, so that no utility holds
// it past the tool.
//
// Locks are taken one at a time, at steps of their own: the statistics file
// before the column is read, the data file and the script after the report.
// flock has no deadlock detection, and a run that waits while it holds a
// lock can close a circle with runs that reach the same files by other
// names: with a_histogram.dat a link to b_stats.txt and b_histogram.dat a
// link to a_stats.txt, the runs on a.txt and b.txt each hold their
// statistics file and wait for the other's. So a run waits while it holds
// locks only when each file concerned, those it holds and the one it wants,
// is one it reached by a name that is no symbolic link and is the file's
// only one (link count 1). Every run that reaches such a file then reaches
// it by that name, as the same output (the name's ending says which), and
// every run takes its outputs in the same order, statistics file, data file,
// script: along a chain of such waits that order only grows, so the chain
// never comes back to where it began. Otherwise the run only tries the
// lock; when another run has it, the run first gives up the locks it holds,
// on files it has finished writing, and then waits holding nothing, and a
// run that holds nothing is in no circle. A file that the run already holds
// under another name (the same device and inode) is not locked again: the
// run keeps its turn on it, where trying its own lock would make it give up
// its turn on all. A file system that refuses locks leaves its files
// unlocked, as they were before locks.
#include <cerrno>
#include <cstdio>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/output_locks.h"
#include "sys/sys.h"

namespace {

struct held_output {
    dev_t dev;
    ino_t ino;
    bool sole_name;  // reached by its only name, which is no symbolic link
    int fd;          // the stream's descriptor, or its copy once the stream is closed
};

// A run opens three outputs at most.
held_output held[3];
int heldnb;

bool reached_by_sole_name(const char *path, const struct stat &st) {
    struct stat named;
    return st.st_nlink == 1 && lstat(path, &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == st.st_dev &&
           named.st_ino == st.st_ino;
}

bool held_already(const struct stat &st) {
    for (int i = 0; i < heldnb; ++i)
        if (held[i].dev == st.st_dev && held[i].ino == st.st_ino)
            return true;
    return false;
}

bool may_wait_holding(bool sole_name) {
    for (int i = 0; i < heldnb; ++i)
        sole_name = sole_name && held[i].sole_name;
    return sole_name;
}

int flock_on(int fd, int operation) {
    int rc;
    while ((rc = flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return rc;
}

// Every held output is closed by then: the next one is opened only once the
// one before is written.
void give_up_held() {
    for (int i = 0; i < heldnb; ++i)
        close(held[i].fd);
    heldnb = 0;
}

// True once fd holds the lock; false where the file system refuses locks.
bool lock_output(int fd, bool sole_name) {
    if (heldnb == 0 || may_wait_holding(sole_name))
        return flock_on(fd, LOCK_EX) == 0;
    if (flock_on(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    give_up_held();
    return flock_on(fd, LOCK_EX) == 0;
}

FILE *fail_opening(int fd) {
    const int err = errno;
    close(fd);
    errno = err;
    return nullptr;
}

}  // namespace

FILE *open_output(const char *path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail_opening(fd);
    // Only a regular file keeps what was written; a FIFO or a device is
    // neither locked nor truncated, as opening it to truncate would not be.
    const bool regular = S_ISREG(st.st_mode);
    const bool lock = regular && !held_already(st) && heldnb < static_cast<int>(std::size(held));
    const bool sole_name = lock && reached_by_sole_name(path, st);
    const bool locked = lock && lock_output(fd, sole_name);
    if (regular && ftruncate(fd, 0) != 0)
        return fail_opening(fd);
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr)
        return fail_opening(fd);
    if (locked)
        held[heldnb++] = {st.st_dev, st.st_ino, sole_name, fd};
    return fp;
}

void keep_output_lock(int fd) {
    for (int i = 0; i < heldnb; ++i)
        if (held[i].fd == fd) {
            // Without a copy the lock goes with the stream, on a file that
            // is written whole by then.
            if ((held[i].fd = fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0)
                held[i] = held[--heldnb];
            return;
        }
}
