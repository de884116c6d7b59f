// Within the platform room: the signal dispositions a utility starts with.
#pragma once

#include <csignal>

// The signals a utility starts with at their default action: all but those
// that were ignored when the run started and stay so.
sigset_t utility_defaults();
