// Loading: the numbers of the column file, read as one stream through a fixed
// buffer, go into val in input order. Writes val and valnb.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "samples/number_reader.h"
#include "samples/samples.h"
#include "state/state.h"

namespace {

constexpr std::size_t loadbufsize = 1 << 18;
char loadbuf[loadbufsize + 1];

[[noreturn]] void fail_reading(int err) {
    std::fprintf(stderr, "ERROR, reading %s failed: %s\n", tmpfn, std::strerror(err));
    std::exit(-1);
}

}  // namespace

void load_samples(int fd) {
    // awk wrote through this same descriptor, so its offset is at the end.
    if (lseek(fd, 0, SEEK_SET) < 0)
        fail_reading(errno);
    number_reader reader(fd, loadbuf, loadbufsize);
    valnb = 0;
    while (reader.next(val[valnb])) {
        if (++valnb == maxvalnb) {
            std::printf("WARNING: limited to %d values, remaining lines ignored\n", maxvalnb);
            break;
        }
    }
    if (reader.read_error() != 0)
        fail_reading(reader.read_error());
    if (valnb < 2) {
        std::printf("ERROR: no value read in %s\n", tmpfn);
        std::exit(-1);
    }
}
