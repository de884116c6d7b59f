// Times runs on a small file, where what a run costs is its processes: in
// each round, in an order that rotates, the four-utility floor (dirname and
// basename side by side, then cat -- FILE | awk '{print $2}' > FILE2), once
// started directly and once as `sh -c`, then `TALLIVO 2 FILE noninter` for
// each build given. Prints medians, the fastest runs and the median of each
// run's ratio to each floor of its own round:
//   bench_small_runs ROUNDS FILE TALLIVO...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "timing.h"

extern char **environ;

namespace {

pid_t start(std::vector<const char *> argv, int in, int out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&fa, in, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&fa, out, 1);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char **>(argv.data()), environ) != 0)
        std::exit(2);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void finish(pid_t pid) {
    int status;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "small: a run ended with status %d\n", status);
        std::exit(3);
    }
}

void drain(int fd) {
    char buf[512];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
}

double floor_started(const char *file, const char *file2) {
    const double t = now();
    int d[2], b[2], p[2];
    if (pipe2(d, O_CLOEXEC) != 0 || pipe2(b, O_CLOEXEC) != 0)
        std::exit(4);
    const pid_t dp = start({"dirname", "--", file}, -1, d[1]);
    close(d[1]);
    const pid_t bp = start({"basename", "--", file}, -1, b[1]);
    close(b[1]);
    drain(d[0]);
    finish(dp);
    drain(b[0]);
    finish(bp);
    const int out = open(file2, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || pipe2(p, O_CLOEXEC) != 0)
        std::exit(4);
    const pid_t ap = start({"awk", "{print $2}"}, p[0], out);
    const pid_t cp = start({"cat", "--", file}, -1, p[1]);
    close(p[0]);
    close(p[1]);
    close(out);
    finish(cp);
    finish(ap);
    return now() - t;
}

double timed(std::vector<const char *> argv) {
    const double t = now();
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = start(argv, -1, null);
    close(null);
    finish(pid);
    return now() - t;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = std::atoi(argv[1]);
    const char *file = argv[2];
    const std::string file2 = std::string(file) + ".col";
    const std::string sh = "dirname -- \"$0\" > /dev/null & basename -- \"$0\" > /dev/null; wait; "
                           "cat -- \"$0\" | awk '{print $2}' > \"$0.col\"";
    const int runs = argc - 1;  // the two floors, then each tool
    std::vector<std::vector<double>> wall(static_cast<std::size_t>(runs));
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < runs; ++k) {
            const int c = (k + r) % runs;
            wall[c].push_back(c == 0   ? floor_started(file, file2.c_str())
                              : c == 1 ? timed({"sh", "-c", sh.c_str(), file})
                                       : timed({argv[c + 1], "2", file, "noninter"}));
        }
    std::printf("| run | wall median (ms) | fastest (ms) | x floor started | x floor by sh |\n|---|---|---|---|---|\n");
    for (int c = 0; c < runs; ++c) {
        std::vector<double> started, by_sh;
        for (int r = 0; r < rounds; ++r) {
            started.push_back(wall[c][r] / wall[0][r]);
            by_sh.push_back(wall[c][r] / wall[1][r]);
        }
        std::printf("| %s | %.3f | %.3f | %.3f | %.3f |\n",
                    c == 0 ? "floor, started" : c == 1 ? "floor, by sh" : argv[c + 1], median(wall[c]) * 1e3,
                    *std::min_element(wall[c].begin(), wall[c].end()) * 1e3, median(started), median(by_sh));
    }
}
