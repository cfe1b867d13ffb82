// The write path under attack: svcexit runs as root over drive trees that nobody owns, while
// nobody swaps symlinks in, writes the file behind its back, or gives it metadata to lose.
// Every test needs root and the user nobody, and is skipped with the reason otherwise.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configfile.h"
#include "csys.h"
#include "fixture.h"

using namespace fixture;

namespace {

const std::string kEnable = "REM x\r\nSET QORNLS=ENABLE\r\n\x1a";
const std::string kDisable = "REM x\r\nSET QORNLS=DISABLE\r\n\x1a";

// A drive tree whose drive C: belongs to nobody; svcexit runs as root.
class Attack : public NobodyDrive {
  protected:
    Attack() : NobodyDrive("svcexit is attacked as root runs it") {}
    RunResult Svcexit(const std::string &list = "C:\\OS2\\INSTALL\\SYSLEVEL.OS2")
    {
        return RunSvcexit({{"OS2_DRIVES", m_root.Path()}, {"MRVSYSLEVELS", list}});
    }
};

void Pause(long usMax)
{
    struct timespec ts = {0, (rand() % usMax) * 1000};
    nanosleep(&ts, nullptr);
}

// nobody swaps CONFIG.SYS between a file of its own and a symlink to a file of root's
// outside the tree, as fast as it can, while root runs svcexit a thousand times: the
// root file never changes, and its bytes never reach nobody's file.
TEST_F(Attack, SymlinkSwappedInNeverLeadsOutOfTheDrive)
{
    TempDir victimDir;
    ASSERT_EQ(chmod(victimDir.Path().c_str(), 0755), 0);
    const struct {
        const char *name;
        mode_t mode;
        bool absolute; // the link's form
    } victims[] = {
        {"a file anyone may read, absolute link", 0644, true},
        {"a file only root may read, relative link", 0600, false},
    };
    for (const auto &v : victims) {
        SCOPED_TRACE(v.name);
        const std::string victim = victimDir / "victim";
        WriteFile(victim, "REM SECRET of root\r\nSET QORNLS=ENABLE\r\n\x1a");
        ASSERT_EQ(chmod(victim.c_str(), v.mode), 0);
        const FileSnapshot before = TakeSnapshot(victim);
        const std::string target =
            v.absolute ? victim : "../../../../../../../../../../../.." + victim;
        const std::string stop = m_root / "stop";

        Child attacker(AsNobody(), [&] {
            // CONFIG.SYS and OTHER hold a file of nobody's and the link, swapped in one step
            const std::string other = Drive() + "/OTHER";
            WriteFile(Config(), kEnable);
            if (symlink(target.c_str(), other.c_str()) != 0)
                return 4;
            for (long i = 0; access(stop.c_str(), F_OK) != 0; i++) {
                int fd = open(Config().c_str(), O_RDWR | O_NOFOLLOW);
                if (fd >= 0) { // our own file: root's bytes must never be in it
                    char buf[4096];
                    ssize_t cb = read(fd, buf, sizeof buf);
                    if (cb > 0 && memmem(buf, (size_t)cb, "SECRET", 6) != nullptr)
                        return 3;
                    if (i % 64 == 0 && (ftruncate(fd, 0) != 0 ||
                                        pwrite(fd, kEnable.data(), kEnable.size(), 0) < 0))
                        return 5;
                    close(fd);
                }
                if (renameat2(AT_FDCWD, Config().c_str(), AT_FDCWD, other.c_str(),
                              RENAME_EXCHANGE) != 0)
                    return 6;
            }
            return 0;
        });
        for (int i = 0; i < 1000; i++) {
            RunResult r = Svcexit();
            EXPECT_EQ(r.status, 0);
            ExpectOnlyLogLines(r);
        }
        WriteFile(stop, "");
        EXPECT_EQ(attacker.Reap(), 0);
        unlink(stop.c_str());
        ExpectSameFile(TakeSnapshot(victim), before);
        EXPECT_EQ(ListDir(victimDir.Path()), std::vector<std::string>{"victim"});
        for (const std::string &name : ListDir(Drive())) {
            int fd = open((Drive() + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW);
            char buf[4096];
            ssize_t cb = fd >= 0 ? read(fd, buf, sizeof buf) : 0;
            EXPECT_TRUE(cb <= 0 || memmem(buf, (size_t)cb, "SECRET", 6) == nullptr) << name;
            if (fd >= 0)
                close(fd);
            unlink((Drive() + "/" + name).c_str());
        }
    }
}

// The drive's entry leads through a directory of nobody's, which nobody swaps between a
// drive of its own and a symlink to a directory only root may enter: nothing ever
// appears in that directory.
TEST_F(Attack, DriveSwappedToAnotherDirectoryGainsNothing)
{
    TempDir rootOnly;
    WriteFile(rootOnly / "KEEP", "root's");
    const FileSnapshot keep = TakeSnapshot(rootOnly / "KEEP");
    const std::string through = m_root / "through";
    MakeDir(through);
    ASSERT_EQ(chown(through.c_str(), m_uid, m_gid), 0);
    ASSERT_EQ(rmdir(Drive().c_str()), 0);
    ASSERT_EQ(symlink((through + "/drive").c_str(), Drive().c_str()), 0);
    const std::string stop = m_root / "stop";

    Child attacker(AsNobody(), [&] {
        // "drive" and "other" hold nobody's drive and the link, swapped in one step
        const std::string drive = through + "/drive", other = through + "/other";
        if (mkdir(drive.c_str(), 0755) != 0 || symlink(rootOnly.Path().c_str(), other.c_str()) != 0)
            return 4;
        for (long i = 0; access(stop.c_str(), F_OK) != 0; i++) {
            struct stat st;
            if (lstat(drive.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && i % 64 == 0)
                WriteFile(drive + "/CONFIG.SYS", kEnable);
            if (renameat2(AT_FDCWD, drive.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0)
                return 5;
        }
        return 0;
    });
    for (int i = 0; i < 1000; i++)
        EXPECT_EQ(Svcexit().status, 0);
    WriteFile(stop, "");
    EXPECT_EQ(attacker.Reap(), 0);
    EXPECT_EQ(ListDir(rootOnly.Path()), std::vector<std::string>{"KEEP"});
    ExpectSameFile(TakeSnapshot(rootOnly / "KEEP"), keep);
}

// Sets QORNLS back to ENABLE through the same reader and writer, so that every run of
// svcexit has an edit to make.
APIRET SetEnableEdit(CONFIGFILE *pcf, PVOID)
{
    CsysUpdate(pcf->pszText, CSYS_SET, "QORNLS", "ENABLE", CSYS_AT_END);
    return NO_ERROR;
}

void SetEnable(const char *pszFile)
{
    CONFIGEDIT ce = {};
    CONFIGFILE cf;
    ce.pfnEdit = SetEnableEdit;
    EditConfigFile(pszFile, &ce, &cf);
    ReleaseBuffer(&cf);
}

// What of the two guards against writers that do not lock the file system lacks: write
// leases and RENAME_EXCHANGE; NULL when it has both.
const char *MissingGuard(const std::string &file, const std::string &dir)
{
    const char *pszMissing = nullptr;
    int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0)
        pszMissing = "write leases";
    else
        fcntl(fd, F_SETLEASE, F_UNLCK);
    if (fd >= 0)
        close(fd);
    std::string a = dir + "/guard.a", b = dir + "/guard.b";
    WriteFile(a, "a");
    WriteFile(b, "b");
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        pszMissing = "RENAME_EXCHANGE";
    unlink(a.c_str());
    unlink(b.c_str());
    return pszMissing;
}

// Another program writes CONFIG.SYS while svcexit edits it, without any lock: appending
// with ">>", or by its own copy and rename.  Over a thousand edits, not one of its lines
// is lost.
TEST_F(Attack, WriterThatDoesNotLockLosesNoLineButInTheLastWindow)
{
    const struct {
        const char *name;
        bool rename; // else an append
    } writers[] = {{"append, as >> does", false}, {"copy and rename", true}};
    ScopedEnv drives("OS2_DRIVES", m_root.Path().c_str());
    for (const auto &w : writers) {
        SCOPED_TRACE(w.name);
        PutOwn(Config(), kEnable);
        if (const char *pszMissing = MissingGuard(Config(), Drive())) {
            std::cout << "[ SKIPPED  ] " << w.name << ": the file system has no " << pszMissing
                      << ", and without it the last window stays open\n";
            continue;
        }
        const std::string stop = m_root / "stop", count = Drive() + "/count";
        Child writer(AsNobody(), [&] {
            long n = 0;
            srand((unsigned)getpid());
            while (access(stop.c_str(), F_OK) != 0) {
                std::string line = "LINE " + std::to_string(++n) + "\r\n";
                if (!w.rename) {
                    int fd = open(Config().c_str(), O_WRONLY | O_APPEND);
                    if (fd < 0 || write(fd, line.data(), line.size()) != (ssize_t)line.size())
                        return 3;
                    close(fd);
                } else {
                    std::string tmp = Drive() + "/writer.tmp";
                    WriteFile(tmp, ReadFile(Config()) + line);
                    if (rename(tmp.c_str(), Config().c_str()) != 0)
                        return 4;
                }
                Pause(2000);
            }
            WriteFile(count, std::to_string(n));
            return 0;
        });
        for (int i = 0; i < 1000; i++) {
            EXPECT_EQ(Svcexit().status, 0);
            SetEnable("C:\\CONFIG.SYS");
        }
        WriteFile(stop, "");
        ASSERT_EQ(writer.Reap(), 0);
        unlink(stop.c_str());
        const long n = std::stol(ReadFile(count));
        const std::string now = ReadFile(Config());
        long lost = 0;
        for (long i = 1; i <= n; i++) {
            std::string line = "LINE " + std::to_string(i) + "\r\n";
            size_t at = now.find(line);
            if (at == std::string::npos)
                lost++;
            else
                EXPECT_EQ(now.find(line, at + 1), std::string::npos) << "twice: " << i;
        }
        if (!w.rename) {
            EXPECT_EQ(lost, 0) << "of " << n << " lines";
        } else {
            // One window stays open to a writer that renames without a lock (README,
            // "Writing files safely"): its rename lands between the last look and the
            // exchange and, before the exchange is undone, it copies the edited file,
            // so its next file lacks the line of its previous one.  That costs a line
            // in thousands at most; a replacement that did not look and undo loses
            // one with nearly every run.
            EXPECT_LE(lost * 200, n) << lost << " of " << n << " lines";
        }
        EXPECT_GT(n, 100);
        unlink(count.c_str());
    }
}

std::map<std::string, std::string> Attributes(const std::string &path)
{
    std::map<std::string, std::string> m;
    char names[4096];
    ssize_t cb = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t i = 0; i < cb; i += (ssize_t)strlen(names + i) + 1) {
        char value[4096];
        ssize_t cbValue = lgetxattr(path.c_str(), names + i, value, sizeof value);
        m[names + i] = std::string(value, cbValue > 0 ? (size_t)cbValue : 0);
    }
    return m;
}

// The inode flags the tests give and look at.
const unsigned kTestedFlags =
    FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_IMMUTABLE_FL | FS_APPEND_FL;

// The file's inode flags, or -1 when it has none to read; with add and remove, changed first.
long ChangeInodeFlags(const std::string &path, unsigned add, unsigned remove)
{
    unsigned fl = 0;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &fl) == 0;
    if (ok && (add | remove) != 0) {
        fl = (fl | add) & ~remove;
        ok = ioctl(fd, FS_IOC_SETFLAGS, &fl) == 0;
    }
    if (fd >= 0)
        close(fd);
    return ok ? (long)fl : -1;
}

unsigned InodeFlags(const std::string &path)
{
    long fl = ChangeInodeFlags(path, 0, 0);
    return fl < 0 ? 0 : (unsigned)fl & kTestedFlags;
}

bool SetInodeFlags(const std::string &path, unsigned add)
{
    return ChangeInodeFlags(path, add, 0) >= 0;
}

void ClearInodeFlags(const std::string &path)
{
    ChangeInodeFlags(path, 0, kTestedFlags);
}

// What the edit keeps: owner, group, mode with setuid and setgid, every extended
// attribute, ACLs among them, and inode flags.  A file it cannot edit without a loss is
// left as it was.
TEST_F(Attack, EditKeepsEveryAttributeOrLeavesTheFileAlone)
{
    const std::string kAcl = "system.posix_acl_access";
    const struct {
        const char *name;
        std::function<bool(const std::string &path)> give; // false: not here, skipped
        bool edited;
    } rows[] = {
        {"owner and group of nobody's", [](const std::string &) { return true; }, true},
        {"setuid and setgid", [](const std::string &p) { return chmod(p.c_str(), 06750) == 0; },
         true},
        {"user attributes, one holding binary bytes",
         [](const std::string &p) {
             return lsetxattr(p.c_str(), "user.os2.longname", "CONFIG", 6, 0) == 0 &&
                    lsetxattr(p.c_str(), "user.os2.ea", "\0\x01\xff", 3, 0) == 0;
         },
         true},
        {"a trusted attribute",
         [](const std::string &p) { return lsetxattr(p.c_str(), "trusted.os2", "t", 1, 0) == 0; },
         true},
        {"a security attribute",
         [](const std::string &p) {
             return lsetxattr(p.c_str(), "security.os2test", "s", 1, 0) == 0;
         },
         true},
        {"an access ACL naming nobody",
         [&](const std::string &p) {
             std::string acl = AccessAcl(m_uid);
             return lsetxattr(p.c_str(), kAcl.c_str(), acl.data(), acl.size(), 0) == 0;
         },
         true},
        {"no ACL in a directory with a default ACL",
         [&](const std::string &) {
             std::string acl = AccessAcl(m_uid);
             return setxattr(Drive().c_str(), "system.posix_acl_default", acl.data(), acl.size(),
                             0) == 0;
         },
         true},
        {"the nodump and noatime flags",
         [](const std::string &p) { return SetInodeFlags(p, FS_NODUMP_FL | FS_NOATIME_FL); }, true},
        {"immutable", [](const std::string &p) { return SetInodeFlags(p, FS_IMMUTABLE_FL); },
         false},
        {"append-only", [](const std::string &p) { return SetInodeFlags(p, FS_APPEND_FL); }, false},
        {"a second name",
         [&](const std::string &p) {
             return link(p.c_str(), (Drive() + "/OTHER.SYS").c_str()) == 0;
         },
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PutOwn(Config(), kEnable, 0640);
        if (!row.give(Config())) {
            std::cout << "[ SKIPPED  ] " << row.name << ": " << strerror(errno) << "\n";
            continue;
        }
        struct stat before, after;
        ASSERT_EQ(lstat(Config().c_str(), &before), 0);
        const auto attrsBefore = Attributes(Config());
        const unsigned flagsBefore = InodeFlags(Config());

        RunResult r = Svcexit();
        EXPECT_EQ(r.status, 0);
        ExpectOnlyLogLines(r);
        ASSERT_EQ(lstat(Config().c_str(), &after), 0);
        EXPECT_EQ(Show(ReadFile(Config())), Show(row.edited ? kDisable : kEnable));
        EXPECT_EQ(after.st_ino != before.st_ino, row.edited);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(Attributes(Config()), attrsBefore);
        EXPECT_EQ(InodeFlags(Config()), flagsBefore);

        ClearInodeFlags(Config());
        removexattr(Drive().c_str(), "system.posix_acl_default");
        unlink((Drive() + "/OTHER.SYS").c_str());
        unlink(Config().c_str());
        EXPECT_EQ(ListDir(Drive()), std::vector<std::string>{});
    }
}

// Files that are no CONFIG.SYS to edit, handled without ever being opened: a sparse file of
// 3 GiB, a device, a FIFO with a writer waiting for a reader.
TEST_F(Attack, WhatIsNoFileToEditIsNeverRead)
{
    // the sparse file: refused by its size, before anything is read or allocated
    PutOwn(Config(), "");
    ASSERT_EQ(truncate(Config().c_str(), 3ll << 30), 0);
    FileSnapshot sparse = TakeSnapshot(Config());
    EXPECT_EQ(Svcexit().status, 0);
    ExpectSameFile(TakeSnapshot(Config()), sparse);
    EXPECT_LT(sparse.st.st_blocks * 512, 1 << 20);
    unlink(Config().c_str());

    // a device: the null device's numbers
    ASSERT_EQ(mknod(Config().c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    EXPECT_EQ(Svcexit().status, 0);
    struct stat st;
    ASSERT_EQ(lstat(Config().c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    unlink(Config().c_str());

    // a FIFO whose writer blocks until someone opens it for reading
    ASSERT_EQ(mkfifo(Config().c_str(), 0666), 0);
    ASSERT_EQ(chmod(Config().c_str(), 0666), 0);
    Child writer(AsNobody(), [&] {
        int fd = open(Config().c_str(), O_WRONLY);
        return fd >= 0 && write(fd, "X", 1) == 1 ? 0 : 3;
    });
    EXPECT_EQ(Svcexit().status, 0);
    usleep(100000);
    EXPECT_TRUE(writer.Running()) << "svcexit opened the FIFO";
    int fd = open(Config().c_str(), O_RDONLY | O_NONBLOCK); // let the writer go
    EXPECT_EQ(writer.Reap(), 0);
    close(fd);
    EXPECT_EQ(ListDir(Drive()), std::vector<std::string>{"CONFIG.SYS"});
}

// Every drive svcexit leaves alone is reported: one line, the drive, the host path, why.
TEST_F(Attack, EveryDriveLeftAloneSaysWhyInTheSystemLog)
{
    LogCapture log;
    if (!log.Usable())
        CSYS_SKIP_MACHINE("cannot bind a log socket over /dev in a mount namespace here");
    TempDir outside;
    WriteFile(outside / "CONFIG.SYS", kEnable);
    const std::string cfg = Config();
    // Every row runs in nobody's drive over what nobody made there.
    const auto Own = [&](const std::string &path) {
        return lchown(path.c_str(), m_uid, m_gid) == 0;
    };
    const struct {
        const char *name;
        std::function<bool()> make; // false: not possible here
        std::string host, reason;
    } rows[] = {
        {"no CONFIG.SYS", [] { return true; }, cfg, "No such file or directory"},
        {"a NUL byte", [&] { return PutOwn(cfg, std::string("A\0B\r\n\x1a", 6)), true; }, cfg,
         "holds a NUL byte"},
        {"larger than the cap",
         [&] { return PutOwn(cfg, ""), truncate(cfg.c_str(), 5 << 20) == 0; }, cfg,
         "larger than 4 MiB"},
        {"a symlink out of the drive",
         [&] { return symlink((outside / "CONFIG.SYS").c_str(), cfg.c_str()) == 0 && Own(cfg); },
         cfg, "a symlink leads out of the drive"},
        {"read-only", [&] { return PutOwn(cfg, kEnable, 0444), true; }, cfg, "read-only"},
        {"immutable", [&] { return PutOwn(cfg, kEnable), SetInodeFlags(cfg, FS_IMMUTABLE_FL); },
         cfg, "immutable"},
        {"append-only", [&] { return PutOwn(cfg, kEnable), SetInodeFlags(cfg, FS_APPEND_FL); }, cfg,
         "append-only"},
        {"a second name",
         [&] { return PutOwn(cfg, kEnable), link(cfg.c_str(), (Drive() + "/OTHER").c_str()) == 0; },
         cfg, "has 2 names"},
        {"a FIFO", [&] { return mkfifo(cfg.c_str(), 0644) == 0 && Own(cfg); }, cfg,
         "not a regular file"},
        {"a directory", [&] { return mkdir(cfg.c_str(), 0755) == 0 && Own(cfg); }, cfg,
         "Is a directory"},
        {"several names differing in case",
         [&] {
             return PutOwn(Drive() + "/config.sys", kEnable),
                    PutOwn(Drive() + "/Config.Sys", kEnable), true;
         },
         cfg, "several names differ from it only in case"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.make()) {
            std::cout << "[ SKIPPED  ] " << row.name << ": " << strerror(errno) << "\n";
            continue;
        }
        struct stat drive;
        ASSERT_EQ(lstat(Drive().c_str(), &drive), 0);
        ASSERT_EQ(drive.st_uid, m_uid) << "the row does not run in nobody's drive";
        log.Lines();
        RunResult r = log.RunSvcexitLogged(
            {{"OS2_DRIVES", m_root.Path()}, {"MRVSYSLEVELS", "C:\\OS2\\INSTALL\\SYSLEVEL.OS2"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("C: " + row.host + ": left as it was: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(row.reason), std::string::npos) << lines[0];
        ClearInodeFlags(cfg);
        std::string cmd = "rm -rf '" + Drive() + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        MakeDir(Drive()); // nobody's again, for the next row
        ASSERT_EQ(chown(Drive().c_str(), m_uid, m_gid), 0);
    }

    // a drive that is not there, and no drive tree at all
    log.Lines();
    log.RunSvcexitLogged({{"OS2_DRIVES", m_root.Path()}, {"MRVSYSLEVELS", "Q:\\SYSLEVEL.OS2"}});
    log.RunSvcexitLogged({{"MRVSYSLEVELS", "C:\\SYSLEVEL.OS2"}});
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Q: " + m_root.Path() + "/Q:: left as it was: no such drive");
    EXPECT_EQ(lines[1], "C: C:\\CONFIG.SYS: left as it was: OS2_DRIVES is not set");

    // a full disk and a read-only file system, on a small tmpfs
    if (mount("tmpfs", Drive().c_str(), "tmpfs", 0, "size=64k") != 0) {
        std::cout << "[ SKIPPED  ] full and read-only: cannot mount here: " << strerror(errno)
                  << "\n";
        return;
    }
    WriteFile(cfg, BigConfig(40000));
    FillDisk(Drive());
    log.RunSvcexitLogged({{"OS2_DRIVES", m_root.Path()}, {"MRVSYSLEVELS", "C:\\SYSLEVEL.OS2"}});
    EXPECT_EQ(mount("tmpfs", Drive().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    log.RunSvcexitLogged({{"OS2_DRIVES", m_root.Path()}, {"MRVSYSLEVELS", "C:\\SYSLEVEL.OS2"}});
    umount2(Drive().c_str(), MNT_DETACH);
    lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "C: " + cfg + ": left as it was: No space left on device");
    EXPECT_EQ(lines[1], "C: " + cfg + ": left as it was: Read-only file system");
}

} // namespace
