// Test fixture: temporary directories, files and runs of the real svcexit.
#include "fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char **environ;

namespace fixture {

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/csys-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    chmod(path, 0700); // a test may have made it read-only
    return remove(path);
}

TempDir::~TempDir()
{
    chmod(m_path.c_str(), 0700);
    nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void MakeDir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + path);
}

std::vector<std::string> ListDir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

RunResult RunSvcexit(const std::map<std::string, std::string> &env,
                     const std::vector<std::string> &args)
{
    std::vector<std::string> envStrings{"PATH=/usr/bin:/bin"};
    for (const auto &kv : env)
        envStrings.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp, argv;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string prog = SVCEXIT_PATH;
    argv.push_back(prog.data());
    std::vector<std::string> argCopy(args);
    for (auto &a : argCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Output goes to files, so a chatty program cannot block on a pipe.
    TempDir outDir;
    std::string outPath = outDir / "out", errPath = outDir / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid;
    RunResult r;
    int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + prog);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        ;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : m_name(name)
{
    const char *old = getenv(name);
    m_hadOld = old != nullptr;
    if (old)
        m_old = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_hadOld)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

std::string Show(const std::string &bytes)
{
    std::string s;
    char buf[8];
    for (unsigned char c : bytes) {
        if (c == '\r')
            s += "\\r";
        else if (c == '\n')
            s += "\\n";
        else if (c < 0x20 || c >= 0x7f) {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        } else
            s += (char)c;
    }
    return s;
}

} // namespace fixture
