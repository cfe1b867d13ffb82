// Failing disks: every system call of the per-drive job failed in turn, a file-size limit, a full
// or read-only file system, damaged CONFIG.SYS entries; the old file always stays whole.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configfile.h"
#include "csys.h"
#include "csyscmd.h"
#include "faultedit.h"
#include "faultplan.h"
#include "fixture.h"
#include "os2.h"
#include "svcexit.h"

using namespace fixture;

namespace {

const std::vector<std::string> kOnlyConfig{"CONFIG.SYS"};

using FaultTest = DriveCTest;

// SQLite's way: fail call 1, 2, ... of the whole job until no fault fires.
// Each time the job succeeds with the file edited, or reports a read or
// write fault with the file as it was; nothing is ever left beside it.
TEST_F(FaultTest, EveryCallFailsInTurn)
{
    const struct {
        const char *name;
        std::string file;
        bool symlink; // CONFIG.SYS a link to the file in another directory
    } files[] = {
        {"to be edited", "REM x\r\nSET QORNLS=ENABLE\r\n\x1a", false},
        {"no marker, no line end", "SET PATH=C:\\OS2", false},
        {"already edited", "SET QORNLS=DISABLE\r\n\x1a", false},
        {"large", BigConfig(70000), false},
        {"through a symlink", "REM y\r\n\x1a", true},
    };
    const int errnos[] = {EIO, ENOSPC, EACCES, EINTR, EDQUOT};
    std::set<std::string> reached; // the calls a fault was injected into
    for (const auto &f : files) {
        std::string target = f.symlink ? Drive() + "/real/CONFIG.SYS" : Config();
        if (f.symlink) {
            MakeDir(Drive() + "/real");
            unlink(Config().c_str());
            ASSERT_EQ(symlink("real/CONFIG.SYS", Config().c_str()), 0);
        }
        const std::vector<std::string> inDrive =
            f.symlink ? std::vector<std::string>{"CONFIG.SYS", "real"} : kOnlyConfig;
        // the result without faults, from a scratch copy
        WriteFile(target, f.file);
        ASSERT_EQ(Update_CONFIG_SYS("C:"), (APIRET)NO_ERROR);
        const std::string edited = ReadFile(target);
        for (int err : errnos) {
            int failures = 0;
            for (long n = 1;; n++) {
                SCOPED_TRACE(std::string(f.name) + ", " + strerror(err) + ", call " +
                             std::to_string(n));
                WriteFile(target, f.file);
                chmod(target.c_str(), 0640);
                FaultPlan in;
                in.failAt = n;
                in.err = err;
                APIRET rc;
                {
                    ScopedFault scoped(&in);
                    rc = Update_CONFIG_SYS("C:");
                }
                if (!in.fired) {
                    EXPECT_EQ(rc, (APIRET)NO_ERROR);
                    EXPECT_GT(n, 10); // the job makes at least this many calls
                    break;
                }
                SCOPED_TRACE("fired at " + in.firedAt);
                reached.insert(in.firedAt);
                EXPECT_TRUE(rc == NO_ERROR || rc == ERROR_READ_FAULT || rc == ERROR_WRITE_FAULT)
                    << rc;
                std::string now = ReadFile(target);
                if (rc == NO_ERROR) {
                    EXPECT_EQ(Show(now), Show(edited));
                } else {
                    failures++;
                    EXPECT_EQ(Show(now), Show(f.file));
                }
                struct stat st;
                ASSERT_EQ(stat(target.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0640u);
                EXPECT_EQ(ListDir(Drive()), inDrive);
                if (f.symlink) {
                    struct stat lst;
                    ASSERT_EQ(lstat(Config().c_str(), &lst), 0);
                    EXPECT_TRUE(S_ISLNK(lst.st_mode));
                    EXPECT_EQ(ListDir(Drive() + "/real"), kOnlyConfig);
                }
            }
            if (err != EINTR) {
                EXPECT_GT(failures, 5) << f.name << ", " << strerror(err);
            }
        }
        if (f.symlink) {
            unlink(Config().c_str());
            unlink(target.c_str());
            rmdir((Drive() + "/real").c_str());
        }
    }
    // every kind of call on the way to the file, on the file and on its replacement
    for (const char *call :
         {"open", "fstat", "fstatat", "readdir", "readlink", "flock", "ioctl", "fstatvfs", "read",
          "write", "ftruncate", "xattr", "fchmod", "fsync", "link", "lease", "rename", "close"})
        EXPECT_EQ(reached.count(call), 1u) << call;
}

// A file that grows or shrinks while it is read is left alone: written back,
// its new end would be lost or its old one kept.
TEST_F(FaultTest, FileChangingWhileReadIsLeftAlone)
{
    const std::string old = "REM a\r\nSET QORNLS=ENABLE\r\n\x1a";
    const struct {
        const char *name;
        std::function<void(const std::string &)> change;
        std::string after;
    } cases[] = {
        {"grows",
         [](const std::string &path) {
             int fd = open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(write(fd, "MORE\r\n", 6), 6);
             close(fd);
         },
         old + "MORE\r\n"},
        {"shrinks", [](const std::string &path) { ASSERT_EQ(truncate(path.c_str(), 10), 0); },
         old.substr(0, 10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Config(), old);
        FaultPlan in;
        bool changed = false;
        std::string path = Config();
        in.onCall = [&](const char *pszCall) {
            if (!changed && strcmp(pszCall, "read") == 0) {
                changed = true;
                c.change(path);
            }
        };
        APIRET rc;
        {
            ScopedFault scoped(&in);
            rc = Update_CONFIG_SYS("C:");
        }
        EXPECT_TRUE(changed);
        EXPECT_EQ(rc, (APIRET)ERROR_READ_FAULT);
        EXPECT_EQ(Show(ReadFile(Config())), Show(c.after));
        EXPECT_EQ(ListDir(Drive()), kOnlyConfig);
    }
}

// Another program writes the file after it was read: while the new file is flushed (before
// the lease and the name), or between the last check and the exchange.  The edit is made again on
// what the other program wrote; when it keeps writing, the file is left with its writes.
TEST_F(FaultTest, FileChangedBeforeTheExchangeIsReadAgain)
{
    const std::string old = "REM a\r\nSET QORNLS=ENABLE\r\n\x1a";
    const struct {
        const char *name, *at;
        int times; // how many of those calls write
        APIRET rc;
        std::string after;
    } cases[] = {
        {"before the lease and the name", "fsync", 1, NO_ERROR,
         "REM a\r\nSET QORNLS=DISABLE\r\n\x1aMORE\r\n"},
        {"before the exchange", "rename", 1, NO_ERROR,
         "REM a\r\nSET QORNLS=DISABLE\r\n\x1aMORE\r\n"},
        {"at every try", "fsync", 99, ERROR_WRITE_FAULT, old + "MORE\r\nMORE\r\nMORE\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Config(), old);
        FaultPlan in;
        int writes = 0;
        const std::string path = Config();
        pid_t writer = -1;
        in.onCall = [&](const char *pszCall) {
            if (writes < c.times && strcmp(pszCall, c.at) == 0) {
                writes++;
                // from a process of its own: while the file is under a lease, its open waits
                // for the lease to go, as another program's would
                writer = fork();
                if (writer == 0) {
                    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
                    _exit(fd >= 0 && write(fd, "MORE\r\n", 6) == 6 ? 0 : 1);
                }
                if (strcmp(c.at, "rename") != 0) { // not yet under the lease: wait for it
                    int status = -1;
                    waitpid(writer, &status, 0);
                    EXPECT_EQ(status, 0);
                    writer = -1;
                }
            }
        };
        APIRET rc;
        {
            ScopedFault scoped(&in);
            rc = Update_CONFIG_SYS("C:");
        }
        if (writer > 0) {
            int status = -1;
            waitpid(writer, &status, 0);
            EXPECT_EQ(status, 0);
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(Show(ReadFile(Config())), Show(c.after));
        EXPECT_EQ(ListDir(Drive()), kOnlyConfig);
    }
}

// One named call fails, the kth of its name: the new file's extended attributes, in a
// directory whose default ACL the new file takes and the old one lacks, cannot be listed
// (or the list has no room), and the drive fails with the old file kept, no ACL added; a
// file system without locks is edited unlocked, any other refusal of the lock fails the read.
TEST_F(FaultTest, NamedCallFailsTheDriveOrIsNoLoss)
{
    const struct {
        const char *name, *call;
        int k, err;
        bool defaultAcl;
        APIRET rc;
    } rows[] = {
        {"the new file's list of attributes, its size", "xattr", 2, EIO, true, ERROR_WRITE_FAULT},
        {"the room for that list", "malloc", 1, ENOMEM, true, ERROR_WRITE_FAULT},
        {"the new file's list of attributes", "xattr", 3, EIO, true, ERROR_WRITE_FAULT},
        {"no locks on this file system", "flock", 1, ENOLCK, false, NO_ERROR},
        {"the lock refused", "flock", 1, EIO, false, ERROR_READ_FAULT},
    };
    const std::string text = "SET QORNLS=ENABLE\r\n\x1a", acl = AccessAcl(65534); // nobody's uid
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(Config(), text);
        if (row.defaultAcl &&
            setxattr(Drive().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
            std::cout << "[ SKIPPED  ] " << row.name << ": no default ACL here: " << strerror(errno)
                      << "\n";
            continue;
        }
        FaultPlan in;
        in.err = row.err;
        int seen = 0;
        in.onCall = [&](const char *pszCall) {
            if (strcmp(pszCall, row.call) == 0 && ++seen == row.k)
                in.failAt = in.cCalls + 1;
        };
        APIRET rc;
        {
            ScopedFault scoped(&in);
            rc = Update_CONFIG_SYS("C:");
        }
        EXPECT_TRUE(in.fired);
        EXPECT_EQ(rc, row.rc);
        EXPECT_EQ(Show(ReadFile(Config())),
                  Show(row.rc == NO_ERROR ? "SET QORNLS=DISABLE\r\n\x1a" : text));
        char ab[256];
        EXPECT_LT(getxattr(Config().c_str(), "system.posix_acl_access", ab, sizeof ab), 0);
        EXPECT_EQ(ListDir(Drive()), kOnlyConfig);
        removexattr(Drive().c_str(), "system.posix_acl_default");
    }
}

// Writes that failed because the new file could not even be made: the close reports it.
TEST_F(FaultTest, CloseAfterWritesThatFoundNoNewFileFails)
{
    WriteFile(Config(), "SET A=1\r\n\x1a");
    HFILE hf = 0;
    ULONG ulAction = 0, cb = 0;
    ASSERT_EQ(DosOpen("C:\\CONFIG.SYS", &hf, &ulAction, 0, FILE_NORMAL,
                      OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                      OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, nullptr),
              (APIRET)NO_ERROR);
    FaultPlan in;
    in.onCall = [&](const char *pszCall) {
        if (strcmp(pszCall, "open") == 0)
            in.failAt = in.cCalls + 1; // every new file refused
    };
    {
        ScopedFault scoped(&in);
        EXPECT_NE(DosWrite(hf, "X", 1, &cb), (APIRET)NO_ERROR);
    }
    EXPECT_EQ(DosClose(hf), (APIRET)ERROR_WRITE_FAULT);
    EXPECT_EQ(ReadFile(Config()), "SET A=1\r\n\x1a");
    EXPECT_EQ(ListDir(Drive()), kOnlyConfig);
}

// The loop reads again after a change by another program, and says it ended well.
TEST_F(FaultTest, EditReadAgainAfterAChangeEndsWell)
{
    WriteFile(Config(), "SET QORNLS=ENABLE\r\n\x1a");
    const std::string path = Config();
    FaultPlan in;
    bool fWritten = false;
    in.onCall = [&](const char *pszCall) {
        if (!fWritten && strcmp(pszCall, "fsync") == 0) { // the new file's flush
            fWritten = true;
            int fd = open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_TRUE(fd >= 0 && write(fd, "MORE\r\n", 6) == 6);
            close(fd);
        }
    };
    CONFIGEDIT ce = {};
    ce.flRead = CONFIG_REPAIR;
    APIRET rc = EditUnderFault(&in, &ce);
    EXPECT_EQ(rc, (APIRET)NO_ERROR);
    EXPECT_EQ(ce.usFailed, CONFIG_FAILED_NONE);
    EXPECT_EQ(ce.cReads, 2u);
    EXPECT_TRUE(ce.fChanged);
    EXPECT_EQ(Show(ReadFile(Config())), Show("SET QORNLS=DISABLE\r\n\x1aMORE\r\n"));
}

// The real svcexit on drives C and D, where C is made to fail and D is fine.
class TwoDrives : public ::testing::Test {
  protected:
    void SetUp() override
    {
        MakeDir(m_root / "c:");
        MakeDir(m_root / "d:");
        WriteFile(m_root / "d:/CONFIG.SYS", kD);
    }
    fixture::RunResult Run(const std::string &prog = kSvcexitPath,
                           std::map<std::string, std::string> env = {}, long fsize = 0)
    {
        env["OS2_DRIVES"] = m_root.Path();
        env["MRVSYSLEVELS"] = "C:\\OS2\\INSTALL\\SYSLEVEL.OS2,D:\\OS2\\INSTALL\\SYSLEVEL.OS2";
        RunOptions options;
        options.fsizeLimit = fsize;
        return fixture::Run(prog, env, options);
    }
    // svcexit exited 0 silently and edited D.
    void ExpectDoneWithD(const fixture::RunResult &r)
    {
        EXPECT_EQ(r.status, 0);
        ExpectOnlyLogLines(r);
        EXPECT_EQ(Show(ReadFile(m_root / "d:/CONFIG.SYS")), Show(Edited(kD)));
        EXPECT_EQ(ListDir(m_root / "d:"), kOnlyConfig);
    }
    const std::string kD = "REM drive D\r\n\x1a";
    TempDir m_root;
};

// The write fails part-way under a file-size limit (SIGXFSZ at its default).
TEST_F(TwoDrives, FileSizeLimitKeepsTheOldFile)
{
    const std::string big = BigConfig(20000);
    WriteFile(m_root / "c:/CONFIG.SYS", big);
    fixture::RunResult r = Run(kSvcexitPath, {}, 8192);
    ExpectDoneWithD(r);
    EXPECT_EQ(ReadFile(m_root / "c:/CONFIG.SYS"), big);
    EXPECT_EQ(ListDir(m_root / "c:"), kOnlyConfig);
}

// CONFIG.SYS entries that cannot be edited are left as they are.
TEST_F(TwoDrives, DamagedEntriesAreSkipped)
{
    const std::string text = "SET QORNLS=ENABLE\r\n\x1a";
    const struct {
        const char *name;
        std::function<void(const std::string &cfg)> make;
        bool rootSkips; // also holds for root
    } cases[] = {
        {"a directory", [](const std::string &cfg) { MakeDir(cfg); }, true},
        {"a dangling symlink",
         [](const std::string &cfg) { ASSERT_EQ(symlink("NOWHERE.SYS", cfg.c_str()), 0); }, true},
        {"a symlink to a directory",
         [&](const std::string &cfg) {
             MakeDir(cfg + ".dir");
             ASSERT_EQ(symlink((cfg + ".dir").c_str(), cfg.c_str()), 0);
         },
         true},
        {"a FIFO", [](const std::string &cfg) { ASSERT_EQ(mkfifo(cfg.c_str(), 0644), 0); }, true},
        {"read-only",
         [&](const std::string &cfg) {
             WriteFile(cfg, text);
             chmod(cfg.c_str(), 0444);
         },
         true},
        {"no permission at all",
         [&](const std::string &cfg) {
             WriteFile(cfg, text);
             chmod(cfg.c_str(), 0000);
         },
         true},
        {"unreadable, writable",
         [&](const std::string &cfg) {
             WriteFile(cfg, text);
             chmod(cfg.c_str(), 0200);
         },
         false},
        {"in a read-only directory",
         [&](const std::string &cfg) {
             WriteFile(cfg, text);
             chmod((cfg.substr(0, cfg.rfind('/'))).c_str(), 0555);
         },
         false},
        {"holding a NUL before the marker",
         [&](const std::string &cfg) { WriteFile(cfg, std::string("REM\0\r\n", 6) + text); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.rootSkips && geteuid() == 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": root reads and writes it anyway\n";
            continue;
        }
        std::string drive = m_root / "c:", cfg = drive + "/CONFIG.SYS";
        c.make(cfg);
        std::vector<std::string> before = ListDir(drive);
        struct stat st0;
        bool isFile = lstat(cfg.c_str(), &st0) == 0 && S_ISREG(st0.st_mode);
        std::string bytes;
        if (isFile) {
            chmod(cfg.c_str(), 0644);
            bytes = ReadFile(cfg);
            chmod(cfg.c_str(), st0.st_mode & 07777);
        }
        WriteFile(m_root / "d:/CONFIG.SYS", kD);
        ExpectDoneWithD(Run());
        EXPECT_EQ(ListDir(drive), before);
        struct stat st1;
        ASSERT_EQ(lstat(cfg.c_str(), &st1), 0);
        EXPECT_EQ(st1.st_mode, st0.st_mode);
        EXPECT_EQ(st1.st_ino, st0.st_ino);
        if (isFile) {
            chmod(cfg.c_str(), 0644);
            EXPECT_EQ(ReadFile(cfg), bytes);
        }
        chmod(drive.c_str(), 0755);
        std::string cmd = "rm -rf '" + drive + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        MakeDir(drive);
    }
}

// svcexit with its Nth platform call failed, N = 1, 2, ... until none is:
// exit 0, no output, at most one drive left as it was, nothing beside them.
TEST_F(TwoDrives, EveryCallOfTheProcessFailsInTurn)
{
    const std::string c = "SET QORNLS=ENABLE\r\nREM drive C\r\n\x1a";
    fixture::TempDir logDir;
    std::string log = logDir / "fired";
    for (long n = 1;; n++) {
        SCOPED_TRACE("call " + std::to_string(n));
        WriteFile(m_root / "c:/CONFIG.SYS", c);
        WriteFile(m_root / "d:/CONFIG.SYS", kD);
        unlink(log.c_str());
        fixture::RunResult r = Run(FAULTY_SVCEXIT_PATH, {{"SVCEXIT_FAIL_CALL", std::to_string(n)},
                                                         {"SVCEXIT_FAULT_LOG", log}});
        EXPECT_EQ(r.status, 0);
        ExpectOnlyLogLines(r);
        std::string nowC = ReadFile(m_root / "c:/CONFIG.SYS"),
                    nowD = ReadFile(m_root / "d:/CONFIG.SYS");
        bool cOld = nowC == c, dOld = nowD == kD;
        EXPECT_TRUE(cOld || nowC == "SET QORNLS=DISABLE\r\nREM drive C\r\n\x1a") << Show(nowC);
        EXPECT_TRUE(dOld || nowD == Edited(kD)) << Show(nowD);
        EXPECT_FALSE(cOld && dOld);
        EXPECT_EQ(ListDir(m_root / "c:"), kOnlyConfig);
        EXPECT_EQ(ListDir(m_root / "d:"), kOnlyConfig);
        if (!Exists(log)) {
            EXPECT_FALSE(cOld || dOld);
            break;
        }
        ASSERT_LT(n, 1000);
    }
}

// A small tmpfs, full or mounted read-only (root only).
class MountedDrive : public TwoDrives {
  protected:
    void MountC(const char *options)
    {
        if (mount("tmpfs", (m_root / "c:").c_str(), "tmpfs", 0, options) != 0)
            CSYS_SKIP_NEEDS("cannot mount a tmpfs here: " << strerror(errno));
        m_mounted = true;
    }
    void TearDown() override
    {
        if (m_mounted)
            umount2((m_root / "c:").c_str(), MNT_DETACH);
    }
    bool m_mounted = false;
};

TEST_F(MountedDrive, FullDiskKeepsTheOldFile)
{
    MountC("size=256k");
    if (!m_mounted)
        return;
    const std::string big = BigConfig(40000);
    WriteFile(m_root / "c:/CONFIG.SYS", big);
    FillDisk(m_root / "c:");
    ExpectDoneWithD(Run());
    EXPECT_EQ(ReadFile(m_root / "c:/CONFIG.SYS"), big);
    EXPECT_EQ(ListDir(m_root / "c:"), (std::vector<std::string>{"CONFIG.SYS", "FILLER"}));
}

TEST_F(MountedDrive, ReadOnlyFileSystemIsSkipped)
{
    MountC("size=256k");
    if (!m_mounted)
        return;
    const std::string text = "SET QORNLS=ENABLE\r\n\x1a";
    WriteFile(m_root / "c:/CONFIG.SYS", text);
    ASSERT_EQ(mount("tmpfs", (m_root / "c:").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k"),
              0)
        << strerror(errno);
    ExpectDoneWithD(Run());
    EXPECT_EQ(ReadFile(m_root / "c:/CONFIG.SYS"), text);
    EXPECT_EQ(ListDir(m_root / "c:"), kOnlyConfig);
}

// svcexit killed at each of its platform calls in turn while it rewrites a large file: the
// file is the old one or the new one, whole, and nothing is left beside it, except when
// the kill came in the few calls between naming the complete new file and the exchange.
TEST_F(TwoDrives, KilledAtAnyCallLeavesTheOldFileOrTheNew)
{
    const std::string big = "SET QORNLS=ENABLE\r\n" + BigConfig(1 << 20);
    const std::string edited = "SET QORNLS=DISABLE\r\n" + BigConfig(1 << 20);
    fixture::TempDir logDir;
    const std::string fired = logDir / "fired", calls = logDir / "calls";
    for (long n = 1;; n++) {
        SCOPED_TRACE("call " + std::to_string(n));
        WriteFile(m_root / "c:/CONFIG.SYS", big);
        unlink(fired.c_str());
        unlink(calls.c_str());
        fixture::RunResult r = Run(FAULTY_SVCEXIT_PATH, {{"SVCEXIT_FAIL_CALL", std::to_string(n)},
                                                         {"SVCEXIT_FAIL_SIGNAL", "9"},
                                                         {"SVCEXIT_FAULT_LOG", fired},
                                                         {"SVCEXIT_CALL_LOG", calls}});
        const std::string now = ReadFile(m_root / "c:/CONFIG.SYS");
        EXPECT_TRUE(now == big || now == edited) << now.size();
        if (!Exists(fired)) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(now, edited);
            EXPECT_EQ(ListDir(m_root / "c:"), kOnlyConfig);
            break;
        }
        EXPECT_EQ(r.signal, SIGKILL);
        const std::string log = ReadFile(calls);
        const bool linked = log.find("\nlink\n") != std::string::npos &&
                            log.find("\nlink\n") + 6 < log.size(); // named before the kill
        for (const std::string &name : ListDir(m_root / "c:")) {
            if (name == "CONFIG.SYS")
                continue;
            EXPECT_TRUE(linked) << name << " left by a kill at " << ReadFile(fired);
            EXPECT_EQ(name.rfind(".CONFIG.SYS.", 0), 0u) << name;
            const std::string stray = ReadFile(m_root / "c:/" + name);
            EXPECT_TRUE(stray == big || stray == edited);
            unlink((m_root / "c:/" + name).c_str());
        }
        ASSERT_LT(n, 1000);
    }
}

// A drive named forty thousand times is edited once: the run makes the platform calls of
// one entry (a plain list of that many would not fit the environment).
TEST_F(TwoDrives, DriveNamedManyTimesIsEditedOnce)
{
    fixture::TempDir logDir;
    const std::string calls = logDir / "calls";
    auto callsFor = [&](const std::string &list) {
        WriteFile(m_root / "c:/CONFIG.SYS", "SET QORNLS=ENABLE\r\n\x1a");
        unlink(calls.c_str());
        fixture::RunResult r = fixture::Run(
            FAULTY_SVCEXIT_PATH,
            {{"OS2_DRIVES", m_root.Path()}, {"MRVSYSLEVELS", list}, {"SVCEXIT_CALL_LOG", calls}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ReadFile(m_root / "c:/CONFIG.SYS"), "SET QORNLS=DISABLE\r\n\x1a");
        return ReadFile(calls);
    };
    // every colon starts an entry that runs to the next comma: 40,000 entries in 80 KB
    std::string many;
    for (int i = 0; i < 40000; i++)
        many += i % 2 ? "c:" : "C:";
    many += "\\OS2\\INSTALL\\SYSLEVEL.OS2";
    const std::string once = callsFor("C:\\SYSLEVEL.OS2");
    EXPECT_FALSE(once.empty());
    EXPECT_EQ(callsFor(many), once);
}

// The backup's path, each of its calls failed in turn, with and without RENAME_EXCHANGE (the
// first rename refused with EINVAL, as such a file system refuses it): the edit is made with the
// old file as the backup and the earlier backup gone, or CONFIG.SYS and the earlier backup both
// stay as they were; nothing is left beside them.
TEST_F(FaultTest, EveryFailureOnTheBackupsPathKeepsBothFiles)
{
    const std::string old = "REM a\r\nSET QORNLS=ENABLE\r\n\x1a", earlier = "earlier\r\n";
    const std::string bak = Config() + ".bak";
    const std::vector<std::string> kBoth{"CONFIG.SYS", "CONFIG.SYS.bak"};
    const bool noExchange[] = {false, true};
    for (bool fPlain : noExchange) {
        int cFailed = 0;
        for (long n = 1;; n++) {
            SCOPED_TRACE(std::string(fPlain ? "no exchange" : "exchange") + ", call " +
                         std::to_string(n));
            WriteFile(Config(), old);
            WriteFile(bak, earlier);
            FaultPlan in;
            in.failAt = n;
            if (fPlain) {
                in.alsoCall = "rename";
                in.alsoAt = 1;
                in.alsoErr = EINVAL;
            }
            CONFIGEDIT ce = {};
            ce.pszBackupSuffix = ".bak";
            APIRET rc = EditUnderFault(&in, &ce);
            if (!in.fired) {
                EXPECT_EQ(rc, (APIRET)NO_ERROR);
                break;
            }
            SCOPED_TRACE("fired at " + in.firedAt);
            if (rc == NO_ERROR) {
                EXPECT_EQ(Show(ReadFile(Config())), Show("REM a\r\nSET QORNLS=DISABLE\r\n\x1a"));
                EXPECT_EQ(Show(ReadFile(bak)), Show(old));
            } else {
                cFailed++;
                EXPECT_EQ(Show(ReadFile(Config())), Show(old));
                EXPECT_EQ(Show(ReadFile(bak)), Show(earlier));
            }
            EXPECT_EQ(ListDir(Drive()), kBoth);
            ASSERT_LT(n, 1000);
        }
        EXPECT_GT(cFailed, 10);
    }
}

// A run with a backup killed before each of its calls in turn, with and without RENAME_EXCHANGE,
// with and without an earlier backup: CONFIG.SYS holds the old text or the new one, and after
// the next run (one without a backup, which settles what the killed one left) the backup holds
// the old text when the new one was in force, else the earlier backup is as it was; nothing
// else is left beside them.
TEST_F(FaultTest, KilledBackupRunNeverLosesTheBackup)
{
    const std::string old = "SET A=OLD\r\n\x1a", edited = "SET A=OLD\r\nSET QORNLS=DISABLE\r\n\x1a",
                      earlier = "earlier\r\n";
    const std::string bak = Config() + ".bak";
    for (bool fPlain : {false, true})
        for (bool fEarlier : {true, false}) {
            int cNew = 0, cOld = 0;
            for (long n = 1;; n++) {
                SCOPED_TRACE(std::string(fPlain ? "no exchange" : "exchange") +
                             (fEarlier ? ", an earlier backup" : ", no backup yet") +
                             ", killed before call " + std::to_string(n));
                ASSERT_EQ(system(("rm -rf '" + Drive() + "'/.[!.]* '" + Drive() + "'/*").c_str()),
                          0);
                WriteFile(Config(), old);
                if (fEarlier)
                    WriteFile(bak, earlier);
                pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    long cCalls = 0;
                    FaultPlan in;
                    in.onCall = [&](const char *) {
                        if (++cCalls == n)
                            kill(getpid(), SIGKILL);
                    };
                    if (fPlain) {
                        in.alsoCall = "rename";
                        in.alsoAt = 1;
                        in.alsoErr = EINVAL;
                    }
                    CONFIGEDIT ce = {};
                    ce.pszBackupSuffix = ".bak";
                    _exit(EditUnderFault(&in, &ce) == NO_ERROR ? 0 : 1);
                }
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                const bool fKilled = WIFSIGNALED(status);
                const std::string now = ReadFile(Config());
                ASSERT_TRUE(now == old || now == edited) << Show(now);
                (now == edited ? cNew : cOld)++;
                RunOptions options;
                options.args = {"set", Config(), "NEXT=1"};
                RunResult r = fixture::Run(CSYS_PATH, {}, options);
                ASSERT_EQ(r.status, 0) << r.err;
                std::vector<std::string> expect{"CONFIG.SYS"};
                if (fEarlier || now == edited)
                    expect.push_back("CONFIG.SYS.bak");
                EXPECT_EQ(ListDir(Drive()), expect);
                if (now == edited) {
                    EXPECT_EQ(Show(ReadFile(bak)), Show(old));
                } else if (fEarlier) {
                    EXPECT_EQ(Show(ReadFile(bak)), Show(earlier));
                }
                if (!fKilled) {
                    EXPECT_EQ(WEXITSTATUS(status), 0);
                    break;
                }
                ASSERT_LT(n, 1000);
            }
            EXPECT_GT(cNew, 0);
            EXPECT_GT(cOld, 10);
        }
}

// csys set --undo-file killed before each call of the platform in turn, with and without a
// backup: CONFIG.SYS holds the old text with LOG as it was (the record of the run before), or
// the new text; either way the next run, csys undo with that LOG, finds the record of the text
// CONFIG.SYS holds (what the killed run left beside LOG it settles first) and reverts the
// journal it holds, the first run's edit and the killed run's when it took, back to the first
// text; nothing is left beside LOG.
TEST_F(FaultTest, KilledUndoFileRunLeavesTheRecordWithTheFile)
{
    const std::string first = "SET A=0\r\n\x1a", old = "SET A=1\r\n\x1a",
                      edited = "SET A=2\r\n\x1a";
    TempDir logs;
    const std::string log = logs / "undo.json";
    for (bool fBackup : {false, true}) {
        int cNew = 0, cOld = 0;
        for (long n = 1;; n++) {
            SCOPED_TRACE(std::string(fBackup ? "--backup, " : "") + "killed before call " +
                         std::to_string(n));
            ASSERT_EQ(system(("rm -rf '" + Drive() + "'/.[!.]* '" + Drive() + "'/* '" +
                              logs.Path() + "'/*")
                                 .c_str()),
                      0);
            WriteFile(Config(), first);
            RunOptions options;
            options.args = {"set", "--undo-file=" + log, Config(), "A=1"};
            ASSERT_EQ(fixture::Run(CSYS_PATH, {}, options).status, 0);
            const std::string earlierLog = ReadFile(log);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int fd = open("/dev/null", O_RDWR);
                dup2(fd, 1), dup2(fd, 2);
                long cCalls = 0;
                FaultPlan in;
                in.onCall = [&](const char *) {
                    if (++cCalls == n)
                        kill(getpid(), SIGKILL);
                };
                std::vector<std::string> args = {"csys", "set", "--undo-file=" + log};
                if (fBackup)
                    args.push_back("--backup");
                args.push_back(Config());
                args.push_back("A=2");
                std::vector<char *> argv;
                for (auto &arg : args)
                    argv.push_back(&arg[0]);
                argv.push_back(nullptr);
                int iStatus;
                {
                    ScopedFault scoped(&in);
                    iStatus = CsysMain((int)args.size(), argv.data());
                }
                _exit(iStatus);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            const std::string now = ReadFile(Config());
            ASSERT_TRUE(now == old || now == edited) << Show(now);
            if (now == old) {
                cOld++;
                EXPECT_EQ(ReadFile(log), earlierLog);
            } else {
                cNew++;
            }
            options.args = {"undo", Config(), log};
            RunResult r = fixture::Run(CSYS_PATH, {}, options);
            EXPECT_EQ(r.status, 0) << r.err;
            // the record is a journal: the second run's changes after the first's, or none
            EXPECT_EQ(Show(ReadFile(Config())), Show(first));
            EXPECT_EQ(ListDir(logs.Path()), std::vector<std::string>{"undo.json"});
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                break;
            }
            ASSERT_LT(n, 1000);
        }
        EXPECT_GT(cNew, 0);
        EXPECT_GT(cOld, 10);
    }
}

// What a killed --undo-file run can leave as LOG.csys-part, and what the next run (csys undo with
// that LOG) makes of it: a part cut short (empty, or within the record's head) or one whose
// digest is not of the file's bytes goes, LOG as it was; one of the bytes the file holds takes
// LOG's name, and undo reverts it; bytes that are no record, or a part a living run holds,
// refuse the undo (exit 2) and stay.
TEST_F(FaultTest, PartOfAKilledRunIsSettledByTheNext)
{
    TempDir logs;
    const std::string log = logs / "undo.json", part = log + ".csys-part";
    const std::string first = "SET A=0\r\n\x1a", edited = "SET A=1\r\n\x1a";
    WriteFile(Config(), first);
    RunOptions options;
    options.args = {"set", "--undo-file=" + log, Config(), "A=1"};
    ASSERT_EQ(fixture::Run(CSYS_PATH, {}, options).status, 0);
    const std::string record = ReadFile(log); // of the bytes of "edited"
    std::string otherDigest = record;
    otherDigest[otherDigest.find("\"written\": \"") + 12] ^= 1;
    const std::string earlierLog = "{\"format\": \"csys-undo\", \"version\": 1, \"file\": \"x\", "
                                   "\"edits\": [], \"changes\": []}\n";
    const struct {
        const char *name;
        std::string bytes;
        bool locked;
        int status;
        std::string log; // after the run
        bool partStays;
    } cases[] = {
        {"empty", "", false, 0, earlierLog, false},
        {"cut in its head", record.substr(0, 20), false, 0, earlierLog, false},
        {"of other bytes", otherDigest, false, 0, earlierLog, false},
        {"of the file's bytes", record, false, 0, record, false},
        {"no record", "{\"some\": \"thing\"}\n", false, 2, earlierLog, true},
        {"held by a living run", record, true, 2, earlierLog, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Config(), edited);
        WriteFile(log, earlierLog);
        WriteFile(part, c.bytes);
        int fd = open(part.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        if (c.locked) {
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
        }
        options.args = {"undo", Config(), log};
        RunResult r = fixture::Run(CSYS_PATH, {}, options);
        close(fd);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(ReadFile(log), c.log);
        EXPECT_EQ(Exists(part), c.partStays);
        EXPECT_EQ(Show(ReadFile(Config())), Show(c.log == record ? first : edited));
        unlink(part.c_str());
    }
}

// A run with --undo-file that ends in trouble (exit 2) leaves LOG as it was, and nothing beside
// it: the new text of - that standard output cannot take, a file that cannot be read, an edit
// refused.
TEST_F(FaultTest, UndoFileRunInTroubleLeavesTheRecordAsItWas)
{
    TempDir logs;
    const std::string log = logs / "undo.json";
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string in, out;
    } cases[] = {
        {"standard output full", {"set", "--undo-file=" + log, "-", "A=2"}, "", "/dev/full"},
        {"no such file", {"set", "--undo-file=" + log, Drive() + "/NONE.SYS", "A=2"}, "", ""},
        {"the edit refused",
         {"set", "--undo-file=" + log, Config(), "--at=line:99", "A=2"},
         "",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Config(), "SET A=0\r\n\x1a");
        RunOptions options;
        options.args = {"set", "--undo-file=" + log, Config(), "A=1"};
        ASSERT_EQ(fixture::Run(CSYS_PATH, {}, options).status, 0);
        const std::string earlierLog = ReadFile(log);
        std::string command = std::string("'") + CSYS_PATH + "'";
        for (const std::string &arg : c.args)
            command += " '" + arg + "'";
        command += " < '" + Config() + "'";
        if (!c.out.empty())
            command += " > " + c.out;
        command += " 2>/dev/null";
        int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_EQ(ReadFile(log), earlierLog);
        EXPECT_EQ(ListDir(logs.Path()), std::vector<std::string>{"undo.json"});
    }
}

// csys undo whose result would pass the limit of a file (the 3 MiB of lines a run removed, put
// back into a file that has grown by 2 MiB since), or that runs out of the file's time (none
// left here): refused, exit 2, CONFIG.SYS as it was, and LOG too.
TEST_F(FaultTest, UndoPastTheFileLimitOrTimeIsRefusedAndTheFileKept)
{
    std::string many;
    while (many.size() < 3 * 1024 * 1024)
        many += "SET X=" + std::to_string(many.size()) + "\r\n";
    std::string grown;
    while (grown.size() < 2 * 1024 * 1024)
        grown += "REM " + std::to_string(grown.size()) + "\r\n";
    TempDir logs;
    const std::string log = logs / "undo.json";
    const struct {
        const char *name;
        ULONG msWait;
        std::string reason;
    } cases[] = {
        {"past 4 MiB", PLATFORM_LOCK_WAIT_MS, "larger than 4194304 bytes"},
        {"no time left", 0, "longer than the file's time"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Config(), "SET A=1\r\n" + many + "\x1a");
        RunOptions options;
        options.args = {"unset", "--undo-file=" + log, Config(), "X"};
        RunResult r = fixture::Run(CSYS_PATH, {}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(ReadFile(Config()), "SET A=1\r\n\x1a");
        WriteFile(Config(), "SET A=1\r\n" + grown + "\x1a");
        const FileSnapshot before = TakeSnapshot(Config());
        const std::string logBefore = ReadFile(log);
        std::vector<std::string> args = {"csys", "undo", Config(), log};
        std::vector<char *> argv;
        for (auto &arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        TempDir errs;
        const std::string errFile = errs / "err";
        pid_t pid = fork(); // the run in a child of this process, with the wait set here
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            PlatformSetLockWait(c.msWait);
            _exit(CsysMain((int)args.size(), argv.data()));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string err = ReadFile(errFile);
        ASSERT_TRUE(WIFEXITED(status)) << err;
        EXPECT_EQ(WEXITSTATUS(status), 2) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        ExpectSameFile(TakeSnapshot(Config()), before);
        EXPECT_EQ(ReadFile(log), logBefore);
    }
}

// What a killed run leaves beside CONFIG.SYS, ".CONFIG.SYS.XXXXXX" and nothing else, a later run
// of either program removes before it edits: a regular file of one name that no living program
// holds.  Anything else of another name or kind, or held by a living program, stays.
TEST_F(FaultTest, LeftoverOfAKilledRunIsRemovedByTheNext)
{
    const std::string text = "SET QORNLS=ENABLE\r\n\x1a";
    const std::string leftover = Drive() + "/.CONFIG.SYS.a1B2c3",
                      held = Drive() + "/.CONFIG.SYS.Held00";
    const std::vector<std::string> kept = {".CONFIG.SYS.bak.a1B2c3", ".CONFIG.SYS.a1B2",
                                           ".OTHER.SYS.a1B2c3"};
    const struct {
        const char *name;
        std::function<RunResult()> run;
    } programs[] = {
        {"svcexit",
         [&] {
             return RunSvcexit(
                 {{"OS2_DRIVES", m_root.Path()}, {"MRVSYSLEVELS", "C:\\OS2\\SYSLEVEL.OS2"}});
         }},
        {"csys",
         [&] {
             RunOptions options;
             options.args = {"set", Config(), "QORNLS=DISABLE"};
             return fixture::Run(CSYS_PATH, {}, options);
         }},
    };
    for (const auto &p : programs) {
        SCOPED_TRACE(p.name);
        WriteFile(Config(), text);
        WriteFile(leftover, "the old file\r\n");
        WriteFile(held, "a living run's new file\r\n");
        for (const std::string &name : kept)
            WriteFile(Drive() + "/" + name, "not ours\r\n");
        ASSERT_EQ(
            link((Drive() + "/" + kept[0]).c_str(), (Drive() + "/.CONFIG.SYS.Links2").c_str()), 0);
        ASSERT_EQ(symlink("CONFIG.SYS", (Drive() + "/.CONFIG.SYS.Link00").c_str()), 0);
        int fdHeld = open(held.c_str(), O_RDONLY);
        ASSERT_GE(fdHeld, 0);
        ASSERT_EQ(flock(fdHeld, LOCK_EX), 0);
        RunResult r = p.run();
        close(fdHeld);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Show(ReadFile(Config())), Show("SET QORNLS=DISABLE\r\n\x1a"));
        std::vector<std::string> expect = {".CONFIG.SYS.Held00", ".CONFIG.SYS.Link00",
                                           ".CONFIG.SYS.Links2", "CONFIG.SYS"};
        expect.insert(expect.end(), kept.begin(), kept.end());
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(ListDir(Drive()), expect);
        ASSERT_EQ(system(("rm -rf '" + Drive() + "'/.[!.]* '" + Drive() + "'/*").c_str()), 0);
    }
}

// svcexit killed at random moments while it rewrites CONFIG.SYS, small and large: hardly a
// kill leaves anything beside it, and the next run leaves nothing.  The file is named beside
// the old one only for the link, the exchange and the look after it, about 1% of a run of a
// 4 KiB file here and less of a larger one; the count is taken over 1,000 kills so that a
// rate of 1% stays well within 1 in 40 whatever the draw, while the former replacement (a
// flush and the slow looks inside that moment: 1 in 10) fails it at once.
TEST_F(TwoDrives, RandomKillsHardlyEverLeaveAFileBehind)
{
    const struct {
        const char *name;
        std::string text, edited;
    } sizes[] = {{"4 KiB", "SET QORNLS=ENABLE\r\n" + BigConfig(4096),
                  "SET QORNLS=DISABLE\r\n" + BigConfig(4096)},
                 {"1.3 MiB", "SET QORNLS=ENABLE\r\n" + BigConfig(1300 * 1024),
                  "SET QORNLS=DISABLE\r\n" + BigConfig(1300 * 1024)}};
    const std::map<std::string, std::string> env = {
        {"OS2_DRIVES", m_root.Path()}, {"MRVSYSLEVELS", "C:\\OS2\\INSTALL\\SYSLEVEL.OS2"}};
    std::vector<std::string> strings = {"PATH=/usr/bin:/bin"};
    for (const auto &kv : env)
        strings.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp;
    for (auto &str : strings)
        envp.push_back(&str[0]);
    envp.push_back(nullptr);
    std::string program = kSvcexitPath;
    char *argv[] = {&program[0], nullptr};
    std::mt19937 random(20261225);
    for (const auto &size : sizes) {
        SCOPED_TRACE(size.name);
        // how long a whole run takes, to kill within it
        WriteFile(m_root / "c:/CONFIG.SYS", size.text);
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (int i = 0; i < 5; i++) {
            WriteFile(m_root / "c:/CONFIG.SYS", size.text);
            fixture::Run(kSvcexitPath, env);
        }
        clock_gettime(CLOCK_MONOTONIC, &t1);
        const long usRun =
            ((t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000) / 5;
        const int kKills = 1000;
        int cLeft = 0;
        for (int i = 0; i < kKills; i++) {
            WriteFile(m_root / "c:/CONFIG.SYS", size.text);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int fd = open("/dev/null", O_RDWR);
                dup2(fd, 0), dup2(fd, 1), dup2(fd, 2);
                execve(argv[0], argv, envp.data());
                _exit(127);
            }
            struct timespec ts = {0, (long)(random() % (unsigned long)(usRun + 1)) * 1000};
            nanosleep(&ts, nullptr);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            const std::vector<std::string> names = ListDir(m_root / "c:");
            cLeft += names != kOnlyConfig;
            const std::string now = ReadFile(m_root / "c:/CONFIG.SYS");
            EXPECT_TRUE(now == size.text || now == size.edited) << now.size();
            if (names != kOnlyConfig && i % 2 == 0) { // the next run cleans up
                WriteFile(m_root / "c:/CONFIG.SYS", size.text);
                EXPECT_EQ(fixture::Run(kSvcexitPath, env).status, 0);
                EXPECT_EQ(ListDir(m_root / "c:"), kOnlyConfig);
            }
            for (const std::string &name : ListDir(m_root / "c:"))
                if (name != "CONFIG.SYS")
                    unlink((m_root / "c:/" + name).c_str());
        }
        std::cout << "[ MEASURED ] " << size.name << ": " << cLeft << " of " << kKills
                  << " kills left a file, a run " << usRun << " us\n";
        EXPECT_LE(cLeft * 40, kKills) << cLeft << " of " << kKills << " kills";
    }
}

} // namespace
