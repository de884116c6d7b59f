// Loading: the numbers of the column file, read as one stream through a fixed
// buffer, go into val in input order. Writes val and valnb.
#include <cstdio>

#include "samples/number_reader.h"
#include "samples/samples.h"
#include "state/state.h"

namespace {

constexpr std::size_t loadbufsize = 1 << 18;
char loadbuf[loadbufsize + 1];

}  // namespace

int read_samples(int fd, bool (*more)()) {
    number_reader reader(fd, loadbuf, loadbufsize, more);
    valnb = 0;
    while (reader.next(val[valnb])) {
        if (++valnb == maxvalnb) {
            std::printf("WARNING: limited to %d values, remaining lines ignored\n", maxvalnb);
            break;
        }
    }
    return reader.read_error();
}
