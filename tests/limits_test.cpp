// Black-box runs at the tool's limits and under load, where nothing is at
// fault: the longest path it takes, ten million lines in bounded memory, no
// room for a thread, and many runs at once, which must never share a
// temporary file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include "expected.h"
#include "harness.h"
#include "same_text.h"

TEST(Limits, PathOf255CharactersWorks) {
    // d.../n....extension-of-15: every derived name is shorter than the path
    sandbox box;
    const std::string dir = std::string(200, 'd');
    std::string path = dir + "/" + std::string(255 - 200 - 1 - 15, 'n') + ".extension-of15";
    ASSERT_EQ(path.size(), 255u);
    box.write(path, "1\n2\n3\n");
    const run_result r = box.run({{"1", path, "noninter"}});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string prefix = path.substr(0, path.size() - 15);
    EXPECT_EQ(r.out, announce(prefix));
    EXPECT_EQ(box.read(prefix + "_stats.txt"), one_two_three);
    EXPECT_EQ(box.read(prefix + "_histogram.dat"), dat123);
}

TEST(Limits, TenMillionLinesUseTheFirstMillionInBoundedMemory) {
    sandbox box;
    {
        // 1 to 1,000,000, then -1 9,000,000 times, written in large blocks
        std::ofstream out(box.path("in.txt"), std::ios::binary);
        out << numbers(1, 1000000);
        std::string minus_ones;
        for (int i = 0; i < 1000000; ++i)
            minus_ones += "-1\n";
        for (int k = 0; k < 9; ++k)
            out << minus_ones;
    }
    // The input is its own first column, so a stand-in awk that copies it
    // gives the tool what awk would; the test is about the tool, and some
    // awks take many seconds over ten million lines.
    fake_utility(box, "awk", "exec cat\n");
    invocation inv{{"1", "in.txt", "noninter"}};
    inv.path = fake_path(box);
    const run_result r = box.run(inv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(limit_warning, 0), 0u);
    EXPECT_NE(box.read("in_stats.txt").find("\tnb of samples = 1000000\n\tmean = 500000.500000\n"), std::string::npos);
#ifndef TALLIVO_SANITIZED
    // the 8 MB store and the program itself, whatever the input's size
    EXPECT_LT(r.maxrss, 12 * 1024) << "KiB";
#endif
}

TEST(Limits, NoRoomForAThreadGivesTheSameResults) {
    // 70,000 distinct values: the sort shares them among its tasks, and the
    // data file, a line for each at the step 1, is long enough to be
    // formatted on threads. With every thread refused, the main thread does
    // it all, to the same bytes.
    sandbox box;
    box.write("in.txt", numbers(1, 70000));
    invocation inv{{"1", "in.txt"}};
    inv.input = "y 1\n";
    const run_result plain = box.run(inv);
    EXPECT_EQ(plain.status, 0) << plain.err;
    const std::string data = box.read("in_histogram.dat");
    inv.environment = preloading(box, NO_THREADS_SHIM);
    inv.environment.push_back("NO_THREADS_NOTE=" + box.path("refused"));
    const run_result refused = box.run(inv);
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_EQ(refused.out, plain.out);
    EXPECT_EQ(refused.err, "");
    EXPECT_TRUE(same_text(box.read("in_histogram.dat"), data));
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1) {
        EXPECT_NE(box.read("refused"), "") << "the tool started no thread to be refused";
    }
}

TEST(Concurrency, SixtyFourRunsAtOnce) {
    // Run k reads k, k+1, k+2 (mean k+1), half of them non-interactive. Its
    // awk, a stand-in that runs the real one, notes the files the tool holds
    // open, so that each run's column file shows whose it is: named after the
    // run's own process id, not a fresh name beside a shared one.
    constexpr int runs = 64;
    std::vector<std::unique_ptr<sandbox>> boxes;
    for (int k = 0; k < runs; ++k) {
        boxes.push_back(std::make_unique<sandbox>());
        boxes.back()->write("in.txt",
                            std::to_string(k) + "\n" + std::to_string(k + 1) + "\n" + std::to_string(k + 2) + "\n");
        fake_utility(*boxes.back(), "awk",
                     "for f in /proc/$PPID/fd/*; do readlink \"$f\"; done >\"$0.held\"\nexec " + real_utility("awk") +
                         " \"$@\"\n");
    }
    std::vector<run_result> results(runs);
    std::vector<std::thread> threads;
    for (int k = 0; k < runs; ++k)
        threads.emplace_back([&, k] {
            invocation inv{{"1", "in.txt"}};
            inv.path = fake_path(*boxes[k]);
            if (k % 2)
                inv.args.push_back("noninter");
            results[k] = boxes[k]->run(inv);
        });
    for (auto &t : threads)
        t.join();
    for (int k = 0; k < runs; ++k) {
        char mean[64];
        std::snprintf(mean, sizeof mean, "\tmean = %d.000000\n", k + 1);
        const std::string report_text = k % 2 ? boxes[k]->read("in_stats.txt") : results[k].out;
        EXPECT_EQ(results[k].status, 0) << k << results[k].err;
        EXPECT_NE(report_text.find(mean), std::string::npos) << k;
        EXPECT_NE(report_text.find("\tnb of samples = 3\n"), std::string::npos) << k;
        EXPECT_NE(boxes[k]->read("bin/awk.held").find(tmp_name(results[k].pid) + "\n"), std::string::npos) << k;
    }
}
