// Runs at once whose outputs share names take turns: each file they leave is
// the file one of them writes alone, the files a run writes together come
// from that run, and each run ends as it would alone. A preloaded library
// (hold_lock.cpp) holds a run on entry to one of its locks and tells when
// another run finds a lock taken, so that the runs of a row meet at a known
// point, whatever the timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#if __has_include(<sys/mount.h>)
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace {

// What a run writes and says when it runs alone.
struct lone_run {
    std::string out, err;
    int status;
    std::map<std::string, std::string> files;  // every file it leaves but its input, with its bytes
};

struct input_file {
    std::string name, text;
};

lone_run run_alone(const std::vector<std::string> &args, const std::vector<input_file> &inputs,
                   const std::string &answers = "") {
    sandbox box;
    for (const input_file &f : inputs)
        box.write(f.name, f.text);
    invocation inv{args};
    inv.input = answers;
    const run_result r = box.run(inv);
    lone_run lone{r.out, r.err, r.status, {}};
    for (const std::string &name : box.files())
        if (name != args[1])
            lone.files[name] = box.read(name);
    return lone;
}

// A run among others in box, held by the preloaded library as the row says.
struct held_run {
    invocation inv;
    run_result r;
};

invocation holding(const sandbox &box, std::vector<std::string> args, const std::string &name, int hold_at,
                   const std::string &until) {
    invocation inv{std::move(args)};
    std::filesystem::create_directories(box.path("marks"));
    inv.environment = preloading(box, HOLD_LOCK_SHIM);
    inv.environment.insert(inv.environment.end(),
                           {"HOLD_LOCK_MARKS=" + box.path("marks"), "HOLD_LOCK_NAME=" + name,
                            "HOLD_LOCK_AT=" + std::to_string(hold_at), "HOLD_LOCK_UNTIL=" + box.path(until)});
    return inv;
}

// Waits for the preloaded library's mark, 10 s at the most.
bool marked(const sandbox &box, const std::string &mark) {
    for (int i = 0; i < 10000; ++i) {
        if (box.exists("marks/" + mark))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void make_mark(const sandbox &box, const std::string &mark) { std::ofstream(box.path("marks/" + mark)); }

// The outputs a row expects: each name and the lone runs' files it may hold.
using expected_files = std::map<std::string, std::vector<std::string>>;

// Every file in box but the inputs, stand-ins, the library's copy and its marks holds
// one of the contents expected for it, and no other file is there.
void expect_files(const sandbox &box, const std::vector<input_file> &inputs, const expected_files &expected,
                  const std::string &row) {
    const std::string library_copy = std::string(HOLD_LOCK_SHIM).substr(std::string(HOLD_LOCK_SHIM).rfind('/') + 1);
    std::vector<std::string> left, wanted;
    for (const std::string &name : box.files()) {
        const bool input = std::any_of(inputs.begin(), inputs.end(), [&](const input_file &f) { return f.name == name; });
        if (!input && !name.starts_with("marks/") && !name.starts_with("bin/") && name != library_copy)
            left.push_back(name);
    }
    for (const auto &[name, contents] : expected) {
        wanted.push_back(name);
        const std::string bytes = box.read(name);
        EXPECT_NE(std::find(contents.begin(), contents.end(), bytes), contents.end())
            << row << ": " << name << " is no lone run's file:\n"
            << bytes;
    }
    EXPECT_EQ(left, wanted) << row;
}

void expect_as_alone(const run_result &r, const lone_run &lone, const std::string &row) {
    EXPECT_EQ(r.out, lone.out) << row;
    EXPECT_EQ(r.err, lone.err) << row;
    EXPECT_EQ(r.status, lone.status) << row;
}

const std::vector<input_file> two_columns = {{"in.txt", "1 10\n2 40\n3 20\n5 30\n"}};
const std::vector<input_file> spread = {{"in.txt", "1\n2\n3\n5\n8\n13\n21\n34\n"}};

}  // namespace

// A row of two runs at once on one name: the first is held on entry to its
// second lock, holding the first, until the second finds a lock taken (the
// row's mark: at the lock the first holds, or at the next one); once the
// second has ended, the first goes on in any case.
struct turns_row {
    const char *name;
    std::vector<std::string> first, second;
    std::string first_answers, second_answers;
    const std::vector<input_file> *inputs;
    const char *second_waits;  // the library's mark
};

const turns_row turns_rows[] = {
    {"noninter runs on two columns", {"1", "in.txt", "noninter"}, {"2", "in.txt", "noninter"}, "", "", &two_columns,
     "b.waits1"},
    {"interactive runs with two steps", {"1", "in.txt"}, {"1", "in.txt"}, "y 3\n", "y 5\n", &spread, "b.waits1"},
    {"an interactive run then a noninter one holding its statistics file",
     {"1", "in.txt"},
     {"1", "in.txt", "noninter"},
     "y 3\n",
     "",
     &spread,
     "b.waits2"},
};

class TakeTurns : public testing::TestWithParam<turns_row> {};

// The second run writes last: every output is its own. One that did not
// wait for the first run's turn to end at each of its locks would leave
// some of the first run's files, or a mix; one that waited at another lock,
// or gave up the first before it waited for the next, did not wait where
// a turn of its own began.
TEST_P(TakeTurns, Row) {
    const turns_row &row = GetParam();
    const lone_run first = run_alone(row.first, *row.inputs, row.first_answers);
    const lone_run second = run_alone(row.second, *row.inputs, row.second_answers);
    sandbox box;
    for (const input_file &f : *row.inputs)
        box.write(f.name, f.text);
    held_run a{holding(box, row.first, "a", 2, std::string("marks/") + row.second_waits)};
    held_run b{holding(box, row.second, "b", 0, "")};
    a.inv.input = row.first_answers;
    b.inv.input = row.second_answers;
    std::thread first_run([&] { a.r = box.run(a.inv); });
    EXPECT_TRUE(marked(box, "a.held"));
    b.r = box.run(b.inv);
    const bool waited = box.exists(std::string("marks/") + row.second_waits);
    make_mark(box, row.second_waits);
    first_run.join();
    EXPECT_TRUE(waited) << "the second run did not wait at the lock the row says";
    expect_as_alone(a.r, first, "the first run");
    expect_as_alone(b.r, second, "the second run");
    expected_files files;
    for (const auto &[name, bytes] : second.files)
        files[name] = {bytes};
    expect_files(box, *row.inputs, files, row.name);
}

INSTANTIATE_TEST_SUITE_P(SharedOutputs, TakeTurns, testing::ValuesIn(turns_rows),
                         [](const testing::TestParamInfo<turns_row> &info) { return row_name(info.param.name); });

// A run that ends while another waits for its turn, SIGKILL too, leaves the
// other's files whole, and one that holds a lock frees the one that waits
// at once. The holder is held on entry to its second lock, its report
// written and closed; the waiter waits at its first.
namespace {

const std::vector<std::string> holder_args = {"1", "in.txt", "noninter"}, waiter_args = {"2", "in.txt", "noninter"};

}  // namespace

// The waiter killed has not emptied the report it waited on; the holder
// goes on once the waiter has gone.
TEST(SharedOutputs, AWaiterKilledLeavesTheHoldersFilesWhole) {
    const lone_run holder_alone = run_alone(holder_args, two_columns);
    sandbox box;
    box.write("in.txt", two_columns[0].text);
    held_run a{holding(box, holder_args, "a", 2, "marks/go")}, b{holding(box, waiter_args, "b", 0, "")};
    b.inv.interrupt = {.sig = SIGKILL, .when_file = box.path("marks/b.waits1")};
    std::thread holder([&] { a.r = box.run(a.inv); });
    EXPECT_TRUE(marked(box, "a.held"));
    b.r = box.run(b.inv);
    make_mark(box, "go");
    holder.join();
    EXPECT_EQ(b.r.status, 128 + SIGKILL);
    expect_as_alone(a.r, holder_alone, "the holder");
    expected_files files;
    for (const auto &[name, bytes] : holder_alone.files)
        files[name] = {bytes};
    expect_files(box, two_columns, files, "the waiter killed");
}

// The holder, held for good, killed; the waiter goes on. No utility holds
// the lock past the tool: the holder's awk, a stand-in that runs the real
// one, notes the files it was started with.
TEST(SharedOutputs, AHolderKilledFreesTheWaiter) {
    const lone_run waiter_alone = run_alone(waiter_args, two_columns);
    sandbox box;
    box.write("in.txt", two_columns[0].text);
    fake_utility(box, "awk",
                 "for f in /proc/$$/fd/*; do readlink \"$f\"; done >\"$0.held\"\nexec " + real_utility("awk") +
                     " \"$@\"\n");
    held_run a{holding(box, holder_args, "a", 2, "marks/never")}, b{holding(box, waiter_args, "b", 0, "")};
    a.inv.path = fake_path(box);
    a.inv.interrupt = {.sig = SIGKILL, .when_file = box.path("marks/b.waits1")};
    a.inv.tmp_left = true;  // killed once its column was read
    std::thread holder([&] { a.r = box.run(a.inv); });
    EXPECT_TRUE(marked(box, "a.held"));
    b.r = box.run(b.inv);
    holder.join();
    EXPECT_EQ(a.r.status, 128 + SIGKILL);
    EXPECT_EQ(box.read("bin/awk.held").find("in_stats.txt"), std::string::npos) << box.read("bin/awk.held");
    expect_as_alone(b.r, waiter_alone, "the waiter");
    expected_files files;
    for (const auto &[name, bytes] : waiter_alone.files)
        files[name] = {bytes};
    expect_files(box, two_columns, files, "the holder killed");
}

// One file reached by two names, a hard link or a symbolic one.
namespace {

const std::vector<input_file> ab = {{"a.txt", "1\n2\n3\n5\n"}, {"b.txt", "10\n40\n20\n"}};
const std::vector<std::string> a_args = {"1", "a.txt", "noninter"}, b_args = {"1", "b.txt", "noninter"};

struct link_kind {
    const char *name;
    bool hard;
};
const link_kind link_kinds[] = {{"hard links", true}, {"symbolic links", false}};

void make_link(const sandbox &box, const link_kind &kind, const std::string &target, const std::string &name) {
    if (kind.hard)
        std::filesystem::create_hard_link(box.path(target), box.path(name));
    else
        std::filesystem::create_symlink(target, box.path(name));
}

}  // namespace

// Within a run, its data file its statistics file and its script the data
// file: a file that it holds under one name is not locked again under
// another, so the run never finds its own lock in its way (which would make
// it give up its turn on all its files), and writes it as a lone run did
// before locks.
TEST(SharedOutputs, OneFileByTwoNamesWithinARun) {
    const lone_run a_alone = run_alone(a_args, ab);
    const std::string dem = a_alone.files.at("a_histogram.dem");
    for (const link_kind &kind : link_kinds) {
        sandbox box;
        for (const input_file &f : ab)
            box.write(f.name, f.text);
        box.write("a_stats.txt", "old\n");
        make_link(box, kind, "a_stats.txt", "a_histogram.dat");
        make_link(box, kind, "a_histogram.dat", "a_histogram.dem");
        const run_result r = box.run(holding(box, a_args, "a", 0, ""));
        expect_as_alone(r, a_alone, kind.name);
        EXPECT_TRUE(std::filesystem::is_empty(box.path("marks"))) << kind.name << ": a lock of its own was in its way";
        expect_files(box, ab, {{"a_stats.txt", {dem}}, {"a_histogram.dat", {dem}}, {"a_histogram.dem", {dem}}},
                     kind.name);
    }
}

// Across two stems, a_histogram.dat b_stats.txt and b_histogram.dat
// a_stats.txt: the runs on a.txt and b.txt each hold their statistics file
// and then want the other's, a circle of waits that a run whose next file
// has another name breaks: it gives up what it holds, written whole, and
// waits holding nothing. Both runs are held on entry to their second lock
// until the other has come to its own, so that each holds the file the
// other wants. Each file is then one lone run's, whichever run went first.
TEST(SharedOutputs, OneFileByTwoNamesAcrossTwoStems) {
    const lone_run a_alone = run_alone(a_args, ab), b_alone = run_alone(b_args, ab);
    for (const link_kind &kind : link_kinds) {
        sandbox box;
        for (const input_file &f : ab)
            box.write(f.name, f.text);
        box.write("a_stats.txt", "old\n");
        box.write("b_stats.txt", "old\n");
        make_link(box, kind, "b_stats.txt", "a_histogram.dat");
        make_link(box, kind, "a_stats.txt", "b_histogram.dat");
        held_run a{holding(box, a_args, "a", 2, "marks/b.held")}, b{holding(box, b_args, "b", 2, "marks/a.held")};
        std::thread a_run([&] { a.r = box.run(a.inv); });
        b.r = box.run(b.inv);
        a_run.join();
        expect_as_alone(a.r, a_alone, kind.name);
        expect_as_alone(b.r, b_alone, kind.name);
        const std::string a_stats = a_alone.files.at("a_stats.txt"), b_stats = b_alone.files.at("b_stats.txt");
        const std::string a_dat = a_alone.files.at("a_histogram.dat"), b_dat = b_alone.files.at("b_histogram.dat");
        expect_files(box, ab,
                     {{"a_stats.txt", {a_stats, b_dat}},
                      {"b_stats.txt", {b_stats, a_dat}},
                      {"a_histogram.dat", {b_stats, a_dat}},
                      {"b_histogram.dat", {a_stats, b_dat}},
                      {"a_histogram.dem", {a_alone.files.at("a_histogram.dem")}},
                      {"b_histogram.dem", {b_alone.files.at("b_histogram.dem")}}},
                     kind.name);
        EXPECT_EQ(box.read("a_stats.txt"), box.read("b_histogram.dat")) << kind.name;
        EXPECT_EQ(kind.hard, !std::filesystem::is_symlink(box.path("a_histogram.dat"))) << kind.name;
    }
}

// Where the file system refuses locks, runs go on without them, as they did
// before locks: a lone run's files.
TEST(SharedOutputs, LocksRefused) {
    const std::vector<std::string> args = {"1", "in.txt", "noninter"};
    const lone_run lone = run_alone(args, spread);
    for (const int err : {ENOLCK, EOPNOTSUPP, EINVAL}) {
        sandbox box;
        box.write("in.txt", spread[0].text);
        invocation inv = holding(box, args, "a", 0, "");
        inv.environment.push_back("HOLD_LOCK_REFUSE=" + std::to_string(err));
        const run_result r = box.run(inv);
        expect_as_alone(r, lone, std::strerror(err));
        expected_files files;
        for (const auto &[name, bytes] : lone.files)
            files[name] = {bytes};
        expect_files(box, spread, files, std::strerror(err));
    }
}

// Another holder of an output's lock, here the test itself, as a run that
// writes the same file by another name would: a run that reaches a file by
// a name that is not its only one waits for it holding nothing, and keeps
// each lock it has taken to its end. At each step the test waits for the
// library's mark, sees which of the run's files are locked (a try of its
// own fails) or given up (it succeeds), and then takes or frees locks.
namespace {

struct lock_step {
    const char *mark;
    std::vector<std::string> locked, given_up;
    std::vector<std::string> take, release;
};

struct holder_row {
    const char *name;
    // An output and a second name of its file, made before the run and
    // holding "old": both hold what the run writes at the output.
    std::vector<std::pair<std::string, std::string>> links;
    std::vector<std::string> held;  // made when missing, and locked by the test before the run starts
    int hold_at;                    // the run waits on entry to this lock until the steps are done
    std::vector<lock_step> steps;
};

const holder_row holder_rows[] = {
    {"a data file by a second name is locked to the end of the run",
     {{"in_histogram.dat", "x.dat"}},
     {},
     3,
     {{.mark = "a.held", .locked = {"x.dat"}}}},
    {"a data file another holds: the run gives up its statistics file and waits",
     {{"in_histogram.dat", "x.dat"}},
     {"x.dat"},
     4,
     {{.mark = "a.waits3", .given_up = {"in_stats.txt"}, .release = {"x.dat"}}, {.mark = "a.held", .locked = {"x.dat"}}}},
    {"a statistics file by a second name is given up while the run waits for its data file",
     {{"in_stats.txt", "s.txt"}},
     {"in_histogram.dat"},
     0,
     {{.mark = "a.waits3", .given_up = {"in_stats.txt"}, .release = {"in_histogram.dat"}}}},
    {"a script another holds: the run gives up its statistics and data files and waits",
     {{"in_histogram.dem", "y.dem"}},
     {"y.dem"},
     0,
     {{.mark = "a.waits4", .given_up = {"in_stats.txt", "in_histogram.dat"}, .release = {"y.dem"}}}},
    // given up while the run waits for its data file, the statistics file
    // is no longer the run's when it comes back to it as the script
    {"the script the statistics file by a second name, given up meanwhile",
     {{"in_histogram.dat", "x.dat"}, {"in_histogram.dem", "in_stats.txt"}},
     {"x.dat"},
     0,
     {{.mark = "a.waits3", .take = {"in_stats.txt"}, .release = {"x.dat"}}, {.mark = "a.waits5", .release = {"in_stats.txt"}}}},
};

class LockHolder : public testing::TestWithParam<holder_row> {};

// Whether the test can take the lock of the file at name now (and frees it).
bool lock_free(const sandbox &box, const std::string &name) {
    const int fd = open(box.path(name).c_str(), O_RDONLY | O_CLOEXEC);
    const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        close(fd);
    return free;
}

}  // namespace

TEST_P(LockHolder, Row) {
    const holder_row &row = GetParam();
    const std::vector<std::string> args = {"1", "in.txt", "noninter"};
    const lone_run lone = run_alone(args, spread);
    sandbox box;
    box.write("in.txt", spread[0].text);
    expected_files files;
    for (const auto &[name, bytes] : lone.files)
        files[name] = {bytes};
    for (const auto &[output, other] : row.links) {
        box.write(other, "old\n");
        std::filesystem::create_hard_link(box.path(other), box.path(output));
        files[other] = files[output];
    }
    std::map<std::string, int> holds;
    const auto take = [&](const std::string &name) {
        holds[name] = open(box.path(name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(holds[name], LOCK_EX | LOCK_NB), 0) << name;
    };
    for (const std::string &name : row.held) {
        if (!box.exists(name))
            box.write(name, "old\n");
        take(name);
    }
    const invocation inv = holding(box, args, "a", row.hold_at, "marks/go");
    std::atomic<bool> ended = false;
    run_result r;
    std::thread run([&] {
        r = box.run(inv);
        ended = true;
    });
    // A run that waits elsewhere, holding what it should have given up,
    // may wait for good: the test then frees its locks after 10 s.
    for (const lock_step &step : row.steps) {
        for (int i = 0; i < 10000 && !ended && !box.exists(std::string("marks/") + step.mark); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!box.exists(std::string("marks/") + step.mark)) {
            ADD_FAILURE() << row.name << ": the run came not to " << step.mark;
            break;
        }
        for (const std::string &name : step.locked)
            EXPECT_FALSE(lock_free(box, name)) << row.name << ": at " << step.mark << ", " << name << " is free";
        for (const std::string &name : step.given_up)
            EXPECT_TRUE(lock_free(box, name)) << row.name << ": at " << step.mark << ", " << name << " is still held";
        for (const std::string &name : step.take)
            take(name);
        for (const std::string &name : step.release) {
            close(holds[name]);
            holds.erase(name);
        }
    }
    make_mark(box, "go");
    for (const auto &[name, fd] : holds)
        close(fd);
    run.join();
    expect_as_alone(r, lone, row.name);
    expect_files(box, spread, files, row.name);
}

INSTANTIATE_TEST_SUITE_P(SharedOutputs, LockHolder, testing::ValuesIn(holder_rows),
                         [](const testing::TestParamInfo<holder_row> &info) { return row_name(info.param.name); });

// A file on another file system that has the inode number of one the run
// holds is another file: the run locks it, and waits where another holds
// it. Two fresh tmpfs in a mount namespace of the test's give their first
// files the same numbers; the statistics file lies on the one of the lower
// device number, then on the higher, and the data file's name is a link to
// a file of that number on the other. Root only.
TEST(SharedOutputs, OneInodeNumberOnTwoFileSystems) {
#if !defined(CLONE_NEWNS) || !defined(MS_PRIVATE)
    GTEST_SKIP() << "no mount namespace here";
#else
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs takes root";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const std::vector<std::string> args = {"1", "in.txt", "noninter"};
    const lone_run lone = run_alone(args, spread);
    for (const bool stats_lower : {true, false}) {
        sandbox box;
        struct stat one, two;
        for (const char *dir : {"one", "two"}) {
            std::filesystem::create_directories(box.path(dir));
            ASSERT_EQ(mount("tmpfs", box.path(dir).c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
        }
        ASSERT_EQ(stat(box.path("one").c_str(), &one), 0);
        ASSERT_EQ(stat(box.path("two").c_str(), &two), 0);
        const std::string stats_fs = (one.st_dev < two.st_dev) == stats_lower ? "one" : "two";
        const std::string other_fs = stats_fs == "one" ? "two" : "one";
        box.write(stats_fs + "/in.txt", spread[0].text);
        box.write(stats_fs + "/in_stats.txt", "old\n");
        struct stat stats, other = {};
        ASSERT_EQ(stat(box.path(stats_fs + "/in_stats.txt").c_str(), &stats), 0);
        std::string twin;
        for (int i = 0; i < 64 && other.st_ino != stats.st_ino; ++i) {
            twin = other_fs + "/f" + std::to_string(i);
            box.write(twin, "old\n");
            ASSERT_EQ(stat(box.path(twin).c_str(), &other), 0);
        }
        if (other.st_ino == stats.st_ino) {
            std::filesystem::create_symlink("../" + twin, box.path(stats_fs + "/in_histogram.dat"));
            const int held = open(box.path(twin).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
            invocation inv = holding(box, args, "a", 0, "");
            inv.args[1] = stats_fs + "/in.txt";
            std::atomic<bool> ended = false;
            run_result r;
            std::thread run([&] {
                r = box.run(inv);
                ended = true;
            });
            while (!ended && !box.exists("marks/a.waits3"))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(box.exists("marks/a.waits3")) << stats_lower << ": the run did not wait for its data file";
            close(held);
            run.join();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(box.read(twin), lone.files.at("in_histogram.dat")) << stats_lower;
        }
        for (const char *dir : {"one", "two"})
            umount2(box.path(dir).c_str(), MNT_DETACH);
        if (other.st_ino != stats.st_ino)
            GTEST_SKIP() << "no two files of one inode number on two tmpfs here";
    }
#endif
}
