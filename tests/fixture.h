// Test fixture: temporary drive trees on disk, and one way to run the real programs.
#ifndef TESTS_FIXTURE_H
#define TESTS_FIXTURE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fixture {

// A fresh directory, removed with all it holds when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const
    {
        return m_path;
    }
    std::string operator/(const std::string &name) const
    {
        return m_path + "/" + name;
    }

  private:
    std::string m_path;
};

void WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);
bool Exists(const std::string &path);
void MakeDir(const std::string &path);
// Names in the directory, "." and ".." left out, sorted.
std::vector<std::string> ListDir(const std::string &path);

// A file's bytes (the first 64 KiB) and its identity, to show that it never changed.
struct FileSnapshot {
    std::string bytes;
    struct stat st;
};
FileSnapshot TakeSnapshot(const std::string &path);
// Fails the test unless both show the same bytes, inode, mode, owner, size and modification time.
void ExpectSameFile(const FileSnapshot &a, const FileSnapshot &b);

// Fills the file system dir is on with the file FILLER in dir, to its last byte.
void FillDisk(const std::string &dir);

// Files below a root, by relative path ("c:/OS2/X"); directories are made as needed.
using Files = std::map<std::string, std::string>;
void MakeTree(const std::string &root, const Files &files);
// Every file below dir, by relative path; directories are walked, not listed.
Files Collect(const std::string &dir);

struct RunResult {
    int status = -1; // exit status, or -1 when the process did not exit normally
    int signal = 0;  // the signal that ended it, if one did
    std::string out, err;
};

struct RunOptions {
    std::vector<std::string> args; // after the program's name
    long fsizeLimit = 0;           // RLIMIT_FSIZE in bytes; 0: none
    uid_t uid = (uid_t)-1;         // run as this user and gid (root only); -1: as we are
    gid_t gid = (gid_t)-1;
};

// A copy of the program in a directory every user may enter and run it from (made once per
// program for the test process): a program run as another user must not depend on where the
// tree is.  The shared libraries it loads from a directory others may not pass are copied
// beside it, and Run gives the copy LD_LIBRARY_PATH to them.
std::string ReachableCopy(const std::string &program);

// Runs a program with exactly the given environment (PATH added), stdin
// from /dev/null, output caught in files, SIGXFSZ at its default.  Run as another user
// (options.uid), it runs from ReachableCopy, and from "/" when that user may not enter the
// working directory.
RunResult Run(const std::string &program, const std::map<std::string, std::string> &env,
              const RunOptions &options = {});

// A function run in a child process, with the options' limits and user (their args are not
// used); killed if the test ends before it is reaped.  The child never returns into the test
// runner: fn's result, or 124 when it throws, is its exit status.
class Child {
  public:
    Child(const RunOptions &options, const std::function<int()> &fn);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    // Its exit status, or 128 + the signal that ended it; -1 when it cannot be waited for.
    int Reap();
    // Whether it still runs.
    bool Running();

  private:
    pid_t m_pid;
    int m_status = 0;
};

// The real svcexit of this build.
RunResult RunSvcexit(const std::map<std::string, std::string> &env, const RunOptions &options = {});

// svcexit printed nothing of its own: stdout empty, stderr holding at most the lines meant for
// the system log ("svcexit: ...", printable ASCII), which go there where no system log listens.
void ExpectOnlyLogLines(const RunResult &r);
extern const char *const kSvcexitPath;

// The system log, caught or taken away: a program runs in a mount namespace of its own where
// /dev is a directory of the test's, holding a datagram socket of the test's bound as "log"
// (fListen), or nothing, so that no system log can be reached.  Needs root and unshare(1).
class LogCapture {
  public:
    explicit LogCapture(bool fListen = true);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    // Whether programs can be run so here.
    bool Usable() const
    {
        return m_ok;
    }
    RunResult RunLogged(const std::string &program, const std::map<std::string, std::string> &env,
                        const std::vector<std::string> &args = {});
    RunResult RunSvcexitLogged(const std::map<std::string, std::string> &env,
                               const std::vector<std::string> &args = {})
    {
        return RunLogged(kSvcexitPath, env, args);
    }
    // What was logged since the last call: the messages, without their syslog header.
    std::vector<std::string> Lines();

  private:
    TempDir m_dir;
    int m_fd = -1;
    bool m_ok = false;
};

// Sets or unsets (value nullptr) a variable for this process, and restores it.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string m_name, m_old;
    bool m_hadOld;
};

// A drive tree holding the drive C: (an empty directory "c:"), with
// OS2_DRIVES pointing at it for the test's length.
class DriveCTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        MakeDir(m_root / "c:");
        m_env = std::make_unique<ScopedEnv>("OS2_DRIVES", m_root.Path().c_str());
    }
    std::string Drive() const
    {
        return m_root / "c:";
    }
    std::string Config() const
    {
        return m_root / "c:/CONFIG.SYS";
    }
    TempDir m_root;
    std::unique_ptr<ScopedEnv> m_env;
};

// A drive tree whose drive C: (an empty directory "c:") belongs to nobody, for root's programs
// under attack by nobody.  Skipped with the reason when not run as root, without the user
// nobody, or where nobody cannot reach the drive.  pszAttacked completes "needs root: ...".
class NobodyDrive : public ::testing::Test {
  protected:
    explicit NobodyDrive(const char *pszAttacked) : m_pszAttacked(pszAttacked) {}
    void SetUp() override;
    std::string Drive() const
    {
        return m_root / "c:";
    }
    std::string Config() const
    {
        return m_root / "c:/CONFIG.SYS";
    }
    // A file of nobody's with these bytes and mode.
    void PutOwn(const std::string &path, const std::string &bytes, mode_t mode = 0644);
    // How a child process runs as nobody.
    RunOptions AsNobody() const
    {
        RunOptions options;
        options.uid = m_uid;
        options.gid = m_gid;
        return options;
    }
    TempDir m_root;
    uid_t m_uid = 0;
    gid_t m_gid = 0;

  private:
    const char *m_pszAttacked;
};

// A POSIX access ACL as the kernel stores it: owner rw, uidNamed rw, group r, mask rw, other r.
std::string AccessAcl(uid_t uidNamed);

// "REM ...\r\n" lines up to at least cb bytes, then the marker: a file to edit.
std::string BigConfig(size_t cb);

// What svcexit makes of a file that ends in CR LF and the marker and sets no QORNLS.
std::string Edited(const std::string &config);

// Printable form of bytes for failure messages: CR, LF, 0x1A as \r \n \x1a.
std::string Show(const std::string &bytes);

// A shell command line run (mtools told to skip its geometry check): its status and its
// standard output and error together.
struct ShResult {
    int status;
    std::string out;
};
ShResult Sh(const std::string &cmd);

// s quoted for a shell command line.
std::string Quote(const std::string &s);

// A test that cannot run here says why, in one of two ways.
//   CSYS_SKIP_NEEDS(why): it needs a tool, package, user, privilege or kernel feature that this
//     machine lacks.  A skip, or, where CSYS_TEST_STRICT is set (tools/test.sh sets it, having
//     installed everything), a failure that names what is missing.
//   CSYS_SKIP_MACHINE(why): the machine lacks a feature that no package brings (a processor's
//     instructions, a mount namespace inside a chroot, a system log): always a skip.
// why is streamed, as with GTEST_SKIP: CSYS_SKIP_NEEDS("needs " << tool).  Each skip is also
// appended to the file CSYS_SKIP_LOG names, as "TEST: why", for the runner's list.
class SkipWhy {
  public:
    template <class T> SkipWhy &operator<<(const T &v)
    {
        m_s << v;
        return *this;
    }
    std::string Str() const
    {
        return m_s.str();
    }

  private:
    std::ostringstream m_s;
};
bool StrictSkips();
void NoteSkip(const std::string &why);

#define CSYS_SKIP_NEEDS(why)                                                                       \
    do {                                                                                           \
        ::fixture::SkipWhy csysWhy_;                                                               \
        csysWhy_ << why;                                                                           \
        if (::fixture::StrictSkips())                                                              \
            FAIL() << "missing here (CSYS_TEST_STRICT): " << csysWhy_.Str();                       \
        ::fixture::NoteSkip(csysWhy_.Str());                                                       \
        GTEST_SKIP() << csysWhy_.Str();                                                            \
    } while (0)

#define CSYS_SKIP_MACHINE(why)                                                                     \
    do {                                                                                           \
        ::fixture::SkipWhy csysWhy_;                                                               \
        csysWhy_ << why;                                                                           \
        ::fixture::NoteSkip(csysWhy_.Str());                                                       \
        GTEST_SKIP() << csysWhy_.Str();                                                            \
    } while (0)

} // namespace fixture

#endif
