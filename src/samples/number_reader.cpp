// Number reading for the column file. Runs of non-blank text that fit in the
// buffer are converted where they lie: short plain decimals directly,
// std::from_chars for the other common forms where the standard library has
// it for doubles, strtod for the rest (a leading '+', the 0x prefix, a result
// out of range, or everything, without from_chars). A longer run is scanned
// piece by piece and handed to strtod in a shortened form that rounds to the
// same double.
#include "samples/number_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <version>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "sys/sys.h"

namespace {

// C-locale white space: blank, \t, \n, \v, \f, \r. No setlocale call is ever
// made, so strtod also reads the full stop as the decimal separator.
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(int c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }
bool is_nan_char(int c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_'; }

// A run longer than the buffer keeps this many significant digits and one
// sticky digit for the rest. A halfway point between two doubles has at most
// 768 significant decimal digits (14 hex digits), so the shortened text lies on
// the same side of every halfway point as the full one and rounds alike.
constexpr std::size_t keep_dec = 800;
constexpr std::size_t keep_hex = 32;
// Exponents beyond this give zero or infinity whatever the kept digits are.
constexpr long long exp_limit = 1000000;
// A written exponent saturates at 2^62. The digits move the exponent by at
// most 4 each, and no input holds 2^59 digits (512 PiB), so they add less
// than 2^61 either way: the sum fits a long long, and with a saturated
// exponent it still lies beyond 2^61 on the side of the exact sum, where
// both give zero or infinity.
constexpr long long exp_saturation = 1LL << 62;

// A plain decimal [-]digits[.digits] of at most 15 digits at p, ending at
// *stop: the digits as an integer and the power of ten are then both exact
// doubles, and their quotient is rounded once, exactly as strtod rounds.
// Anything else is left to the general conversions.
bool read_plain(const char *p, const char *end, double &v, const char *&stop) {
    static constexpr double pow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = *p == '-';
    p += negative;
    std::uint64_t m = 0;  // wraps on long runs of digits, which are then refused anyway
    int digits = 0, decimals = 0;
    for (; p < end && is_digit(*p); ++p, ++digits)
        m = m * 10 + static_cast<std::uint64_t>(*p - '0');
    if (p < end && *p == '.')
        for (++p; p < end && is_digit(*p); ++p, ++digits, ++decimals)
            m = m * 10 + static_cast<std::uint64_t>(*p - '0');
    if (digits == 0 || digits > 15)
        return false;
    v = static_cast<double>(m) / pow10[decimals];
    if (negative)
        v = -v;
    stop = p;
    return true;
}

// A reader that waits in read on an empty pipe is woken by every write
// into it, and waking it costs the writer a few microseconds: awk writing
// 4 KiB blocks then takes about a tenth longer than into a file. So once a
// pipe has brought this much, a read that found little is followed by a
// pause before the next one, in which the writer fills the pipe without
// waking anyone. At the rate of the fastest awk the pause holds far less
// than Linux's default pipe of 64 KiB, so there the writer does not wait
// for room; a smaller pipe (two pages, for a user past the system's
// pipe-user-pages-soft) may keep it waiting out the rest of the pause. On
// one CPU the writer and the reader take turns anyway, and a wakeup costs
// no more than the pause's own, so there is none. The pause changes how
// the stream is cut into reads (the next one returns more bytes), never
// the stream's bytes, nor the values read from them.
constexpr long long pause_after = 256 * 1024;
constexpr ssize_t little = 16 * 1024;
constexpr long pause_ns = 100 * 1000;

bool pauses_pay(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && usable_cpus() > 1;
}

long long clamp_exp(long long e) { return e > exp_limit ? exp_limit : e < -exp_limit ? -exp_limit : e; }

}  // namespace

number_reader::number_reader(int fd, char *buf, std::size_t cap, bool (*received)(const char *, std::size_t))
    : fd(fd), received(received), buf(buf), cap(cap), pos(buf), end(buf) {
    *end = '\0';
}

// Moves the unread text to the front of buf and appends what fd has next.
// False when nothing was added: at the end of the input, or with buf full.
bool number_reader::refill() {
    const std::size_t left = end - pos;
    if (pos != buf) {
        std::memmove(buf, pos, left);
        bufoff += pos - buf;
        pos = buf;
        end = buf + left;
        *end = '\0';
    }
    if (eof || left == cap)
        return false;
    if (pause_next) {
        const timespec pause = {0, pause_ns};
        nanosleep(&pause, nullptr);
    }
    ssize_t n;
    do
        n = read(fd, end, cap - left);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n < 0)
            readerr = errno;
        eof = true;
        return false;
    }
    if (received != nullptr && !received(end, static_cast<std::size_t>(n)))
        eof = true;
    end += n;
    pause_next = n < little && bufoff + (end - buf) >= pause_after && pausing();
    *end = '\0';
    return true;
}

// Whether refill pauses; asked only once the input has proved long, so
// that a short one costs no system call for it.
bool number_reader::pausing() {
    if (pauses < 0)
        pauses = pauses_pay(fd) ? 1 : 0;
    return pauses == 1;
}

// Character k places after pos, or -1 past the end of the input. k < cap.
int number_reader::peek(std::size_t k) {
    while (static_cast<std::size_t>(end - pos) <= k)
        if (!refill())
            return -1;
    return static_cast<unsigned char>(pos[k]);
}

bool number_reader::stop_at(long long off, bool text) {
    ended = true;
    stopoff = off;
    at_text = text;
    return false;
}

bool number_reader::next(double &v) {
    if (ended)
        return false;
    if (!skip_space())
        return stop_at(offset(), false);
    // Most columns hold short plain decimals, taken in place when white space
    // or the end of the input follows them.
    const char *stop;
    if (read_plain(pos, end, v, stop) && (stop < end ? is_space(static_cast<unsigned char>(*stop)) : eof)) {
        pos = const_cast<char *>(stop);
        return true;
    }
    if (!run_in_buffer())
        return read_long(v);
    return convert_in_buffer(v);
}

// Moves pos past white space; false at the end of the input.
bool number_reader::skip_space() {
    for (;;) {
        while (pos < end && is_space(static_cast<unsigned char>(*pos)))
            ++pos;
        if (pos < end)
            return true;
        if (!refill())
            return false;
    }
}

// Reads on until the run of non-blank text at pos ends within the buffer, or
// at the end of the input; false when the buffer fills first.
bool number_reader::run_in_buffer() {
    std::size_t runlen = 0;
    for (;;) {
        while (pos + runlen < end && !is_space(static_cast<unsigned char>(pos[runlen])))
            ++runlen;
        if (pos + runlen < end || eof)
            return true;
        if (!refill())
            return eof;
    }
}

// A number never contains white space, so a run that ends before the buffer
// does is converted where it lies; the NUL after end stops strtod.
bool number_reader::convert_in_buffer(double &v) {
#ifdef __cpp_lib_to_chars  // from_chars for doubles; libc++ 14 has none
    const char *q = pos + (*pos == '+' || *pos == '-');
    const bool strtod_only = *pos == '+' || (q[0] == '0' && lower(q[1]) == 'x');
    if (!strtod_only) {
        const auto r = std::from_chars(pos, end, v);
        if (r.ec == std::errc()) {
            pos = const_cast<char *>(r.ptr);
            return true;
        }
    }
#endif
    char *after;
    v = std::strtod(pos, &after);
    if (after == pos)
        return stop_at(offset());
    pos = after;
    return true;
}

// Reads the digits of one part of a mantissa (before or after the point).
// mant keeps the significant digits; exp is the power of the base (10), or of
// 2 for hex, by which the kept digits as an integer must be scaled.
void number_reader::read_digits(int base, std::size_t keep, bool after_point, char *mant, std::size_t &mantlen,
                                bool &sticky, long long &exp) {
    const int shift = base == 16 ? 4 : 1;
    for (int c; (c = peek(0)) >= 0 && (base == 16 ? is_hex_digit(c) : is_digit(c));) {
        advance(1);
        if (mantlen == 0 && c == '0') {
            if (after_point)
                exp -= shift;
        } else if (mantlen < keep) {
            mant[mantlen++] = static_cast<char>(c);
            if (after_point)
                exp -= shift;
        } else {
            sticky = sticky || c != '0';
            if (!after_point)
                exp += shift;
        }
    }
}

// Decimal exponent digits, saturated at exp_saturation.
long long number_reader::read_exponent() {
    long long x = 0;
    for (int c; (c = peek(0)) >= 0 && is_digit(c); advance(1)) {
        const int d = c - '0';
        x = x <= (exp_saturation - d) / 10 ? x * 10 + d : exp_saturation;
    }
    return x;
}

// Whether the next characters are w, in any case.
bool number_reader::peek_word(const char *w) {
    for (std::size_t i = 0; w[i] != '\0'; ++i)
        if (lower(peek(i)) != w[i])
            return false;
    return true;
}

// inf, infinity or nan, with nan's parenthesised characters, after the sign
// in text[0..n); false, taking nothing, when none of them follows.
bool number_reader::read_inf_or_nan(char *text, std::size_t n, double &v) {
    const bool inf = peek_word("inf");
    if (!inf && !peek_word("nan"))
        return false;
    advance(inf && peek_word("infinity") ? 8 : 3);
    std::memcpy(text + n, inf ? "inf" : "nan", 4);
    v = std::strtod(text, nullptr);
    if (!inf && peek(0) == '(') {
        // nan(chars) is taken whole only with its closing parenthesis;
        // otherwise strtod stops at the parenthesis, which begins no number.
        const long long paren = offset();
        advance(1);
        int c;
        while ((c = peek(0)) >= 0 && is_nan_char(c))
            advance(1);
        if (c == ')')
            advance(1);
        else
            stop_at(paren);
    }
    return true;
}

// The base of the number that begins here: 16 after a 0x prefix (taken)
// that a hex digit follows, 10 at a digit or a point and a digit, 0 where
// no number begins.
int number_reader::read_base() {
    if (peek(0) == '0' && lower(peek(1)) == 'x' &&
        (is_hex_digit(peek(2)) || (peek(2) == '.' && is_hex_digit(peek(3))))) {
        advance(2);
        return 16;
    }
    return is_digit(peek(0)) || (peek(0) == '.' && is_digit(peek(1))) ? 10 : 0;
}

// The significant digits, into mant (at least one, and a sticky 1 for any
// others not zero, beyond those kept), with exp the power of the base (10,
// or 2 for hex) by which they are to be scaled. Returns their number.
std::size_t number_reader::read_significand(int base, char *mant, long long &exp) {
    const std::size_t keep = base == 16 ? keep_hex : keep_dec;
    std::size_t mantlen = 0;
    bool sticky = false;
    read_digits(base, keep, false, mant, mantlen, sticky, exp);
    if (peek(0) == '.') {
        advance(1);
        read_digits(base, keep, true, mant, mantlen, sticky, exp);
    }
    if (sticky) {
        mant[mantlen++] = '1';
        exp -= base == 16 ? 4 : 1;
    }
    if (mantlen == 0)
        mant[mantlen++] = '0';
    return mantlen;
}

// A written exponent after mark ('e', or 'p' for hex), taken only when a
// digit follows the mark and its sign; 0 where there is none.
long long number_reader::read_exponent_part(int mark) {
    if (lower(peek(0)) != mark)
        return 0;
    const int s = peek(1);
    const std::size_t digits_at = s == '+' || s == '-' ? 2 : 1;
    if (!is_digit(peek(digits_at)))
        return 0;
    advance(digits_at);
    const long long x = read_exponent();
    return s == '-' ? -x : x;
}

// A run of non-blank text longer than the buffer: recognise what strtod would
// accept, character by character, and convert a shortened equivalent.
bool number_reader::read_long(double &v) {
    const long long start = offset();
    char text[keep_dec + 32];
    std::size_t n = 0;
    if (peek(0) == '+' || peek(0) == '-') {
        text[n++] = static_cast<char>(peek(0));
        advance(1);
    }
    if (read_inf_or_nan(text, n, v))
        return true;
    const int base = read_base();
    if (base == 0)
        return stop_at(start);
    if (base == 16) {
        text[n++] = '0';
        text[n++] = 'x';
    }
    long long exp = 0;
    n += read_significand(base, text + n, exp);
    const int mark = base == 16 ? 'p' : 'e';
    exp += read_exponent_part(mark);
    std::snprintf(text + n, sizeof text - n, "%c%lld", mark, clamp_exp(exp));
    v = std::strtod(text, nullptr);
    return true;
}
