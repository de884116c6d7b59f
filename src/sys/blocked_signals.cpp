// The signals a thread holds for a while.
#include <pthread.h>

#include "sys/sys.h"

blocked_signals::blocked_signals(const sigset_t &set) { pthread_sigmask(SIG_BLOCK, &set, &old); }

blocked_signals::~blocked_signals() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
