// The column file's writes: the run writes awk's output into it itself, so
// a write that fails is seen whatever awk says.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "fault_rows.h"

namespace {

// The column file is written by the run, and a write of it that fails fails
// the run at once, before anything else is judged, unless the reading had
// stopped early and every byte up to the end of its stop line was stored:
// bytes past that line are never used. A file-size limit makes the write
// fail with EFBIG, as a full disk does.
std::vector<row> column_file_rows() {
    const std::string million_ones = ones("1000000");
    const auto ones_around_a_word = [](int before) {
        std::string lines;
        for (int i = 0; i < before + 1000; ++i)
            lines += i == before ? "x\n" : "1\n";
        return lines;
    };
    return {
        // the run, not awk, writes the column file: its write fails, whatever
        // awk would have done
        {.name = "the column file past a file-size limit",
         .file = numbered_lines(1, 20000),
         .fsize_limit = 16384,
         .status = 255,
         .err = "ERROR, writing {tmp} failed: File too large\n",
         .files = just_input,
         .tmp_left = true},
        // the limit cuts the last write one byte short: the short write is
        // written on, and that write fails (awk's lines reach the run whole,
        // so the block that crosses the limit starts at a line's start)
        {.name = "the column file one byte past a file-size limit",
         .file = "1\n2\n3\n",
         .fsize_limit = 5,
         .status = 255,
         .err = "ERROR, writing {tmp} failed: File too large\n",
         .files = just_input,
         .tmp_left = true},
        // a limit of 1 KiB (ulimit -f 1 in bash), and a word that ends the
        // reading: bytes past the line where it stops are never used, so
        // their lost write does not count; a write lost before it does
        {.name = "the column file passes a file-size limit after the word that ends the reading",
         .file = ones_around_a_word(100),
         .fsize_limit = 1024,
         .status = 0,
         .out = ones("100") + ask,
         .files = just_input,
         .tmp_left = false},
        {.name = "the column file passes a file-size limit before the word that ends the reading",
         .file = ones_around_a_word(600),
         .fsize_limit = 1024,
         .status = 255,
         .err = "ERROR, writing {tmp} failed: File too large\n",
         .files = just_input,
         .tmp_left = true},
        // the run writes the column file itself, and a write that fails fails
        // the run at once, before anything else is judged: here cat, stalled
        // on its source, is stopped (the limit is the run's, not awk's)
        {.name = "the column file past a file-size limit while cat stalls",
         .file = "x\n",
         .stand_in = "cat",
         .script = "trap '' PIPE\nwhile echo 1 2>/dev/null; do :; done\nexec sleep 100\n",
         .fsize_limit = 8,
         .status = 255,
         .err = "ERROR, writing {tmp} failed: File too large\n",
         .files = {"bin/cat", "in.txt"},
         .tmp_left = true},
        // at an early stop the run reads on for a byte after the line where
        // the reading stopped: the write of that byte may fail, since it is
        // never used, but not that of the line's end
        {.name = "the column file reaches a file-size limit at the end of the line where the reading stops",
         .file = "1\n2\n3\nx\n4\n",
         .stand_in = "awk",
         .script = awk_by_blocks(8),
         .fsize_limit = 8,
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        {.name = "the column file reaches a file-size limit in the line where the reading stops, before its end",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\nx y'\nsleep 0.3\nprintf '\\n4\\n'\nexec sleep 100\n",
         .fsize_limit = 9,
         .status = 255,
         .err = "ERROR, writing {tmp} failed: File too large\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // a write that failed before the end of that line ends the receiving:
        // the run does not wait for awk, which stalls
        {.name = "the column file reaches a file-size limit in the line where the reading stops, and awk stalls",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\nx y'\nexec sleep 100\n",
         .fsize_limit = 8,
         .status = 255,
         .err = "ERROR, writing {tmp} failed: File too large\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // but a failure after what was read was whole does not count: a line
        // follows the one where the reading stopped
        // (a stand-in with no process of its own to leave behind when stopped)
        {.name = "the column file passes a file-size limit a line beyond the 1,000,000th value",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nexec yes 1\n",
         .fsize_limit = 2000010,
         .status = 0,
         .out = limit_warning + million_ones + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
    };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(ColumnFile, FaultMatrixRow, testing::ValuesIn(column_file_rows()), test_name);
