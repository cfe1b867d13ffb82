// The real csys command on real files: how the tests run it and check a table of cases.
#ifndef TESTS_CSYSTEST_H
#define TESTS_CSYSTEST_H

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

namespace csystest {

using namespace fixture;

inline const char *const kCsys = CSYS_PATH;
inline const char *const kFile = "@"; // stands for the file's path in an argument list

using Env = std::map<std::string, std::string>;

inline RunResult Csys(const std::vector<std::string> &args, const Env &env = {})
{
    RunOptions options;
    options.args = args;
    return Run(kCsys, env, options);
}

// A file name as the command's messages show one without quotes of its own:
// within single quotes where it holds ':' or a blank.
inline std::string Named(const std::string &name)
{
    return name.find_first_of(": \t") != std::string::npos ? "'" + name + "'" : name;
}

// The arguments with kFile replaced by the path.
inline std::vector<std::string> With(std::vector<std::string> args, const std::string &path)
{
    for (auto &a : args)
        if (a == kFile)
            a = path;
    return args;
}

// Runs a shell command line with bash, pipefail set; $CSYS is the program, $1... the args.
inline RunResult Shell(const std::string &script, const std::vector<std::string> &args = {})
{
    RunOptions options;
    options.args = {"-c", "set -o pipefail; " + script, "bash"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return Run("/bin/bash", {{"CSYS", kCsys}}, options);
}

struct Case {
    const char *name;
    std::string before;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string after; // the file afterwards; "=" for unchanged
    std::string err{}; // stderr when the status is not 2, kFile standing for the file's path
};

// The text with each kFile in it replaced by the path.
inline std::string WithPath(std::string text, const std::string &path)
{
    for (size_t at; (at = text.find(kFile)) != std::string::npos;)
        text.replace(at, 1, path);
    return text;
}

// Each case on a file of its own; the file afterwards as the case says, nothing else made.
inline void RunCases(const Case *cases, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "CONFIG.SYS";
        WriteFile(file, c.before);
        RunResult r = Csys(With(c.args, file));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(Show(r.out), Show(c.out));
        if (c.status != 2) {
            EXPECT_EQ(r.err, WithPath(c.err, file));
        }
        EXPECT_EQ(Show(ReadFile(file)), Show(c.after == "=" ? c.before : c.after));
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"CONFIG.SYS"});
    }
}

struct FileState {
    ino_t ino;
    struct timespec mtime;
};

inline FileState StateOf(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mtim};
}

inline void ExpectNotRewritten(const FileState &before, const std::string &path)
{
    FileState now = StateOf(path);
    EXPECT_EQ(now.ino, before.ino);
    EXPECT_EQ(now.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(now.mtime.tv_nsec, before.mtime.tv_nsec);
}

// The arguments run on a file of its own holding text, where the command refuses them: status 2,
// nothing on standard output, the file as it was and not rewritten, nothing else made.  The
// message is the caller's to check: *pFile receives the file's path.
inline RunResult RunRefused(const std::vector<std::string> &args, const std::string &text,
                            std::string *pFile)
{
    TempDir dir;
    const std::string file = dir / "CONFIG.SYS";
    WriteFile(file, text);
    FileState before = StateOf(file);
    RunResult r = Csys(With(args, file));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(file), text);
    ExpectNotRewritten(before, file);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"CONFIG.SYS"});
    *pFile = file;
    return r;
}

} // namespace csystest

#endif
