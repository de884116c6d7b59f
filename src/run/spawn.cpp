#include "run/spawn.h"

#include <cerrno>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

pid_t spawn_utility(char *const argv[], int in_fd, int out_fd) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    // The tool opens every descriptor close-on-exec; dup2 gives the child
    // its own copies of exactly these two.
    int rc = 0;
    if (in_fd >= 0)
        rc = posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    if (rc == 0 && out_fd >= 0)
        rc = posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    pid_t pid = -1;
    if (rc == 0 && posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_utility(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}
