// Sample input: the temporary column file, from its name to its deletion, and
// the loading of the column's values into the sample store. Reads origifn;
// writes tmpfn, val and valnb.
#pragma once

// Sets tmpfn to /tmp/tallivo_tmp_<pid>.
void form_tmp_file_name();

// Creates tmpfn (or, when that name is taken, a fresh name beside it, which
// then replaces tmpfn), extracts column col of origifn into it with
// cat -- origifn | awk '{print $col}', and loads its numbers into val/valnb
// while awk writes. Returns with at least 2 values, or ends the run with
// status -1 after its message.
void load_column(int col);

// Removes tmpfn; the run's last act.
void delete_tmp_file();
