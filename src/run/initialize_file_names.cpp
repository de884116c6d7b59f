// Output file names: DIR and STEM of origifn, from dirname and basename, give
// hdatfn, shorthdatfn, hdemfn and, in non-interactive mode, statsfn; statsfp is
// set for every run. Reads origifn and inter_mode.
#include <cstdio>
#include <cstring>
#include <string>

#include "run/run.h"
#include "state/state.h"
#include "sys/sys.h"

namespace {

// The whole output of the utility without its final newline. A path may hold
// newlines itself, so the output is not cut at the first one.
std::string name_printed(pid_t pid, int out, const char *name) {
    std::string printed = read_all(out, 4u * fnsize);
    wait_utility(pid, name);
    // Nothing printed leaves no name to take.
    if (printed.empty())
        fail(stderr, popen_failed, name, origifn);
    if (printed.back() == '\n')
        printed.pop_back();
    return printed;
}

// Copies a name into a 256-character buffer; a name that does not fit ends
// the run, since a shortened one would be another file.
void form_name(char (&name)[fnsize], const std::string &full) {
    if (full.size() >= fnsize)
        fail(stderr, "ERROR, file name too long (more than %d characters): %s\n", fnsize - 1, full.c_str());
    std::memcpy(name, full.c_str(), full.size() + 1);
}

}  // namespace

void initialize_file_names() {
    char dirname[] = "dirname", basename[] = "basename", dashes[] = "--";
    char *const dirargv[] = {dirname, dashes, origifn, nullptr};
    char *const baseargv[] = {basename, dashes, origifn, nullptr};
    // Side by side: most of what each costs is its process start.
    int dirout, baseout;
    const pid_t dirpid = spawn_for_output(dirargv, dirout);
    if (dirpid < 0)
        fail(stderr, popen_failed, dirname, origifn);
    const pid_t basepid = spawn_for_output(baseargv, baseout);
    if (basepid < 0)
        fail(stderr, popen_failed, basename, origifn);
    const std::string dir = name_printed(dirpid, dirout, dirname);
    std::string stem = name_printed(basepid, baseout, basename);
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
    // The variable's name in the message is kept: the manual gives these words.
    if ((statsfp = open_output(statsfn)) == nullptr)
        fail(stderr, "ERROR, opening statsfp failed.\n");
}
