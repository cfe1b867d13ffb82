// Test fixture: temporary directories, files and runs of the real svcexit.
#include "fixture.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fixture {

// Gives tests throwaway directories, files and child processes, and the means to compare what a
// program left behind. MakeTree fills a directory from a map of relative paths, and Collect reads
// a tree back into the same shape. Run forks, lets ApplyInChild set limits and user in the child,
// executes the program and returns its status, signal and output; RunSvcexit and
// LogCapture::RunLogged go through it. For another user, Run first swaps the program for the one
// ReachableCopy made, and CopiedLibraries carries the library directory from that call to Run.
// Child forks the same way but calls a function instead of a program.
static bool MakeTempDir(const std::string &base, std::string *pPath)
{
    std::string templ = base + "/csys-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it gets a writable copy that ends in a NUL.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        return false;
    *pPath = buf.data();
    return true;
}

// Whether every directory on the way to path, path included, lets others pass: a test that
// hands its directory to another user (nobody) needs that.
static bool OthersMayPass(const std::string &path)
{
    std::string prefix;
    size_t at = 0;
    while (at != std::string::npos) {
        // Searching from at + 1 steps over the slash found last: /tmp/a is checked as /tmp, then,
        // with next at npos, as the whole path, and npos ends the loop. The root directory itself
        // is not checked.
        size_t next = path.find('/', at + 1);
        prefix = path.substr(0, next);
        struct stat st;
        // stat follows symbolic links, so the mode of the target counts. A directory that cannot
        // be examined counts as closed.
        if (!prefix.empty() && (stat(prefix.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0))
            return false;
        at = next;
    }
    return true;
}

// Under TMPDIR where others may pass on the way to it; else, and for a process that may not
// write there (a child that runs as nobody while TMPDIR is root's), in /tmp.  A tree cloned
// into a directory of mode 0700 (mktemp -d) holds a TMPDIR that nobody could reach.
TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    if (base != nullptr && *base != '\0' && OthersMayPass(base) && MakeTempDir(base, &m_path))
        return;
    if (!MakeTempDir("/tmp", &m_path))
        throw std::runtime_error("mkdtemp failed");
}

// Callback for nftw: a nonzero result, here a failed remove, ends the walk.
static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    chmod(path, 0700); // a test may have made it read-only
    return remove(path);
}

TempDir::~TempDir()
{
    chmod(m_path.c_str(), 0700);
    // FTW_DEPTH visits the contents before their directory, which remove needs to find empty;
    // FTW_PHYS keeps the walk from following symbolic links out of the tree.
    nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// An existing file is truncated in place, so it keeps its inode, owner and mode. The directory
// must exist already.
void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, just like an empty file; callers that
// must tell them apart ask Exists.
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
    // lstat, so a symbolic link counts even when its target is gone.
    return lstat(path.c_str(), &st) == 0;
}

void MakeDir(const std::string &path)
{
    // An existing directory is an error here too, which is why MakeTree asks Exists first.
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
    // readdir gives no fixed order; sorting makes the result comparable between runs.
    std::sort(names.begin(), names.end());
    return names;
}

FileSnapshot TakeSnapshot(const std::string &path)
{
    FileSnapshot s;
    char buf[65536];
    // O_NOFOLLOW refuses a symbolic link, whose bytes then stay empty while lstat below describes
    // the link itself; O_NONBLOCK keeps the open of a FIFO without a writer from hanging.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    // One read, so at most the first 65536 bytes are kept; beyond that only the stat fields tell
    // files apart.
    ssize_t cb = fd >= 0 ? read(fd, buf, sizeof buf) : 0;
    s.bytes.assign(buf, cb > 0 ? (size_t)cb : 0);
    if (fd >= 0)
        close(fd);
    EXPECT_EQ(lstat(path.c_str(), &s.st), 0) << path;
    return s;
}

void ExpectSameFile(const FileSnapshot &a, const FileSnapshot &b)
{
    EXPECT_EQ(Show(a.bytes), Show(b.bytes));
    // The inode shows a file replaced by another of the same content, and the times below, to the
    // nanosecond, one rewritten in place.
    EXPECT_EQ(a.st.st_ino, b.st.st_ino);
    EXPECT_EQ(a.st.st_mode, b.st.st_mode);
    EXPECT_EQ(a.st.st_uid, b.st.st_uid);
    EXPECT_EQ(a.st.st_size, b.st.st_size);
    EXPECT_EQ(a.st.st_mtim.tv_sec, b.st.st_mtim.tv_sec);
    EXPECT_EQ(a.st.st_mtim.tv_nsec, b.st.st_mtim.tv_nsec);
}

void FillDisk(const std::string &dir)
{
    int fd = open((dir + "/FILLER").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << dir << ": " << strerror(errno);
    std::string chunk(4096, 'x');
    // Whole chunks first for speed, until a write takes nothing or fails; the bytewise loop then
    // uses up what is too small for a chunk. FILLER stays behind and holds the space until it is
    // deleted.
    while (write(fd, chunk.data(), chunk.size()) > 0)
        ;
    while (write(fd, "x", 1) > 0) // the last partial block
        ;
    close(fd);
}

void MakeTree(const std::string &root, const Files &files)
{
    for (const auto &kv : files) {
        size_t from = 0, slash;
        // The key a/b/c makes root/a, then root/a/b, and the file is written after the loop. The
        // root itself must exist.
        while ((slash = kv.first.find('/', from)) != std::string::npos) {
            std::string path = root + "/" + kv.first.substr(0, slash);
            if (!Exists(path))
                MakeDir(path);
            from = slash + 1;
        }
        WriteFile(root + "/" + kv.first, kv.second);
    }
}

// rel is the path from the top of the walk and becomes the key: b found in dir with rel "a" is
// stored as a/b. An empty directory leaves no entry.
static void CollectBelow(const std::string &dir, const std::string &rel, Files &out)
{
    for (const auto &name : ListDir(dir)) {
        std::string path = dir + "/" + name, relPath = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        // lstat keeps a symbolic link to a directory from being walked into.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            CollectBelow(path, relPath, out);
        else
            out[relPath] = ReadFile(path);
    }
}

Files Collect(const std::string &dir)
{
    Files files;
    CollectBelow(dir, "", files);
    return files;
}

const char *const kSvcexitPath = SVCEXIT_PATH;

// In a child process: SIGXFSZ at its default, as a servicing tool would leave it, the file-size
// limit and the user of the options.
static bool ApplyInChild(const RunOptions &options)
{
    signal(SIGXFSZ, SIG_DFL);
    if (options.fsizeLimit > 0) {
        // Soft and hard limit alike, so that a program without privileges cannot raise it again.
        struct rlimit rl = {(rlim_t)options.fsizeLimit, (rlim_t)options.fsizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return false;
    }
    // An uid of -1 means: stay the current user.
    if (options.uid == (uid_t)-1)
        return true;
    // The user goes last: once setuid has given up root, setgroups and setgid would be refused.
    if (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 || setuid(options.uid) != 0)
        return false;
    // The new user may be shut out of the directory the test runs in; the child then moves to the
    // root.
    return access(".", X_OK) == 0 || chdir("/") == 0;
}

// The copies ReachableCopy made that need libraries copied beside them: copy -> directory.
static std::map<std::string, std::string> &CopiedLibraries()
{
    static std::map<std::string, std::string> dirs;
    return dirs;
}

// Copies into dir each shared library the program loads from a directory others may not pass
// (a shared build's libcsys.so.2 in a closed tree); whether it copied any.
static bool CopyUnreachableLibraries(const std::string &program, const std::string &dir)
{
    FILE *pipe = popen(("ldd " + Quote(program) + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return false;
    bool fCopied = false;
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        const char *arrow = strstr(line, "=> /");
        if (arrow == nullptr)
            continue;
        // From "libx.so => /t/lib/libx.so (0x7f00)", arrow + 3 starts at the slash and the cut at
        // " (" drops the address, leaving /t/lib/libx.so. Lines without a path after the arrow
        // were skipped above.
        std::string lib(arrow + 3);
        lib = lib.substr(0, lib.find(" ("));
        const std::string libDir = lib.substr(0, lib.rfind('/'));
        if (OthersMayPass(libDir))
            continue;
        const std::string copy = dir + "/" + lib.substr(lib.rfind('/') + 1);
        // The directory is shared by all copied programs, so a library may be there from an
        // earlier one. fCopied is set even then, because this program needs the search path too.
        if (!Exists(copy)) {
            WriteFile(copy, ReadFile(lib));
            chmod(copy.c_str(), 0755);
        }
        fCopied = true;
    }
    pclose(pipe);
    return fCopied;
}

// Each program is copied once per test process and found by its path afterwards; the static
// TempDir removes the copies at exit.
std::string ReachableCopy(const std::string &program)
{
    static TempDir dir;
    static std::map<std::string, std::string> copies;
    auto found = copies.find(program);
    if (found != copies.end())
        return found->second;
    // mkdtemp makes the directory with mode 0700, which would shut out the very user the copy is
    // for.
    chmod(dir.Path().c_str(), 0755);
    const std::string copy =
        dir / std::to_string(copies.size()) + "-" + program.substr(program.rfind('/') + 1);
    WriteFile(copy, ReadFile(program));
    if (chmod(copy.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + copy + " a program");
    if (CopyUnreachableLibraries(copy, dir.Path()))
        CopiedLibraries()[copy] = dir.Path();
    return copies[program] = copy;
}

// Both processes come out of the fork into this body, but the child never leaves it: _exit skips
// destructors and exit handlers, so it cannot delete the parent's temporary directories. Status
// 125 means the options could not be applied, 124 that fn threw.
Child::Child(const RunOptions &options, const std::function<int()> &fn) : m_pid(fork())
{
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        if (!ApplyInChild(options))
            _exit(125);
        try {
            _exit(fn());
        } catch (...) {
            _exit(124);
        }
    }
}

Child::~Child()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        Reap();
    }
}

// Zeroing m_pid marks the child as collected, so a second call answers from m_status and the
// destructor cannot signal a reused process number. Death by signal reads as in a shell: SIGKILL,
// 9, gives 137.
int Child::Reap()
{
    while (m_pid > 0 && waitpid(m_pid, &m_status, 0) < 0)
        if (errno != EINTR)
            return -1;
    m_pid = 0;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
}

bool Child::Running()
{
    if (m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == m_pid)
        m_pid = 0; // ended: Reap answers from m_status
    return m_pid > 0;
}

RunResult Run(const std::string &program, const std::map<std::string, std::string> &env,
              const RunOptions &options)
{
    const bool fOther = options.uid != (uid_t)-1 && options.uid != geteuid();
    std::vector<std::string> args{fOther ? ReachableCopy(program) : program};
    // The environment is built from nothing; the program inherits none of the test's own
    // variables.
    std::vector<std::string> strings{"PATH=/usr/bin:/bin"};
    for (const auto &kv : env)
        strings.push_back(kv.first + "=" + kv.second);
    auto libraries = CopiedLibraries().find(args[0]);
    if (libraries != CopiedLibraries().end() && env.count("LD_LIBRARY_PATH") == 0)
        strings.push_back("LD_LIBRARY_PATH=" + libraries->second); // its libraries beside it
    std::vector<char *> envp, argv;
    // envp and argv point into strings and args, so both must be complete before their addresses
    // are taken: a later push_back could move the text.
    for (auto &s : strings)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    args.insert(args.end(), options.args.begin(), options.args.end());
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    // Output goes to files, so a chatty program cannot block on a pipe.
    TempDir outDir;
    std::string outPath = outDir / "out", errPath = outDir / "err";
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened before ApplyInChild, while the child still has the test's rights: outDir is
        // closed to other users.
        int in = open("/dev/null", O_RDONLY),
            out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666),
            err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        if (!ApplyInChild(options))
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails; 126 above stands for a failed setup.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    RunResult r;
    // A program ended by a signal has status -1 and the signal's number; one that exited has
    // signal 0.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

RunResult RunSvcexit(const std::map<std::string, std::string> &env, const RunOptions &options)
{
    return Run(kSvcexitPath, env, options);
}

void ExpectOnlyLogLines(const RunResult &r)
{
    EXPECT_EQ(r.out, "");
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        // rfind from position 0 can match only at the start, so this tests the prefix. getline
        // drops the newline, hence the separate check of the last byte below.
        EXPECT_EQ(line.rfind("svcexit: ", 0), 0u) << Show(line);
        for (unsigned char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << Show(line);
    }
    EXPECT_TRUE(r.err.empty() || r.err.back() == '\n') << Show(r.err);
}

LogCapture::LogCapture(bool fListen)
{
    chmod(m_dir.Path().c_str(), 0755);
    if (fListen) {
        // Non-blocking, so that Lines can stop once the queue is empty.
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        struct sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        // RunLogged mounts m_dir over /dev, where this socket then appears as /dev/log.
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", (m_dir / "log").c_str());
        if (m_fd < 0 || bind(m_fd, (struct sockaddr *)&sa, sizeof sa) != 0)
            return;
    }
    // A trial run, since mounting may not be permitted here; m_ok tells whether it worked.
    m_ok = RunSvcexitLogged({}).status == 0;
}

LogCapture::~LogCapture()
{
    if (m_fd >= 0)
        close(m_fd);
}

RunResult LogCapture::RunLogged(const std::string &program,
                                const std::map<std::string, std::string> &env,
                                const std::vector<std::string> &args)
{
    RunOptions options;
    // The shell gets the directory as $0 and the program with its arguments as "$@", so nothing
    // needs quoting. The mount is seen only in the new namespace, and exec makes the program's
    // exit status the one Run reports.
    options.args = {
        "--mount",    "--",   "/bin/sh", "-c", "mount --bind \"$0\" /dev && exec \"$@\"",
        m_dir.Path(), program};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return Run("/usr/bin/unshare", env, options);
}

std::vector<std::string> LogCapture::Lines()
{
    std::vector<std::string> lines;
    char buf[8192];
    ssize_t cb;
    // Each recv takes one datagram, that is, one message.
    while (m_fd >= 0 && (cb = recv(m_fd, buf, sizeof buf, 0)) > 0) {
        std::string line(buf, (size_t)cb);
        // The text after the tag is kept: "<14>Jan 1 svcexit[42]: done" gives "done".
        size_t at = line.find("svcexit[");
        at = at == std::string::npos ? 0 : line.find("]: ", at);
        lines.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    return lines;
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : m_name(name)
{
    const char *old = getenv(name);
    // Remembers whether the variable existed, as unset and empty are different states to restore.
    // The old value is copied before setenv can invalidate the pointer. Nested objects for one
    // name must end in reverse order.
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

void NobodyDrive::SetUp()
{
    struct passwd *pw = getpwnam("nobody");
    if (geteuid() != 0)
        CSYS_SKIP_NEEDS("needs root: " << m_pszAttacked);
    if (pw == nullptr)
        CSYS_SKIP_NEEDS("needs the user nobody to attack as");
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;
    ASSERT_EQ(chmod(m_root.Path().c_str(), 0755), 0);
    MakeDir(Drive());
    ASSERT_EQ(chown(Drive().c_str(), m_uid, m_gid), 0);
    // Asked in a child that has become nobody, because access would let root through whatever the
    // modes say.
    Child probe(AsNobody(), [&] { return access(Drive().c_str(), W_OK | X_OK) == 0 ? 0 : 1; });
    if (probe.Reap() != 0)
        CSYS_SKIP_NEEDS("nobody cannot reach " << Drive() << ": a directory on the way is closed");
}

void NobodyDrive::PutOwn(const std::string &path, const std::string &bytes, mode_t mode)
{
    WriteFile(path, bytes);
    // Owner before mode: chown can clear the set-user-ID and set-group-ID bits that chmod is to
    // leave in place.
    ASSERT_EQ(chown(path.c_str(), m_uid, m_gid), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

std::string AccessAcl(uid_t uidNamed)
{
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    } entries[] = {{0x01, 6, (uint32_t)-1},
                   {0x02, 6, (uint32_t)uidNamed},
                   {0x04, 4, (uint32_t)-1},
                   {0x10, 6, (uint32_t)-1},
                   {0x20, 4, (uint32_t)-1}};
    uint32_t version = 2;
    // A 4-byte version and five entries of 8 bytes, 44 in all, in the machine's byte order; the
    // fields of 2, 2 and 4 bytes leave no padding. Only the second entry carries uidNamed.
    return std::string((const char *)&version, 4) +
           std::string((const char *)entries, sizeof entries);
}

std::string BigConfig(size_t cb)
{
    std::string s;
    while (s.size() < cb)
        s += "REM line " + std::to_string(s.size()) + " of a large CONFIG.SYS\r\n";
    return s + "\x1a";
}

std::string Edited(const std::string &config)
{
    // Drops the last byte, which must be the marker, and puts it back after the new line.
    return config.substr(0, config.size() - 1) + "SET QORNLS=DISABLE\r\n\x1a";
}

std::string Show(const std::string &bytes)
{
    std::string s;
    char buf[8];
    // unsigned char keeps bytes from 0x80 up positive, so they print as two hex digits. A
    // backslash is left as it is: the result is for reading, not for turning back into bytes.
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

ShResult Sh(const std::string &cmd)
{
    ShResult r{-1, ""};
    // The exec in front sends the error output of the whole command into the same pipe. cmd
    // reaches the shell as it stands, so paths in it need Quote.
    FILE *pf = popen(("exec 2>&1; export MTOOLS_SKIP_CHECK=1; " + cmd).c_str(), "r");
    if (pf == nullptr)
        return r;
    char ab[4096];
    size_t cb;
    while ((cb = fread(ab, 1, sizeof ab, pf)) > 0)
        r.out.append(ab, cb);
    int st = pclose(pf);
    // -1 also when the shell was ended by a signal, as when popen failed.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string Quote(const std::string &s)
{
    std::string q = "'";
    for (char ch : s)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}


bool StrictSkips()
{
    const char *strict = getenv("CSYS_TEST_STRICT");
    // Unset, empty and "0" mean off; any other value, even "no", means on.
    return strict != nullptr && *strict != '\0' && strcmp(strict, "0") != 0;
}

// One line a skip, appended whole (O_APPEND), as tests run in parallel.
void NoteSkip(const std::string &why)
{
    const char *log = getenv("CSYS_SKIP_LOG");
    if (log == nullptr || *log == '\0')
        return;
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is no test info, and the name becomes "?".
    std::string line = info ? std::string(info->test_suite_name()) + "." + info->name() : "?";
    line += ": " + why;
    // A newline in the reason would split the entry in two.
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t cb = write(fd, line.data(), line.size());
    (void)cb;
    close(fd);
}

} // namespace fixture
