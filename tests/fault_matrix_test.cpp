// The fault matrix: each row sets up one bad input, missing utility, failing
// stream or hostile file system state, runs the tool, and checks its status,
// both message streams and every file it leaves. "{tmp}" in an expected text
// stands for the run's temporary file name.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include "expected.h"
#include "harness.h"

namespace {

std::string with_tmp(std::string text, int pid) {
    for (std::size_t at; (at = text.find("{tmp}")) != std::string::npos;)
        text.replace(at, 5, tmp_name(pid));
    return text;
}

const std::string full = "No space left on device";
const std::string no_value = "ERROR: no value read in {tmp}\n";
const std::string in_files[] = {"in.txt", "in_histogram.dat", "in_histogram.dem", "in_stats.txt"};

// 1 2 3 and its histogram with the default step
const std::string dat123 = "1.005000 1\n2.005000 1\n3.005000 1\n";

struct row {
    const char *name;
    std::function<void(const sandbox &, invocation &)> setup;
    int status;
    std::string out;                 // exact; "*" accepts anything
    std::string err;                 // exact; a trailing "*" compares only what comes before it
    std::vector<std::string> files;  // every file left in the sandbox, sorted
    bool tmp_left;
};

void input(const sandbox &box, invocation &inv, const std::string &content, bool noninter = false) {
    box.write("in.txt", content);
    inv.args = {"1", "in.txt"};
    if (noninter)
        inv.args.push_back("noninter");
}

// A PATH where only `missing` of the four utilities cannot be found.
void without(const sandbox &box, invocation &inv, const std::string &missing) {
    for (const char *u : {"dirname", "basename", "cat", "awk"})
        if (missing != u)
            fake_utility(box, u, "exec " + real_utility(u) + " \"$@\"\n");
    inv.path = box.path("bin");
}

void expect_text(const std::string &got, const std::string &want, const std::string &what) {
    if (want == "*")
        return;
    if (!want.empty() && want.back() == '*')
        EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << what;
    else
        EXPECT_EQ(got, want) << what;
}

}  // namespace

TEST(FaultMatrix, Rows) {
    const std::vector<std::string> just_input = {"in.txt"};
    const std::vector<std::string> all_four(std::begin(in_files), std::end(in_files));
    const std::vector<std::string> in_bin = {"bin/awk", "bin/basename", "bin/cat", "bin/dirname", "in.txt"};
    const std::string report123 = one_two_three;
    const std::vector<row> rows = {
        {"stdout is /dev/full, interactive",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n");
             i.stdout_file = "/dev/full";
         },
         255, "", "ERROR, writing standard output failed: " + full + "\n", just_input, true},
        {"stdout is /dev/full, non-interactive",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n", true);
             i.stdout_file = "/dev/full";
         },
         255, "", "ERROR, writing standard output failed: " + full + "\n", all_four, true},
        {"statistics directory does not exist",
         [](const sandbox &, invocation &i) {
             i.args = {"1", "nodir/in.txt", "noninter"};
         },
         255,
         "",
         "ERROR, opening statsfp failed.\n",
         {},
         false},
        {"statistics file on a full disk",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n", true);
             symlink("/dev/full", b.path("in_stats.txt").c_str());
         },
         255,
         "",
         "ERROR, writing ./in_stats.txt failed: " + full + "\n",
         {"in.txt", "in_stats.txt"},
         true},
        {"histogram data file cannot be created",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n", true);
             mkdir(b.path("in_histogram.dat").c_str(), 0755);
         },
         255,
         announce("./in"),
         "ERROR, fopen failed for hdatfn: Is a directory\n",
         {"in.txt", "in_stats.txt"},
         true},
        {"histogram data file on a full disk",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n", true);
             symlink("/dev/full", b.path("in_histogram.dat").c_str());
         },
         255,
         announce("./in"),
         "ERROR, writing ./in_histogram.dat failed: " + full + "\n",
         {"in.txt", "in_histogram.dat", "in_stats.txt"},
         true},
        {"gnuplot script cannot be created",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n", true);
             mkdir(b.path("in_histogram.dem").c_str(), 0755);
         },
         0,
         announce("./in"),
         "ERROR, fopen failed for hdemfn: Is a directory\n",
         {"in.txt", "in_histogram.dat", "in_stats.txt"},
         false},
        {"gnuplot script on a full disk",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n", true);
             symlink("/dev/full", b.path("in_histogram.dem").c_str());
         },
         0, announce("./in"), "ERROR, writing ./in_histogram.dem failed: " + full + "\n", all_four, false},
        {"cat missing",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n");
             without(b, i, "cat");
         },
         255,
         "",
         "ERROR, popen(cat in.txt) failed.\n",
         {"bin/awk", "bin/basename", "bin/dirname", "in.txt"},
         true},
        {"awk missing",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n");
             without(b, i, "awk");
         },
         255,
         "",
         "ERROR, popen(awk {print $1}) failed.\n",
         {"bin/basename", "bin/cat", "bin/dirname", "in.txt"},
         true},
        {"dirname missing",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n");
             without(b, i, "dirname");
         },
         255,
         "",
         "ERROR, popen(dirname in.txt) failed.\n",
         {"bin/awk", "bin/basename", "bin/cat", "in.txt"},
         false},
        {"basename missing",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n");
             without(b, i, "basename");
         },
         255,
         "",
         "ERROR, popen(basename in.txt) failed.\n",
         {"bin/awk", "bin/cat", "bin/dirname", "in.txt"},
         false},
        {"stand-in awk prints values, then exits 1",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n4\n");
             fake_utility(b, "awk", "cat >/dev/null\nprintf '1\\n2\\n3\\n'\nexit 1\n");
             i.path = fake_path(b);
         },
         255,
         "",
         "ERROR, awk ended with status 1; the column may be incomplete\n",
         {"bin/awk", "in.txt"},
         true},
        {"stand-in awk prints values, then is killed",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n4\n");
             fake_utility(b, "awk", "cat >/dev/null\nprintf '1\\n2\\n3\\n'\nkill -9 $$\n");
             i.path = fake_path(b);
         },
         255,
         "",
         "ERROR, awk was killed by signal 9; the column may be incomplete\n",
         {"bin/awk", "in.txt"},
         true},
        {"stand-in cat fails after some values",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n4\n");
             fake_utility(b, "cat", "printf '1\\n2\\n3\\n'\nexit 2\n");
             i.path = fake_path(b);
         },
         255,
         "",
         "ERROR, cat ended with status 2; the column may be incomplete\n",
         {"bin/cat", "in.txt"},
         true},
        {"input is a directory",
         [](const sandbox &b, invocation &i) {
             mkdir(b.path("in.txt").c_str(), 0755);
             i.args = {"1", "in.txt"};
         },
         255,
         no_value,
         "cat: in.txt: Is a directory\n",
         {},
         true},
        {"input does not exist",
         [](const sandbox &, invocation &i) {
             i.args = {"1", "in.txt"};
         },
         255,
         no_value,
         "cat: in.txt: No such file or directory\n",
         {},
         true},
        {"input is a FIFO with a writer",
         [](const sandbox &b, invocation &i) {
             mkfifo(b.path("in.txt").c_str(), 0644);
             std::thread([path = b.path("in.txt")] { std::ofstream(path) << "1\n2\n3\n"; }).detach();
             i.args = {"1", "in.txt"};
         },
         0, report123 + ask, "", just_input, false},
        {"empty input", [](const sandbox &b, invocation &i) { input(b, i, ""); }, 255, no_value, "", just_input, true},
        {"NUL byte ends the reading",
         [](const sandbox &b, invocation &i) { input(b, i, std::string("1\n2\0\n3\n", 7)); }, 0,
         report("2", "1.500000", "1.500000", "0.500000", "0.707107", "1.000000", "1.000000", "2.000000",
                {"0.500000", "0.500000", "0.500000"}, {"0.500000", "0.500000", "0.500000"}) +
             ask,
         "", just_input, false},
        {"invalid UTF-8 in other columns",
         [](const sandbox &b, invocation &i) { input(b, i, "1 \xff\xfe\n2 \xc3\x28\n3 \xed\xa0\x80\n"); }, 0,
         report123 + ask, "", just_input, false},
        {"invalid UTF-8 in the column", [](const sandbox &b, invocation &i) { input(b, i, "\xff\n1\n2\n"); }, 255,
         no_value, "", just_input, true},
        {"a single line of 50 MB, one number",
         [](const sandbox &b, invocation &i) { input(b, i, std::string(50000000, '7') + "\n3\n"); }, 0,
         // 3 and inf: inf - inf is the default NaN, which prints as -nan
         report("2", "inf", "inf", "-nan", "-nan", "inf", "3.000000", "inf", {"-nan", "-nan", "-nan"},
                {"-nan", "-nan", "-nan"}) +
             ask,
         "", just_input, false},
        {"standard input closed at the question",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n");
             i.stdin_closed = true;
         },
         0, report123 + ask, "", just_input, false},
        {"standard output closed",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n", true);
             i.stdout_closed = true;
         },
         255, "", "ERROR, writing standard output failed: Bad file descriptor\n", all_four, true},
        {"standard input ends after y",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n");
             i.input = "y";
         },
         0,
         report123 + ask + "Enter sampling step (real number > 0.0): " + announce("./in"),
         "",
         {"in.txt", "in_histogram.dat", "in_histogram.dem"},
         false},
        {"a path of 256 characters",
         [](const sandbox &, invocation &i) {
             i.args = {"1", std::string(256, 'p'), "noninter"};
         },
         255,
         "",
         "ERROR, input path too long (more than 255 characters)\n",
         {},
         false},
        {"a regular file at the temporary name",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n");
             i.tmp_prepare = tmp_preparation::file;
         },
         0, report123 + ask, "", just_input, true},
        {"a symlink at the temporary name",
         [](const sandbox &b, invocation &i) {
             input(b, i, "1\n2\n3\n");
             b.write("target", "precious\n");
             i.tmp_prepare = tmp_preparation::link;
             i.link_target = b.path("target");
         },
         0,
         report123 + ask,
         "",
         {"in.txt", "target"},
         true},
    };
    for (const auto &r : rows) {
        const bool needs_full =
            std::string(r.name).find("/dev/full") != std::string::npos || r.err.find(full) != std::string::npos;
        if (needs_full && access("/dev/full", W_OK) != 0)
            continue;
        sandbox box;
        invocation inv;
        r.setup(box, inv);
        const run_result got = box.run(inv);
        EXPECT_EQ(got.status, r.status) << r.name;
        expect_text(got.out, with_tmp(r.out, got.pid), r.name);
        expect_text(got.err, with_tmp(r.err, got.pid), r.name);
        EXPECT_EQ(box.files(), r.files) << r.name;
        const std::string tmp = tmp_name(got.pid);
        struct stat st;
        EXPECT_EQ(lstat(tmp.c_str(), &st) == 0, r.tmp_left) << r.name;
        if (inv.tmp_prepare == tmp_preparation::file) {
            EXPECT_EQ(slurp(tmp), "keep") << r.name;
        }
        if (inv.tmp_prepare == tmp_preparation::link) {
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << r.name;
            EXPECT_EQ(box.read("target"), "precious\n") << r.name;
        }
        // the file the run took beside a taken name is gone with the run
        glob_t taken;
        EXPECT_EQ(glob((tmp + "_*").c_str(), 0, nullptr, &taken), GLOB_NOMATCH) << r.name;
        globfree(&taken);
        unlink(tmp.c_str());
    }
}

TEST(FaultMatrix, UnreadableInput) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    sandbox box;
    box.write("in.txt", "1\n2\n", 0000);
    const run_result r = box.run({{"1", "in.txt"}});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, with_tmp(no_value, r.pid));
    EXPECT_EQ(r.err, "cat: in.txt: Permission denied\n");
    unlink(tmp_name(r.pid).c_str());
}

TEST(FaultMatrix, PathOf255CharactersWorks) {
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

TEST(FaultMatrix, TenMillionLinesUseTheFirstMillionInBoundedMemory) {
    sandbox box;
    {
        std::ofstream out(box.path("in.txt"));
        for (int i = 1; i <= 10000000; ++i)
            out << (i <= 1000000 ? i : -1) << '\n';
    }
    const run_result r = box.run({{"1", "in.txt", "noninter"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("WARNING: limited to 1000000 values, remaining lines ignored\n", 0), 0u);
    EXPECT_NE(box.read("in_stats.txt").find("\tnb of samples = 1000000\n\tmean = 500000.500000\n"), std::string::npos);
#ifndef TALLIVO_SANITIZED
    // the 8 MB store and the program itself, whatever the input's size
    EXPECT_LT(r.maxrss, 12 * 1024) << "KiB";
#endif
}

TEST(Concurrency, SixtyFourRunsAtOnce) {
    // Run k reads k, k+1, k+2 (mean k+1), half of them non-interactive.
    constexpr int runs = 64;
    std::vector<std::unique_ptr<sandbox>> boxes;
    for (int k = 0; k < runs; ++k) {
        boxes.push_back(std::make_unique<sandbox>());
        boxes.back()->write("in.txt",
                            std::to_string(k) + "\n" + std::to_string(k + 1) + "\n" + std::to_string(k + 2) + "\n");
    }
    std::vector<run_result> results(runs);
    std::vector<std::thread> threads;
    for (int k = 0; k < runs; ++k)
        threads.emplace_back([&, k] {
            invocation inv{{"1", "in.txt"}};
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
        EXPECT_NE(access(tmp_name(results[k].pid).c_str(), F_OK), 0) << k;
    }
}
