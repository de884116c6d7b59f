// The platform layer on its own: waiting for a process that is not one of the
// run's is a failure, and so is a utility that cannot be started.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "sys/sys.h"

TEST(Sys, AFailedWaitEndsTheRun) {
    // Process 1 is never a child of the test.
    EXPECT_EXIT(wait_utility(1, "init"), testing::ExitedWithCode(255), "^ERROR, waiting for init failed: ");
    int status;
    EXPECT_EXIT(utility_running(1, "init", status), testing::ExitedWithCode(255), "^ERROR, waiting for init failed: ");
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
