// Preloaded into the tool for one row: no thread can be started, as when the
// process or its address space has no room left for one. Each refused start
// appends a byte to the file NO_THREADS_NOTE names, so that the row sees
// that the tool asked for threads.
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

// C linkage: the types are those of pthread_create, and need not be spelt.
extern "C" int pthread_create(void *, const void *, void *(*)(void *), void *) {
    if (const char *note = std::getenv("NO_THREADS_NOTE")) {
        const int fd = open(note, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (write(fd, "x", 1) != 1) {
                // the row then sees too few refusals
            }
            close(fd);
        }
    }
    return EAGAIN;
}
