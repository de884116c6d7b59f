// Sample input: the temporary column file, from its name to its deletion, and
// the loading of the column's values into the sample store (val, valnb).
#pragma once

// Sets tmpfn to /tmp/tallivo_tmp_<pid>.
void form_tmp_file_name();

// Creates tmpfn as a new file readable and writable by its owner only (an
// existing file or link of that name is neither followed nor truncated) and
// returns its descriptor; ends the run with status -1 when it cannot.
int create_tmp_file();

// Wait statuses of the two utilities of one extraction.
struct extraction {
    int cat_status;
    int awk_status;
};

// Runs cat -- origifn | awk '{print $col}' with awk's output going to tmpfd,
// and waits for both.
extraction extract_column(int col, int tmpfd);

// Loads the numbers of the column file open at fd into val/valnb, from its
// start. Ends the run with status -1 when fewer than 2 values were read.
void load_samples(int fd);

// The whole of loading: creates tmpfn, extracts column col of origifn into it
// and loads it. Returns with at least 2 values, or ends the run with status -1.
void load_column(int col);

// Removes tmpfn; the run's last act.
void delete_tmp_file();
