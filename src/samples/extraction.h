// The extraction of the column, within the sample input room: cat -- origifn
// | awk '{print $col}' started without a shell, awk's output on a pipe to the
// run, and, once the reading of that output has stopped, the end of cat and
// awk and the verdict on how they ended. Reads origifn and tmpfn.
#pragma once

// Starts cat and awk and returns the read end of awk's output; ends the run
// with status -1 when either cannot be started.
int start_extraction(int col);

// How the reading of awk's output ended, as far as the verdict needs it.
struct extraction_end {
    bool early;  // it stopped before the end of awk's output, and a received byte follows the line where it did
    bool cut;    // the last byte received is no newline
};

// Stops cat and awk, whose ends then do not count, and closes fd: at an
// early stop, and before a failure of the loading is told.
void stop_extraction(int fd);

// Ends cat and awk once the reading has stopped, and closes fd: at an early
// stop both are stopped; at the end of awk's output awk is waited for,
// then cat, which is stopped instead after a failed or cut awk.
void end_extraction(int fd, const extraction_end &e);

// Ends the run with status -1 and its message when how cat or awk ended
// fails it.
void judge_extraction(const extraction_end &e);
