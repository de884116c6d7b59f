// Times the million-value run beside the bare extraction pipeline, in one
// run and interleaved, and prints medians, spreads, ratios to the pipeline
// (of the medians, and of the fastest runs, which a shared machine disturbs
// least) and peak memory:
//   measure [-n] [-a NAME=DIR]... ROUNDS TALLIVO[:TALLIVO...] INPUT...
// For each input and round: the pipeline cat -- FILE | awk '{print $2}' > FILE2,
// then tallivo 2 FILE noninter, then tallivo 2 FILE answering "y 1e-9" (one
// data-file line per distinct value), once for each of the tools given (an
// old and a new build, say), so that the machine's changing load falls on
// all of them alike; the rows then name the tool. Each run's ratio to the
// pipeline of its own round is kept too, and the spread of those ratios
// printed. With more than one tool, a second table gives each later tool's
// wall time over the first's in the same round (new over old, say), the
// fairest comparison on a shared machine. ministat and datamash, where the
// shell finds them, are timed in the same rounds on the same column, as the
// other tools a user might reach for. The tool's own CPU time, without
// its children, is read from /proc/PID/schedstat (its main thread's) before
// the process is reaped. The y 1e-9 runs read the input through a hard link
// in DIR/y/, so that their data files, a line per value, are beside it: each
// kind of run then overwrites its own files of the round before, as a user's
// repeated command does, and no noninter run pays the truncation of the
// other's 11 MB data file. Each -a names an awk and a directory that holds it
// as `awk`: every round then runs the pipeline and the tools once with each,
// DIR first on PATH, and each awk's runs are put over its own pipeline;
// without -a, the awk on PATH is the only one. -n leaves the peers out. A
// last table gives, for each awk and input, the last tool's two runs' ratios
// per round and its largest peak RSS.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "timing.h"

namespace {

struct sample {
    double wall;  // seconds
    double own;   // seconds on a CPU, the process itself only
    long maxrss;  // KiB, the process or the largest of the children it waited for
};

// An awk to run the pipeline and the tools with: its directory goes first on
// PATH; an empty one leaves PATH as it is.
struct awk_choice {
    std::string name, dir;
};

sample run(const std::vector<std::string> &args, const std::string &input, const std::string &dir,
           const std::string &awk_dir = "") {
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
        if (!awk_dir.empty()) {
            const char *path = std::getenv("PATH");
            setenv("PATH", (awk_dir + ":" + (path != nullptr ? path : "")).c_str(), 1);
        }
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

bool installed(const char *program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Other tools' runs over column 2 of the input, as a user would call them.
struct peer {
    const char *name;
    std::vector<std::string> args;  // the input's name is appended
};
const peer peers[] = {
    {"ministat", {"ministat", "-n", "-C", "2"}},
    {"datamash", {"sh", "-c", "datamash -W count 2 mean 2 median 2 sstdev 2 min 2 max 2 < \"$0\""}},
};

std::vector<const peer *> installed_peers() {
    std::vector<const peer *> found;
    for (const auto &p : peers)
        if (installed(p.name))
            found.push_back(&p);
    return found;
}

std::vector<std::string> split_tools(std::string list) {
    std::vector<std::string> tools;
    for (;;) {
        const auto colon = list.find(':');
        tools.push_back(list.substr(0, colon));
        if (colon == std::string::npos)
            return tools;
        list.erase(0, colon + 1);
    }
}

// The pipeline, then noninter and y 1e-9 for each tool in turn, then the peers.
std::vector<std::string> command_names(const std::vector<std::string> &tools, const std::vector<const peer *> &found) {
    std::vector<std::string> names = {"pipeline"};
    for (const auto &tool : tools) {
        const std::string by = tools.size() > 1 ? " (" + tool + ")" : "";
        names.push_back("noninter" + by);
        names.push_back("y 1e-9" + by);
    }
    for (const peer *p : found)
        names.push_back(p->name);
    return names;
}

// Every command's samples on the input base in dir, round after round, for
// each awk: the pipeline, then each tool's runs, all with that awk; then the
// peers, once a round, in the first awk's table.
std::vector<std::vector<std::vector<sample>>> measure_input(int rounds, const std::vector<std::string> &tools,
                                                            const std::vector<const peer *> &found,
                                                            const std::vector<awk_choice> &awks,
                                                            const std::string &dir, const std::string &base) {
    std::vector<std::vector<std::vector<sample>>> s(awks.size());
    for (std::size_t a = 0; a < awks.size(); ++a)
        s[a].resize(1 + 2 * tools.size() + (a == 0 ? found.size() : 0));
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t a = 0; a < awks.size(); ++a) {
            const std::string &awk = awks[a].dir;
            s[a][0].push_back(run({"sh", "-c", "cat -- \"$0\" | awk '{print $2}' > \"$0.col\"", base}, "", dir, awk));
            for (std::size_t t = 0; t < tools.size(); ++t) {
                s[a][1 + 2 * t].push_back(run({tools[t], "2", base, "noninter"}, "", dir, awk));
                s[a][2 + 2 * t].push_back(run({tools[t], "2", "y/" + base}, "y 1e-9\n", dir, awk));
            }
        }
        for (std::size_t p = 0; p < found.size(); ++p) {
            std::vector<std::string> args = found[p]->args;
            args.push_back(base);
            s[0][1 + 2 * tools.size() + p].push_back(run(args, "", dir));
        }
    }
    return s;
}

// Median of each run's wall time over the pipeline's of its own round.
double median_ratio(const std::vector<sample> &runs, const std::vector<sample> &floor) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < runs.size(); ++r)
        ratios.push_back(runs[r].wall / floor[r].wall);
    return median(ratios);
}

// The last table's row for one awk and input: the last tool's two runs
// (this build's, when an older one is timed beside it).
std::string goal_row(const std::string &awk, const std::string &base, std::size_t tools,
                     const std::vector<std::vector<sample>> &s) {
    const std::size_t noninter = 2 * tools - 1, tiny_step = 2 * tools;
    long rss = 0;
    for (std::size_t c = noninter; c <= tiny_step; ++c)
        for (const auto &x : s[c])
            rss = std::max(rss, x.maxrss);
    std::vector<double> floor_walls;
    for (const auto &x : s[0])
        floor_walls.push_back(x.wall);
    char row[512];
    std::snprintf(row, sizeof row, "| %s | %s | %.3f | %.2f | %.2f | %.1f |\n", awk.c_str(), base.c_str(),
                  median(floor_walls), median_ratio(s[noninter], s[0]), median_ratio(s[tiny_step], s[0]),
                  static_cast<double>(rss) / 1024.0);
    return row;
}

// The first table's rows for one input.
void print_rows(const std::string &base, const std::vector<std::string> &names,
                const std::vector<std::vector<sample>> &s) {
    std::vector<double> floor_walls;
    for (const auto &x : s[0])
        floor_walls.push_back(x.wall);
    const double floor = median(floor_walls);
    const double floor_best = *std::min_element(floor_walls.begin(), floor_walls.end());
    for (std::size_t c = 0; c < s.size(); ++c) {
        std::vector<double> walls, owns, ratios;
        long rss = 0;
        for (std::size_t r = 0; r < s[c].size(); ++r) {
            walls.push_back(s[c][r].wall);
            owns.push_back(s[c][r].own);
            ratios.push_back(s[c][r].wall / floor_walls[r]);
            rss = std::max(rss, s[c][r].maxrss);
        }
        const double w = median(walls);
        const auto [lo, hi] = std::minmax_element(walls.begin(), walls.end());
        const auto [rlo, rhi] = std::minmax_element(ratios.begin(), ratios.end());
        if (c == 0)
            std::printf("| %s | %s | %.3f | %.3f-%.3f | 1.00 | 1.00 | | | | %ld |\n", base.c_str(), names[c].c_str(), w,
                        *lo, *hi, rss);
        else
            std::printf("| %s | %s | %.3f | %.3f-%.3f | %.2f | %.2f | %.2f (%.2f-%.2f) | %.3f | %.0f %% | %ld |\n",
                        base.c_str(), names[c].c_str(), w, *lo, *hi, w / floor, *lo / floor_best, median(ratios), *rlo,
                        *rhi, median(owns), 100.0 * median(owns) / w, rss);
    }
}

// The second table's rows for one input: each later tool over the first.
void add_paired_rows(std::vector<std::string> &paired, std::size_t tools, const std::string &base,
                     const std::vector<std::string> &names, const std::vector<std::vector<sample>> &s) {
    for (std::size_t c = 3; c < 1 + 2 * tools; ++c) {
        std::vector<double> ratios;
        for (std::size_t r = 0; r < s[c].size(); ++r)
            ratios.push_back(s[c][r].wall / s[1 + (c - 1) % 2][r].wall);
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        char row[512];
        std::snprintf(row, sizeof row, "| %s | %s | %.3f | %.3f-%.3f |\n", base.c_str(), names[c].c_str(),
                      median(ratios), *lo, *hi);
        paired.push_back(row);
    }
}

}  // namespace

int main(int argc, char *argv[]) {
    std::vector<awk_choice> awks;
    bool peers = true;
    int opt;
    while ((opt = getopt(argc, argv, "na:")) != -1) {
        const std::string a = opt == 'a' ? optarg : "";
        if (opt == 'n')
            peers = false;
        else if (opt == 'a' && a.find('=') != std::string::npos)
            awks.push_back({a.substr(0, a.find('=')), a.substr(a.find('=') + 1)});
        else
            argc = 0;
    }
    if (argc - optind < 3) {
        std::fprintf(stderr, "usage: measure [-n] [-a NAME=DIR]... ROUNDS TALLIVO[:TALLIVO...] INPUT...\n");
        return 2;
    }
    argv += optind - 1;
    argc -= optind - 1;
    if (awks.empty())
        awks.push_back({"awk", ""});
    const int rounds = std::atoi(argv[1]);
    const std::vector<std::string> tools = split_tools(argv[2]);
    const std::vector<const peer *> found = peers ? installed_peers() : std::vector<const peer *>();
    std::printf(
        "| input | command | wall median (s) | spread (s) | ratio to pipeline | fastest to fastest | ratio per round "
        "| own CPU (s) | own share | peak RSS (KiB) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<std::string> paired, goals;
    for (int f = 3; f < argc; ++f) {
        const std::string file = argv[f];
        const std::string dir = file.substr(0, file.rfind('/') + 1);
        const std::string base = file.substr(file.rfind('/') + 1);
        mkdir((dir + "y").c_str(), 0755);
        const std::string link_name = dir + "y/" + base;
        unlink(link_name.c_str());
        if (link(file.c_str(), link_name.c_str()) != 0) {
            std::perror(link_name.c_str());
            return 1;
        }
        const auto s = measure_input(rounds, tools, found, awks, dir, base);
        for (std::size_t a = 0; a < awks.size(); ++a) {
            const std::string label = awks.size() > 1 ? base + " [" + awks[a].name + "]" : base;
            const auto names = command_names(tools, a == 0 ? found : std::vector<const peer *>());
            print_rows(label, names, s[a]);
            add_paired_rows(paired, tools.size(), label, names, s[a]);
            goals.push_back(goal_row(awks[a].name, base, tools.size(), s[a]));
        }
    }
    if (!paired.empty()) {
        std::printf("\n| input | command | wall over the first tool's, per round: median | spread |\n");
        std::printf("|---|---|---|---|\n");
        for (const auto &row : paired)
            std::printf("%s", row.c_str());
    }
    std::printf("\n| awk | input | pipeline median (s) | `noninter` x pipeline, per round | `y 1e-9` x pipeline, per round "
                "| tool's peak RSS (MiB) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto &row : goals)
        std::printf("%s", row.c_str());
    return 0;
}
