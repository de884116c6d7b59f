// A /tmp of the run's own (a mount namespace, root only): one with no room
// for the column file, one that is read-only, one the run may not write.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sched.h>
#if __has_include(<sys/mount.h>)
#include <sys/mount.h>
#endif
#include <unistd.h>

#include "fault_rows.h"

// A column file that /tmp has no room for: the run's write of it fails, and
// the run fails with it, whatever awk does. busybox's awk exits 0 after its
// own writes failed, and a full file system cuts a file at a page boundary,
// where lines of 8 bytes always end: no look at what awk wrote could see the
// cut. The run has a 64 KiB /tmp of its own; the input is 800,000 bytes.
TEST(FaultMatrix, ColumnFileOnAFullTmp) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a /tmp of its own needs root";
    std::string input;
    char line[16];
    for (int i = 0; i < 100000; ++i)
        input.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%07.3f\n", i / 1000.0)));
    // as root this must run, busybox too: CI runs as root, and a skip there would hide the fault
    ASSERT_TRUE(installed("busybox")) << "busybox is needed for this test";
    for (const char *awk : {"exec busybox awk \"$@\"\n", ""}) {
        sandbox box;
        box.write("in.txt", input);
        invocation inv{{"1", "in.txt", "noninter"}};
        if (*awk != '\0') {
            fake_utility(box, "awk", awk);
            inv.path = fake_path(box);
        }
        inv.tmp_tmpfs_size = "64k";
        inv.tmp_left = true;
        const run_result r = box.run(inv);
        EXPECT_EQ(r.status, 255) << awk;
        EXPECT_EQ(r.out, "") << awk;
        EXPECT_EQ(r.err, with_tmp("ERROR, writing {tmp} failed: No space left on device\n", r.pid)) << awk;
        // the statistics file is made before the column is read, and stays empty
        EXPECT_EQ(box.read("in_stats.txt"), "") << awk;
    }
}

TEST(FaultMatrix, ReadOnlyTmp) {
    // /tmp read-only for this test process and the runs it starts alone: a
    // mount namespace of its own, in which a read-only view of /tmp is
    // mounted over it for the run and taken away after it.
#ifdef CLONE_NEWNS
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make /tmp read-only for one process";
    sandbox box;
    box.write("in.txt", "1\n2\n3\n");
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
    if (mount("/tmp", "/tmp", nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "/tmp cannot be mounted over: " << std::strerror(errno);
    if (mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        const int err = errno;
        umount("/tmp");
        GTEST_SKIP() << "/tmp cannot be made read-only: " << std::strerror(err);
    }
    const run_result r = box.run({{"1", "in.txt"}});
    ASSERT_EQ(umount("/tmp"), 0) << std::strerror(errno);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR, cannot create " + tmp_name(r.pid) + ": Read-only file system\n");
    EXPECT_EQ(box.files(), std::vector<std::string>{"in.txt"});
#else
    GTEST_SKIP() << "no mount namespaces here";
#endif
}

// A /tmp the run may not write: its own message, for the name it tried,
// and no other name tried beside it (a name beside the first is only for
// one that an old run left).
TEST(FaultMatrix, UnwritableTmp) {
    if (geteuid() != 0 || !can_drop_read_override())
        GTEST_SKIP() << "a /tmp of its own needs root, and root must be able to drop its override";
    sandbox box;
    box.write("in.txt", "1\n2\n3\n");
    invocation inv{{"1", "in.txt"}};
    inv.tmp_tmpfs_size = "64k,mode=555";
    inv.without_read_override = true;
    const run_result r = box.run(inv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR, cannot create " + tmp_name(r.pid) + ": Permission denied\n");
    EXPECT_EQ(box.files(), std::vector<std::string>{"in.txt"});
}
