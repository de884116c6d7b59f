// Output file names: DIR and STEM of origifn, from dirname and basename, give
// hdatfn, shorthdatfn, hdemfn and, in non-interactive mode, statsfn; statsfp is
// set for every run. Reads origifn and inter_mode.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "run/run.h"
#include "run/spawn.h"
#include "state/state.h"

namespace {

[[noreturn]] void fail_utility(const char *name) {
    std::fprintf(stderr, "ERROR, popen(%s %s) failed.\n", name, origifn);
    std::exit(-1);
}

struct utility_run {
    const char *name;
    pid_t pid;
    int out;  // read end of its standard output
};

// Starts `name -- origifn` with its standard output on a pipe.
utility_run start_utility(const char *name) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        fail_utility(name);
    char dashes[] = "--";
    std::string utility = name;
    char *const argv[] = {utility.data(), dashes, origifn, nullptr};
    const pid_t pid = spawn_utility(argv, -1, pipefd[1]);
    close(pipefd[1]);
    if (pid < 0)
        fail_utility(name);
    return {name, pid, pipefd[0]};
}

// The whole output of the utility without its final newline. A path may hold
// newlines itself, so the output is not cut at the first one.
std::string utility_output(const utility_run &u) {
    std::string out;
    char chunk[512];
    ssize_t n;
    while ((n = read(u.out, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && out.size() < 4u * fnsize)
            out.append(chunk, static_cast<std::size_t>(n));
    close(u.out);
    wait_utility(u.pid);
    // Nothing printed leaves no name to take.
    if (out.empty())
        fail_utility(u.name);
    if (out.back() == '\n')
        out.pop_back();
    return out;
}

// Copies a name into a 256-character buffer; a name that does not fit ends
// the run, since a shortened one would be another file.
void form_name(char (&name)[fnsize], const std::string &full) {
    if (full.size() >= fnsize) {
        std::fprintf(stderr, "ERROR, file name too long (more than %d characters): %s\n", fnsize - 1, full.c_str());
        std::exit(-1);
    }
    std::memcpy(name, full.c_str(), full.size() + 1);
}

}  // namespace

void initialize_file_names() {
    // Side by side: most of what each costs is its process start.
    const utility_run dirname = start_utility("dirname");
    const utility_run basename = start_utility("basename");
    const std::string dir = utility_output(dirname);
    std::string stem = utility_output(basename);
    // Only the last extension goes; a leading dot leaves an empty stem.
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos)
        stem.erase(dot);
    form_name(hdatfn, dir + "/" + stem + "_histogram.dat");
    form_name(shorthdatfn, stem + "_histogram.dat");
    form_name(hdemfn, dir + "/" + stem + "_histogram.dem");
    if (inter_mode == 1) {
        statsfp = stdout;
        return;
    }
    form_name(statsfn, dir + "/" + stem + "_stats.txt");
    if ((statsfp = std::fopen(statsfn, "we")) == nullptr) {
        std::fprintf(stderr, "ERROR, opening statsfp failed.\n");
        std::exit(-1);
    }
}
