// Shared by the platform layer's own files alone: the lock that open_output
// takes is kept when its stream is closed.
#pragma once

// Called before the stream on fd is closed: when fd holds the lock of an
// output, a copy of it takes over the lock, to the end of the run.
void keep_output_lock(int fd);
