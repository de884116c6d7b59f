// Running the POSIX utilities directly, without a shell, so that no path the
// user gives is ever interpreted as anything but one operand.
#pragma once

#include <sys/types.h>

// Starts argv[0], looked up on PATH, with in_fd and out_fd as its standard
// input and output (-1 keeps the tool's own). Returns its process id, or -1
// when it cannot be started.
pid_t spawn_utility(char *const argv[], int in_fd, int out_fd);

// Waits for the utility pid to end and returns its wait status.
int wait_utility(pid_t pid);
