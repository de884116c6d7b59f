// Number reading for the column file: skips C-locale white space, then takes
// the longest text that strtod accepts, exactly as strtod reads it, and stops
// for good at the first text that begins no number. The text streams through a
// caller-owned buffer, so the file is never held in memory as a whole.
#pragma once

#include <cstddef>

class number_reader {
public:
    // Reads fd (a pipe, or a file from its current offset) with read, which
    // waits on a pipe until its writer writes or ends. buf holds cap + 1
    // bytes (one for a terminating NUL); cap must be at least 64. received(),
    // if given, is handed every block read before any of it is used;
    // when it returns false, the input ends after that block.
    number_reader(int fd, char *buf, std::size_t cap, bool (*received)(const char *, std::size_t) = nullptr);

    // Stores the next number in v; false at the end of the input, at text that
    // begins no number, or after a read error.
    bool next(double &v);

    // Offset from the reader's start at which reading stopped (after next()
    // returned false).
    long long stop_offset() const { return stopoff; }

    // Offset from the reader's start of the first character not yet taken.
    long long position() const { return offset(); }

    // errno of a failed read, 0 when the input ended normally.
    int read_error() const { return readerr; }

    // True when reading stopped at text that begins no number, false when it
    // stopped at the end of the input (after next() returned false).
    bool stopped_at_text() const { return at_text; }

    // True once the input has ended: a read found its end or failed, or
    // received() refused a block.
    bool saw_end() const { return eof; }

private:
    bool refill();
    bool pausing();
    int peek(std::size_t k);
    void advance(std::size_t k) { pos += k; }
    long long offset() const { return bufoff + (pos - buf); }
    bool stop_at(long long off, bool text = true);
    bool skip_space();
    bool run_in_buffer();
    bool convert_in_buffer(double &v);
    bool read_long(double &v);
    bool peek_word(const char *w);
    bool read_inf_or_nan(char *text, std::size_t n, double &v);
    int read_base();
    std::size_t read_significand(int base, char *mant, long long &exp);
    long long read_exponent_part(int mark);
    void read_digits(int base, std::size_t keep, bool after_point, char *mant, std::size_t &mantlen, bool &sticky,
                     long long &exp);
    long long read_exponent();

    int fd;
    bool (*received)(const char *, std::size_t);
    char *buf;
    std::size_t cap;
    char *pos;
    char *end;
    long long bufoff = 0;  // file offset of buf[0]
    bool eof = false;
    bool ended = false;
    long long stopoff = 0;
    bool at_text = false;
    int readerr = 0;
    int pauses = -1;          // 1 when fd is a pipe and the run has more than one CPU (see refill), -1 unknown
    bool pause_next = false;  // the last read from the pipe found little
};
