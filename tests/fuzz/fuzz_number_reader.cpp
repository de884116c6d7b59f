// The number reader against strtod on arbitrary bytes: the same values, bit
// for bit (NaN payloads aside), and the same place where reading stops. The
// first byte picks the buffer size, so that tokens straddle its boundary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "oracles.h"
#include "samples/number_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    static const std::size_t caps[] = {64, 65, 97, 128, 1000, 1 << 18};
    const std::size_t cap = caps[data[0] % 6];
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

    long long want_stop;
    const std::vector<double> want = strtod_values(text, want_stop);

    static const int fd = memfd_create("fuzz", 0);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    std::vector<char> buf(cap + 1);
    number_reader reader(fd, buf.data(), cap);
    std::size_t n = 0;
    for (double v; reader.next(v); ++n)
        if (n >= want.size() || !same_double(v, want[n]))
            __builtin_trap();
    if (n != want.size() || reader.stop_offset() != want_stop || reader.read_error() != 0)
        __builtin_trap();
    return 0;
}
