// The documents run: every example that README.md and the manual's EXAMPLES
// show is a row here, run as a user would run it (one sh session, in a copy
// of the shipped examples/, the built tallivo first on PATH), and what the
// commands print must be what the document shows after them. The document is
// read, not copied into the row, so that neither can drift from the tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The source tree, found from the shipped example the suite is given.
std::string source_dir() {
    const std::string iris = IRIS_TXT;
    return iris.substr(0, iris.rfind("/examples/"));
}

const char *const example_files[] = {"iris.txt", "latency.txt", "timings.txt"};

// The lines of the example blocks a document shows: the README's ```console
// blocks, and the manual's .EX blocks with the roff escapes they use undone.
std::vector<std::vector<std::string>> example_blocks(const std::string &doc) {
    const bool manual = doc.ends_with(".1");
    const std::string text = slurp(source_dir() + "/" + doc);
    std::vector<std::vector<std::string>> blocks;
    std::vector<std::string> *block = nullptr;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(at, eol - at);
        at = eol + 1;
        if (block == nullptr) {
            if (line == (manual ? ".EX" : "```console"))
                block = &blocks.emplace_back();
            continue;
        }
        if (line == (manual ? ".EE" : "```")) {
            block = nullptr;
            continue;
        }
        if (manual)
            for (const auto &[esc, plain] : {std::pair{"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}})
                for (std::size_t p; (p = line.find(esc)) != std::string::npos;)
                    line.replace(p, std::string(esc).size(), plain);
        block->push_back(line);
    }
    return blocks;
}

struct shown {
    bool found = false;
    std::string output;  // what the document shows after each command, in order
};

// The block that shows the commands, each as "$ COMMAND" in this order, and
// the lines that follow each up to the next command or the block's end.
shown find_shown(const std::string &doc, const std::vector<std::string> &commands) {
    for (const auto &block : example_blocks(doc)) {
        shown s;
        std::size_t line = 0;
        for (const auto &command : commands) {
            while (line < block.size() && block[line] != "$ " + command)
                ++line;
            if (line == block.size())
                break;
            for (++line; line < block.size() && !block[line].starts_with("$ "); ++line)
                s.output += block[line] + "\n";
            if (&command == &commands.back())
                s.found = true;
        }
        if (s.found)
            return s;
    }
    return {};
}

struct script_result {
    std::string shown;
    int status;
};

// Runs the commands as one sh script in the sandbox, in a session of its own,
// with input on standard input, and returns what a terminal would show: both
// output streams in the order written, and their status. A process of the
// session left once the script has ended fails the test.
script_result run_script(const sandbox &box, const std::string &script, const std::string &input) {
    box.write(".stdin", input);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(box.path(".stdin").c_str(), O_RDONLY);
        const int out = open(box.path(".shown").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || setsid() < 0 || chdir(box.dir().c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        const std::string path = "PATH=" + box.path("bin") + ":" + run_path();
        char *const env[] = {const_cast<char *>(path.c_str()), const_cast<char *>("LC_ALL=C"), nullptr};
        execle("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr), env);
        _exit(127);
    }
    // The session's id is the script's pid until the script is reaped.
    siginfo_t ended;
    waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT);
    EXPECT_FALSE(kill_session(pid)) << "a process of the session outlived the commands:\n" << script;
    int status = 0;
    waitpid(pid, &status, 0);
    return {box.read(".shown"), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// The tallivo that the commands run: the built one, by way of a script that
// notes each run's process id (its exec keeps it) in the sandbox's .pids.
void install_tallivo(const sandbox &box) {
    box.write("bin/tallivo",
              "#!/bin/sh\necho $$ >>" + shell_word(box.path(".pids")) + "\nexec " + shell_word(TALLIVO_BIN) +
                  " \"$@\"\n",
              0755);
}

// A temporary file of a run that the output did not name (and that
// forget_tmp_files therefore left) fails the test, and is removed.
void expect_no_tmp_file_left(const sandbox &box) {
    std::istringstream pids(box.read(".pids"));
    for (std::string pid; pids >> pid;) {
        const std::string tmp = "/tmp/tallivo_tmp_" + pid;
        EXPECT_NE(access(tmp.c_str(), F_OK), 0) << "a run left " << tmp << " without naming it";
        unlink(tmp.c_str());
    }
}

// A failed run names its temporary file, which it leaves in /tmp: the file
// is removed, and its process id shown as the documents show it.
std::string forget_tmp_files(std::string out) {
    const std::string prefix = "/tmp/tallivo_tmp_";
    for (std::size_t at = 0; (at = out.find(prefix, at)) != std::string::npos;) {
        std::size_t end = at + prefix.size();
        while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end])))
            ++end;
        if (end == at + prefix.size()) {
            at = end;
            continue;
        }
        unlink(out.substr(at, end - at).c_str());
        out.replace(at, end - at, prefix + "4711");
        at += prefix.size() + 4;
    }
    return out;
}

struct example {
    const char *name;
    const char *doc;
    std::vector<std::string> commands;  // as the document shows them, after "$ "
    std::string typed;                  // typed at the question; the terminal shows it after the question
    std::string setup;                  // run first and not shown: what the text before the example made
};

const std::vector<example> &examples() {
    static const std::vector<example> rows = {
        {"the report and a histogram answered at the question",
         "README.md",
         {"tallivo 1 examples/iris.txt"},
         "y 0.1\n"},
        {"a run without questions and the files it leaves",
         "README.md",
         {"tallivo 3 examples/latency.txt noninter", "grep 'mean =' examples/latency_stats.txt"}},
        {"the histogram made, then plotted into a PNG file",
         "README.md",
         {"echo 'y 0.1' | tallivo 1 examples/iris.txt >/dev/null",
          "cd examples && gnuplot -e \"set terminal pngcairo; set output 'iris_histogram.png'\" ./iris_histogram.dem "
          "</dev/null"}},
        {"a loop over several files",
         "README.md",
         {"for c in setosa versicolor virginica; do grep \"Iris-$c\" examples/iris.txt > \"$c.txt\"; done",
          "ls setosa.txt versicolor.txt virginica.txt > list",
          "while read -r f; do tallivo 1 \"$f\" noninter >/dev/null; done < list",
          "awk '$1 == \"mean\" { print FILENAME, $3 }' setosa_stats.txt versicolor_stats.txt virginica_stats.txt"}},
        {"a header line, then skipped",
         "README.md",
         {"tallivo 2 examples/timings.txt noninter",
          "tail -n +2 examples/timings.txt > timings.dat && tallivo 2 timings.dat noninter"}},
        {"manual: a run without questions",
         "doc/tallivo.1",
         {"tallivo 1 examples/iris.txt noninter", "head -n 2 examples/iris_histogram.dat"}},
        {"manual: the mean of a log's column",
         "doc/tallivo.1",
         {"tallivo 3 examples/latency.txt </dev/null | grep 'mean ='"}},
        {"manual: the histogram plotted into a PNG file",
         "doc/tallivo.1",
         {"cd examples && gnuplot -e \"set terminal pngcairo; set output 'iris_histogram.png'\" ./iris_histogram.dem "
          "</dev/null"},
         "",
         "tallivo 1 examples/iris.txt noninter >/dev/null"},
        {"manual: a header line, then skipped",
         "doc/tallivo.1",
         {"tallivo 2 examples/timings.txt </dev/null",
          "tail -n +2 examples/timings.txt > timings.dat && tallivo 2 timings.dat noninter"}},
        {"manual: a loop over a list of files",
         "doc/tallivo.1",
         {"ls examples/iris.txt examples/latency.txt > list",
          "while read -r f; do tallivo 3 \"$f\" noninter >/dev/null; done < list",
          "grep -h 'median =' examples/iris_stats.txt examples/latency_stats.txt"}},
    };
    return rows;
}

TEST(Documents, EveryExamplePrintsWhatTheDocumentShows) {
    for (const auto &ex : examples()) {
        SCOPED_TRACE(ex.name);
        const shown s = find_shown(ex.doc, ex.commands);
        ASSERT_TRUE(s.found) << ex.doc << " shows no block with the commands of this row";
        std::string script = ex.setup.empty() ? "" : ex.setup + " || exit\n";
        for (const auto &command : ex.commands)
            script += command + "\n";
        if (script.find("gnuplot") != std::string::npos && !gnuplot_installed()) {
            std::printf("skipped \"%s\": no gnuplot\n", ex.name);
            continue;
        }
        sandbox box;
        for (const char *file : example_files)
            box.write(std::string("examples/") + file, slurp(source_dir() + "/examples/" + file));
        install_tallivo(box);
        const script_result r = run_script(box, script, ex.typed);
        std::string out = forget_tmp_files(r.shown);
        expect_no_tmp_file_left(box);
        if (!ex.typed.empty()) {
            const std::string question = "(y/n)[n] ? ";
            const std::size_t at = out.find(question);
            ASSERT_NE(at, std::string::npos) << out;
            out.insert(at + question.size(), ex.typed);
        }
        // The last line a document shows ends there, as a terminal's next prompt ends it.
        if (!out.empty() && !out.ends_with("\n"))
            out += "\n";
        EXPECT_EQ(out, s.output) << "commands:\n" << script;
        EXPECT_EQ(r.status, 0) << "commands:\n" << script;
    }
}

// A command that a document shows in an example and no row runs would be
// free to drift.
TEST(Documents, EveryCommandShownIsRun) {
    for (const char *doc : {"README.md", "doc/tallivo.1"}) {
        std::set<std::string> run;
        for (const auto &ex : examples())
            if (std::string(ex.doc) == doc)
                run.insert(ex.commands.begin(), ex.commands.end());
        for (const auto &block : example_blocks(doc))
            for (const auto &line : block) {
                if (line.starts_with("$ ")) {
                    EXPECT_TRUE(run.count(line.substr(2)) > 0) << doc << " shows a command no row runs: " << line;
                }
            }
    }
}

}  // namespace
