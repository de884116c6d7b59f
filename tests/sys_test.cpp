// The platform layer on its own: waiting for a process that is not one of the
// run's is a failure, and so is a utility that cannot be started; a stream
// is written only when its flush and its error flag both say so.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/sys.h"

TEST(Sys, AFailedWaitEndsTheRun) {
    // Process 1 is never a child of the test.
    EXPECT_EXIT(wait_utility(1, "init"), testing::ExitedWithCode(255), "^ERROR, waiting for init failed: ");
}

// Stop first, then look: a utility that had ended keeps its own end, one
// still running dies of the stop.
TEST(Sys, AStopChangesOnlyAUtilityStillRunning) {
    char sh[] = "sh", c[] = "-c", fails[] = "exit 3", runs[] = "exec sleep 100";
    char *const ended_argv[] = {sh, c, fails, nullptr};
    char *const running_argv[] = {sh, c, runs, nullptr};
    const pid_t ended = spawn_utility(ended_argv, -1, -1);
    const pid_t running = spawn_utility(running_argv, -1, -1);
    ASSERT_GT(ended, 0);
    ASSERT_GT(running, 0);
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);
    kill_utility(ended);
    kill_utility(running);
    const int ended_status = wait_utility(ended, "sh");
    const int running_status = wait_utility(running, "sh");
    EXPECT_TRUE(WIFEXITED(ended_status) && WEXITSTATUS(ended_status) == 3) << ended_status;
    EXPECT_TRUE(WIFSIGNALED(running_status) && WTERMSIG(running_status) == SIGKILL) << running_status;
}

TEST(Sys, AUtilityRunsAndIsWaitedFor) {
    char sh[] = "sh", c[] = "-c", script[] = "exit 3";
    char *const argv[] = {sh, c, script, nullptr};
    const pid_t pid = spawn_utility(argv, -1, -1);
    ASSERT_GT(pid, 0);
    const int status = wait_utility(pid, "sh");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);

    char missing[] = "no-such-utility-anywhere";
    char *const nothing[] = {missing, nullptr};
    EXPECT_EQ(spawn_utility(nothing, -1, -1), -1);
}

TEST(Sys, StoppedUtilitiesAreReaped) {
    char sleep[] = "sleep", secs[] = "100";
    char *const argv[] = {sleep, secs, nullptr};
    const pid_t pid = spawn_utility(argv, -1, -1);
    ASSERT_GT(pid, 0);
    stop_utilities();
    // reaped: the process id is no longer this process's child
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

#ifdef CLONE_NEWPID
namespace {

// In a PID namespace of its own, as its first process, in a process group
// of its own: kill_utility of -1 and of 0, which would reach every process
// of the namespace and of the group, among them a sleeper beside it; then a
// SIGTERM to the sleeper. Exits 0 when the sleeper ended by the SIGTERM
// alone, 1 when a SIGKILL had come first, 2 when there is no namespace.
[[noreturn]] void kill_below_1_in_a_namespace() {
    if (unshare(CLONE_NEWPID) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
        _exit(2);
    const pid_t first = fork();
    if (first != 0) {
        int status = 0;
        while (first > 0 && waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(first > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 3);
    }
    if (setpgid(0, 0) != 0)
        _exit(3);
    const pid_t sleeper = fork();
    if (sleeper == 0) {
        std::signal(SIGTERM, SIG_DFL);
        for (;;)
            pause();
    }
    kill_utility(-1);
    kill_utility(0);
    // a SIGKILL sent before fixes the end, whatever comes after it
    kill(sleeper, SIGTERM);
    int status = 0;
    while (waitpid(sleeper, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
}

}  // namespace
#endif

// A pid below 1 names a process group, or every process the caller may
// signal, and is never a utility's.
TEST(Sys, NoPidBelow1IsSignalled) {
#ifdef CLONE_NEWPID
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        kill_below_1_in_a_namespace();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no PID namespace of its own here, in which a kill of -1 would be safe";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a signal reached a process beside the caller";
#else
    GTEST_SKIP() << "no PID namespaces here, in which a kill of -1 would be safe";
#endif
}

TEST(Sys, AStreamWithItsErrorFlagSetHasFailed) {
    std::FILE *buffered = std::fopen("/dev/full", "we");
    std::FILE *unbuffered = std::fopen("/dev/full", "we");
    if (buffered == nullptr || unbuffered == nullptr)
        GTEST_SKIP() << "no /dev/full";
    // the flush fails, and says why
    ASSERT_NE(std::fputs("x", buffered), EOF);
    EXPECT_EQ(finish_stream(buffered, true), ENOSPC);
    // the write failed at once, so the flush has nothing left and succeeds:
    // the flag alone tells, and the reason went with the write
    ASSERT_EQ(std::setvbuf(unbuffered, nullptr, _IONBF, 0), 0);
    ASSERT_EQ(std::fputs("x", unbuffered), EOF);
    ASSERT_EQ(std::fflush(unbuffered), 0);
    EXPECT_EQ(finish_stream(unbuffered, true), EIO);
}

TEST(Sys, AStreamWhoseCloseFailsHasFailed) {
    // Everything was flushed, but the close fails: here its descriptor was
    // taken away behind its back (EBADF); on some file systems a write
    // that failed is only told at the close.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::FILE *fp = fdopen(fds[1], "w");
    ASSERT_NE(fp, nullptr);
    ASSERT_NE(std::fputs("x", fp), EOF);
    ASSERT_EQ(std::fflush(fp), 0);
    ASSERT_EQ(close(fds[1]), 0);
    EXPECT_EQ(finish_stream(fp, true), EBADF);
    close(fds[0]);
}
