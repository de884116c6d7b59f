// Times the million-value run beside the bare extraction pipeline, in one
// run and interleaved, and prints medians, spreads, ratios to the pipeline
// (of the medians, and of the fastest runs, which a shared machine disturbs
// least) and peak memory:
//   measure ROUNDS TALLIVO[,TALLIVO...] INPUT...
// For each input and round: the pipeline cat -- FILE | awk '{print $2}' > FILE2,
// then tallivo 2 FILE noninter, then tallivo 2 FILE answering "y 1e-9" (one
// data-file line per distinct value). The tool's own CPU time, without its
// children, is read from /proc/PID/schedstat before the process is reaped.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

struct sample {
    double wall;  // seconds
    double own;   // seconds on a CPU, the process itself only
    long maxrss;  // KiB, the process or the largest of the children it waited for
};

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

sample run(const std::vector<std::string> &args, const std::string &input, const std::string &dir) {
    int in[2];
    if (pipe(in) != 0)
        std::exit(1);
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
        std::perror("write");
    close(in[1]);
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    const double wall = now() - start;
    double own = 0;
    std::ifstream("/proc/" + std::to_string(pid) + "/schedstat") >> own;
    rusage ru;
    int status;
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "measure: %s ended with status %d\n", args[0].c_str(), status);
    return {wall, own * 1e-9, ru.ru_maxrss};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// "a,b,c" split at the commas.
std::vector<std::string> split(const std::string &list) {
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const std::size_t comma = list.find(',', at);
        parts.push_back(list.substr(at, comma - at));
        if (comma == std::string::npos)
            return parts;
        at = comma + 1;
    }
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: measure ROUNDS TALLIVO[,TALLIVO...] INPUT...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    // Several builds are timed in the same rounds, one after the other, so
    // that the machine's noise falls on all of them alike.
    const std::vector<std::string> tools = split(argv[2]);
    std::printf(
        "| input | command | wall median (s) | spread (s) | ratio to pipeline | fastest to fastest | own CPU (s) "
        "| own share | peak RSS (KiB) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (int f = 3; f < argc; ++f) {
        const std::string file = argv[f];
        const std::string dir = file.substr(0, file.rfind('/') + 1);
        const std::string base = file.substr(file.rfind('/') + 1);
        std::vector<std::string> names = {"pipeline"};
        for (const std::string &tool : tools) {
            const std::string tag = tools.size() > 1 ? " (" + tool + ")" : "";
            names.push_back("noninter" + tag);
            names.push_back("y 1e-9" + tag);
        }
        std::vector<std::vector<sample>> s(names.size());
        for (int r = 0; r < rounds; ++r) {
            s[0].push_back(run({"sh", "-c", "cat -- \"$0\" | awk '{print $2}' > \"$0.col\"", base}, "", dir));
            for (std::size_t t = 0; t < tools.size(); ++t) {
                s[1 + 2 * t].push_back(run({tools[t], "2", base, "noninter"}, "", dir));
                s[2 + 2 * t].push_back(run({tools[t], "2", base}, "y 1e-9\n", dir));
            }
        }
        std::vector<double> floor_walls;
        for (const auto &x : s[0])
            floor_walls.push_back(x.wall);
        const double floor = median(floor_walls);
        const double floor_best = *std::min_element(floor_walls.begin(), floor_walls.end());
        for (std::size_t c = 0; c < s.size(); ++c) {
            std::vector<double> walls, owns;
            long rss = 0;
            for (const auto &x : s[c]) {
                walls.push_back(x.wall);
                owns.push_back(x.own);
                rss = std::max(rss, x.maxrss);
            }
            const double w = median(walls);
            const auto [lo, hi] = std::minmax_element(walls.begin(), walls.end());
            if (c == 0)
                std::printf("| %s | %s | %.3f | %.3f-%.3f | 1.00 | 1.00 | | | %ld |\n", base.c_str(), names[c].c_str(),
                            w, *lo, *hi, rss);
            else
                std::printf("| %s | %s | %.3f | %.3f-%.3f | %.2f | %.2f | %.3f | %.0f %% | %ld |\n", base.c_str(),
                            names[c].c_str(), w, *lo, *hi, w / floor, *lo / floor_best, median(owns),
                            100.0 * median(owns) / w, rss);
        }
    }
    return 0;
}
