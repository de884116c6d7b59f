// Sample input: the temporary column file, from its name to its deletion, and
// the loading of the column's values into the sample store (val, valnb).
#pragma once

// Sets tmpfn to /tmp/tallivo_tmp_<pid>.
void form_tmp_file_name();

// Creates tmpfn as a new file readable and writable by its owner only (an
// existing file or link of that name is neither followed nor truncated) and
// returns its descriptor; ends the run with status -1 when it cannot.
int create_tmp_file();

// Starts cat -- origifn | awk '{print $col}' with awk's output going to
// tmpfd, and returns while they run.
void start_extraction(int col, int tmpfd);

// True while either utility still runs, so that the column file may grow.
bool extraction_more();

// Wait statuses of the two utilities of one extraction.
struct extraction {
    int cat_status;
    int awk_status;
};

// Waits for both utilities to end.
extraction finish_extraction();

// Reads the numbers of the column file open at fd, from its start, into
// val/valnb; while more() says the file may grow, waits for the rest.
// Returns 0, or the errno of a failed read.
int read_samples(int fd, bool (*more)());

// The whole of loading: creates tmpfn, extracts column col of origifn into it
// and loads it. Returns with at least 2 values, or ends the run with status -1.
void load_column(int col);

// Removes tmpfn; the run's last act.
void delete_tmp_file();
