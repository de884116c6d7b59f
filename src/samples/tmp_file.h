// The temporary column file, within the sample input room.
#pragma once

// Creates tmpfn as a new file readable and writable by its owner only (an
// existing file or link of that name is neither followed nor truncated; the
// run then takes /tmp/tallivo_tmp_<pid>_XXXXXX and sets tmpfn to it) and
// returns its descriptor; ends the run with status -1 when it cannot. A
// signal that ends the run from now on removes it.
int create_tmp_file();
