// The verdict rows: how the ends of cat and awk count, with stand-ins that
// fail, cut their output short, stall, or write it in pieces, and the early
// stop, after which the rest of the column is not waited for. Each row has
// one outcome whatever the timing: verdict_test.cpp runs them as they come,
// the chaos tests under random pauses.
#pragma once

#include <csignal>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "fault_rows.h"

// What the utilities write and how they end: stand-ins that fail, cut their
// output short, stall, or write it in pieces.
inline std::vector<row> utility_output_rows() {
    return {
        {.name = "stand-in dirname prints nothing",
         .file = "1\n2\n",
         .stand_in = "dirname",
         .script = "exit 0\n",
         .status = 255,
         .err = "ERROR, popen(dirname in.txt) failed.\n",
         .files = {"bin/dirname", "in.txt"},
         .tmp_left = false},
        // only a final newline is taken off what the utility printed
        {.name = "stand-in basename prints its name without a newline",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .stand_in = "basename",
         .script = "printf data\n",
         .status = 0,
         .out = announce("./data"),
         .files = {"bin/basename", "data_histogram.dat", "data_histogram.dem", "data_stats.txt", "in.txt"},
         .holding = {{"data_stats.txt", report123}},
         .tmp_left = false},
        {.name = "stand-in awk prints values, then exits 1",
         .file = "1\n2\n3\n4\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\n'\nexit 1\n",
         .status = 255,
         .err = "ERROR, awk ended with status 1; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        {.name = "stand-in awk prints values, then is killed",
         .file = "1\n2\n3\n4\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\n'\nkill -9 $$\n",
         .status = 255,
         .err = "ERROR, awk was killed by signal 9; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        {.name = "stand-in cat fails after some values",
         .file = "1\n2\n3\n4\n",
         .stand_in = "cat",
         .script = "printf '1\\n2\\n3\\n'\nexit 2\n",
         .status = 255,
         .err = "ERROR, cat ended with status 2; the column may be incomplete\n",
         .files = {"bin/cat", "in.txt"},
         .tmp_left = true},
        // awk ends every line it writes: a last line without a newline was cut
        // short, even where awk says it went well (some awks exit 0 after
        // their writes failed on a full disk)
        {.name = "stand-in awk cuts its last line, then exits 0",
         .file = "1\n2\n3\n4\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\n12'\n",
         .status = 255,
         .err = "ERROR, awk's output {tmp} was cut short; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // a tab is white space, but no newline: the last line was cut all the same
        {.name = "stand-in awk ends its output with a tab, then exits 0",
         .file = "1\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\n\\t'\n",
         .status = 255,
         .err = "ERROR, awk's output {tmp} was cut short; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        {.name = "stand-in awk cuts its only line: no value read comes first",
         .file = "1\n2\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '12'\n",
         .status = 255,
         .out = no_value,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        {.name = "stand-in awk cuts a line after the word that ends the reading",
         .file = "1\n2\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\nEND\\n4'\n",
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        {.name = "input whose last line has no newline",
         .file = "1\n2\n3",
         .status = 0,
         .out = report123 + ask,
         .files = just_input,
         .tmp_left = false},
        // the run holds no end of the pipe from cat to awk: once awk has gone,
        // cat's next write finds no reader, and the SIGPIPE that ends it counts
        {.name = "stand-in awk reads two lines and exits 0 while cat has more",
         .file = numbered_lines(1, 100000),
         .stand_in = "awk",
         .script = "read -r a\nread -r b\nprintf '%s\\n%s\\n' \"$a\" \"$b\"\n",
         .status = 255,
         .err = "ERROR, cat was killed by signal " + std::to_string(SIGPIPE) + "; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // and so it is in a run started with SIGPIPE ignored: the utilities
        // start with it at its default
        {.name = "stand-in awk reads two lines and exits 0 while cat has more, SIGPIPE ignored at the start",
         .file = numbered_lines(1, 100000),
         .stand_in = "awk",
         .script = "read -r a\nread -r b\nprintf '%s\\n%s\\n' \"$a\" \"$b\"\n",
         .ignored_signals = {SIGPIPE},
         .status = 255,
         .err = "ERROR, cat was killed by signal " + std::to_string(SIGPIPE) + "; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // once awk has failed, the column is lost: a cat stalled on its source
        // is stopped, not waited for
        {.name = "stand-in awk prints values, then is killed, while cat stalls",
         .file = "x\n",
         .stand_in = "cat",
         // writes until awk is gone, then stalls; never a process of its own
         .script = "trap '' PIPE\nwhile echo 1 2>/dev/null; do :; done\nexec sleep 100\n",
         .setup =
             [](const sandbox &b, invocation &) {
                 fake_utility(b, "awk", "head -n 1 >/dev/null\nprintf '1\\n2\\n3\\n'\nkill -9 $$\n");
             },
         .status = 255,
         .err = "ERROR, awk was killed by signal 9; the column may be incomplete\n",
         .files = {"bin/awk", "bin/cat", "in.txt"},
         .tmp_left = true},
        // awk ends its output, and the column file holds awk's output as a
        // whole; only then is awk's status judged: an awk that closes its
        // output and fails later fails the run, and so does a cat that does
        {.name = "stand-in awk closes its output, then fails",
         .file = "1\n2\n3\n4\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\n'\nexec >&-\nsleep 0.3\nexit 1\n",
         .status = 255,
         .err = "ERROR, awk ended with status 1; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true,
         .tmp_holds = "1\n2\n3\n"},
        {.name = "stand-in cat closes its output, then fails",
         .file = "x\n",
         .stand_in = "cat",
         .script = "printf '1\\n2\\n3\\n'\nexec >&-\nsleep 0.3\nexit 1\n",
         .status = 255,
         .err = "ERROR, cat ended with status 1; the column may be incomplete\n",
         .files = {"bin/cat", "in.txt"},
         .tmp_left = true},
        // a stop at text at the very end of awk's output is an end of the
        // column: the last byte there is no newline, so it was cut
        {.name = "stand-in awk exits 0 with the line where the reading stops cut",
         .file = "1\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\nab'\n",
         .status = 255,
         .err = "ERROR, awk's output {tmp} was cut short; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // a stand-in awk that shows the program it was given
        {.name = "a column number beyond int saturates",
         .args = {"99999999999", "in.txt"},
         .file = "1\n2\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\necho \"$1\" >&2\n",
         .status = 255,
         .out = no_value,
         .err = "{print $2147483647}\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // the column file is read while it grows: 1, 25, 3
        {.name = "a number split across awk's writes is read whole",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2'\nsleep 0.3\nprintf '5\\n3\\n'\n",
         .status = 0,
         // sum 29; squared deviations 75.111 + 44.444 + 235.111 = 354.667, / 2; the windows
         // reach the 25 on the far side: 25 - 9.666667 and 25 - 3
         .out = report({.n = "3",
                        .mean = "9.666667",
                        .median = "3.000000",
                        .variance = "177.333333",
                        .sd = "13.316656",
                        .range = "24.000000",
                        .min = "1.000000",
                        .max = "25.000000",
                        .mean_hw = {"15.333333", "15.333333", "15.333333"},
                        .median_hw = {"22.000000", "22.000000", "22.000000"}}) +
                ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        // a NUL in the column file ends the reading like any other text (what
        // awks do with a NUL in their input differs)
        {.name = "NUL byte in the column ends the reading",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\0\\n3\\n'\n",
         .status = 0,
         .out = report({.n = "2",
                        .mean = "1.500000",
                        .median = "1.500000",
                        .variance = "0.500000",
                        .sd = "0.707107",
                        .range = "1.000000",
                        .min = "1.000000",
                        .max = "2.000000",
                        .mean_hw = {"0.500000", "0.500000", "0.500000"},
                        .median_hw = {"0.500000", "0.500000", "0.500000"}}) +
                ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        {.name = "negative column: awk's message, then no value",
         .args = {"-1", "in.txt"},
         .file = "1\n2\n",
         .status = 255,
         .out = no_value,
         .utility_message = "",
         .files = just_input,
         .tmp_left = true},
        // the names may reach the pipe in as many pieces as they have bytes
        {.name = "dirname and basename print a byte at a time",
         .args = {"1", "sub/in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .stand_in = "dirname",
         .script = one_byte_at_a_time("sub"),
         .setup = [](const sandbox &b, invocation &) { fake_utility(b, "basename", one_byte_at_a_time("in.txt")); },
         .status = 0,
         .out = announce("sub/in"),
         .files = {"bin/basename", "bin/dirname", "sub/in.txt", "sub/in_histogram.dat", "sub/in_histogram.dem",
                   "sub/in_stats.txt"},
         .holding = {{"sub/in_stats.txt", report123}, {"sub/in_histogram.dat", dat123}},
         .tmp_left = false},
    };
}

// Once the reading stops and a byte follows the line where it stopped, the
// rest of the column is not waited for.
inline std::vector<row> early_stop_rows() {
    const std::string million_ones = ones("1000000");
    // awk's output ends with the line where the reading stops, a while
    // after it began
    const auto awk_ends_on_the_stop_line = [](const sandbox &b, invocation &) {
        fake_utility(b, "awk", real_utility("cat") + " >/dev/null\nprintf '1\\n2\\n3\\nx y'\nsleep 0.3\necho\n");
    };
    std::string ones_then_word;  // 65,540 bytes: a pipe holds 65,536 of them, up to "abc "
    for (int i = 0; i < 32766; ++i)
        ones_then_word += "1\n";
    ones_then_word += "abc def\n";
    return {
        // the rest of the line where the reading stops waits in the pipe: it is
        // read on, and the output, which ends after it, is not cut
        {.name = "an awk that went well, the rest of the stop's line still in the pipe",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nexec cat \"$0.out\"\n",
         .setup = [ones_then_word](const sandbox &b, invocation &) { b.write("bin/awk.out", ones_then_word); },
         .status = 0,
         .out = ones("32766") + ask,
         .files = {"bin/awk", "bin/awk.out", "in.txt"},
         .tmp_left = false},
        {.name = "an endless column stops at 1,000,000 values",
         .args = {"0", "in.txt"},
         .file = "x\n",
         .stand_in = "cat",
         .script = "exec yes '1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1'\n",
         .status = 0,
         .out = limit_warning + million_ones + ask,
         .files = {"bin/cat", "in.txt"},
         .tmp_left = false},
        {.name = "an endless column stops at a word",
         .file = "x\n",
         .stand_in = "cat",
         .script = "printf '1\\n2\\n3\\nx\\n'\nexec yes 1\n",
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/cat", "in.txt"},
         .tmp_left = false},
        // awk reads and writes in blocks: enough lines after the word that
        // the word reaches the file while the source still runs
        {.name = "an endless source through a wrapper cat stops at a word",
         .file = "x\n",
         .stand_in = "cat",
         .script = wrapping_cat("printf '1\\n2\\n3\\nx\\n'; yes 0 | head -n 100000"),
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/cat", "in.txt"},
         .tmp_left = false},
        // a utility that had failed before the reading stopped may have cut
        // the column short: here a word (1.5e-3 becomes 1.5 and e), there the
        // 1,000,000th number (12.345 becomes 12.3); the reading reads on, finds
        // the end of awk's output, and so the ends count, SIGKILL too
        {.name = "stand-in cat dies in the middle of a number",
         .file = "x\n",
         .stand_in = "cat",
         .script = cat_that_ends_first("printf '1\\n2\\n4\\n1.5e'", "exit 1"),
         .status = 255,
         .err = "ERROR, cat ended with status 1; the column may be incomplete\n",
         .files = {"bin/cat", "in.txt"},
         .tmp_left = true},
        {.name = "awk is killed in the middle of the 1,000,000th value",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nyes 1 | head -n 999999\nprintf 12.3\nkill -9 $$\n",
         .status = 255,
         .out = limit_warning,
         .err = "ERROR, awk was killed by signal 9; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // awk pauses in the line where the reading stops, after cat failed:
        // the run waits for the line to end and for a byte after it, and the
        // line, written in pieces, is longer than any one look at it
        {.name = "stand-in awk writes the line where the reading stops in pieces, then a line",
         .file = "x\n",
         .stand_in = "cat",
         .script = cat_that_ends_first("printf '1\\n'", "exit 1"),
         .setup =
             [](const sandbox &b, invocation &) {
                 fake_utility(
                     b, "awk",
                     real_utility("cat") +
                         " >/dev/null\nprintf '1\\n2\\n3\\nx '\nfor i in 1 2; do sleep 0.1; printf '%3000s' ''; "
                         "done\nprintf '\\n4\\n'\nexec sleep 100\n");
             },
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "bin/cat", "in.txt"},
         .tmp_left = false},
        // and when awk's output ends with that line instead, cat's end counts,
        // a death by SIGKILL too
        {.name = "stand-in cat fails, and awk ends its output with the line where the reading stops",
         .file = "x\n",
         .stand_in = "cat",
         .script = cat_that_ends_first("printf '1\\n'", "exit 1"),
         .setup = awk_ends_on_the_stop_line,
         .status = 255,
         .err = "ERROR, cat ended with status 1; the column may be incomplete\n",
         .files = {"bin/awk", "bin/cat", "in.txt"},
         .tmp_left = true},
        {.name = "stand-in cat killed by SIGKILL, and awk ends its output with the line where the reading stops",
         .file = "x\n",
         .stand_in = "cat",
         .script = cat_that_ends_first("printf '1\\n'", "kill -9 $$"),
         .setup = awk_ends_on_the_stop_line,
         .status = 255,
         .err = "ERROR, cat was killed by signal 9; the column may be incomplete\n",
         .files = {"bin/awk", "bin/cat", "in.txt"},
         .tmp_left = true},
        // the utilities are stopped at the early stop itself, not only when the
        // run ends: SIGKILL at the question, which no handler sees, finds an
        // awk that stalls (and would never write again) gone already
        {.name = "SIGKILL at the question after the reading stopped at a word",
         .file = "1\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\nx\\n4\\n'\nexec sleep 100\n",
         .interrupt = {.sig = SIGKILL, .when_out = ask},
         .status = 128 + SIGKILL,
         .out = report123 + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // any byte after the line where the reading stopped shows that line
        // whole, a NUL too; here cat failed before awk wrote it all
        {.name = "a NUL after the line where the reading stops, after cat failed",
         .file = "x\n",
         .stand_in = "cat",
         .script = "printf '1\\n'\nexit 1\n",
         .setup =
             [](const sandbox &b, invocation &) {
                 fake_utility(b, "awk", real_utility("cat") + " >/dev/null\nprintf '1\\n2\\n3\\nx\\n\\0'\n");
             },
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "bin/cat", "in.txt"},
         .tmp_left = false},
        // the line where the reading stopped is longer than any one look at
        // it, and awk's output ends with it: cat's failure counts
        {.name = "stand-in cat fails with a long last line where the reading stops",
         .file = "x\n",
         .stand_in = "cat",
         .script = cat_that_ends_first("printf '1\\n'", "exit 1"),
         .setup =
             [](const sandbox &b, invocation &) {
                 fake_utility(b, "awk", real_utility("cat") + " >/dev/null\nprintf '1\\n2\\n3\\nx %5000s\\n' ''\n");
             },
         .status = 255,
         .err = "ERROR, cat ended with status 1; the column may be incomplete\n",
         .files = {"bin/awk", "bin/cat", "in.txt"},
         .tmp_left = true},
        // the temporary file left holds at least the line where the reading stopped
        {.name = "a header in front of an endless column",
         .file = "x\n",
         .stand_in = "cat",
         .script = "echo value\nexec yes 1\n",
         .status = 255,
         .out = no_value,
         .files = {"bin/cat", "in.txt"},
         .tmp_left = true,
         .tmp_starts = "value\n"},
        // cat has ended (clean) long before the reading stops: the awk that
        // still runs is stopped all the same, and how it then ends does not count
        {.name = "an awk still running after cat has ended stops at a word",
         .file = "1\n2\n3\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nsleep 0.1\nprintf '1\\n2\\n3\\nx\\n4\\n'\nexec sleep 100\n",
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
    };
}

// One input, one outcome, whatever the timing: cat writes, then exits 1, its
// end fixed before awk sees a byte, and awk writes as the awk on PATH does,
// line by line, or by block with a pause right after the line where the
// reading stops. The verdict waits for a byte after that line, or for the
// end of awk's output, which is then the end of the column.
inline std::vector<row> one_outcome_rows() {
    const std::string cat_failed = "ERROR, cat ended with status 1; the column may be incomplete\n";
    struct input {
        const char *what;
        std::string output;         // cat's, a shell command
        std::size_t stop_line_end;  // in awk's output: the block before the pause
        bool short_enough_by_line;
        int status;
        std::string out, err;
    };
    const std::vector<input> inputs = {
        {"a word, then a line", "printf '1\\n2\\n3\\nx\\n4\\n'", 8, true, 0, report123 + ask, ""},
        {"a word on the last line", "printf '1\\n2\\n3\\nx\\n'", 8, true, 255, "", cat_failed},
        // awk ends the line cut short; 1e is read as 1 and e
        {"a last line cut short", "printf '1\\n2\\n3\\n1e'", 6, true, 255, "", cat_failed},
        {"a word that ends a block of 4,096 bytes", "yes 1 | head -n 2047; echo x; yes 1 | head -n 5000", 4096, false,
         0, ones("2047") + ask, ""},
        {"exactly 1,000,000 lines", "yes 1 | head -n 1000000", 2000000, false, 255, limit_warning, cat_failed},
        {"1,000,001 lines", "yes 1 | head -n 1000001", 2000000, false, 0, limit_warning + ones("1000000") + ask, ""},
    };
    static std::deque<std::string> names;  // rows name themselves by pointer
    std::vector<row> rows;
    for (const input &in : inputs) {
        std::vector<std::pair<const char *, std::string>> awks = {
            {"the awk on PATH", ""}, {"an awk that writes by block", awk_by_blocks(in.stop_line_end)}};
        if (in.short_enough_by_line)
            awks.emplace_back("an awk that writes by line", awk_by_lines);
        for (const auto &awk : awks) {
            const std::string &script = awk.second;
            names.push_back(std::string("cat fails after ") + in.what + ", through " + awk.first);
            rows.push_back({.name = names.back().c_str(),
                            .file = "x\n",
                            .stand_in = "cat",
                            .script = cat_that_ends_first(in.output, "exit 1"),
                            .setup =
                                [script](const sandbox &b, invocation &) {
                                    if (!script.empty())
                                        fake_utility(b, "awk", script);
                                },
                            .status = in.status,
                            .out = in.out,
                            .err = in.err,
                            .files = script.empty() ? std::vector<std::string>{"bin/cat", "in.txt"}
                                                    : std::vector<std::string>{"bin/awk", "bin/cat", "in.txt"},
                            .tmp_left = in.status != 0});
        }
    }
    return rows;
}

// The family's rows, its sections in the order of the tests.
inline std::vector<row> verdict_rows() {
    std::vector<row> rows;
    for (const auto section : {utility_output_rows, early_stop_rows, one_outcome_rows})
        for (row &r : section())
            rows.push_back(std::move(r));
    return rows;
}
