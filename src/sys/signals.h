// Within the platform room, from signals.cpp to the start of a utility: the
// signal dispositions a utility starts with.
#pragma once

#include <csignal>

// The signals a utility's start sets to their default action: all but those
// that were ignored when the run started, which the utility gets as the run
// has them: still ignored, but SIGCHLD, which the run has set to its default
// for itself (stop_on_signals). SIGPIPE is always among them: the read end of
// a utility's output is closed once the run no longer needs it (or the run is
// gone), and the utility must then end.
sigset_t utility_defaults();
