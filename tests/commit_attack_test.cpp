// The commit under attack: root edits a CONFIG.SYS in a drive that nobody owns, while nobody
// holds a lease on it, holds it open for writing, stores into it through a shared mapping,
// replaces it during each read, or puts things where the backup goes.  Every test needs root
// and the user nobody, and is skipped with the reason otherwise.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configfile.h"
#include "csys.h"
#include "faultplan.h"
#include "fixture.h"
#include "os2.h"

using namespace fixture;

namespace {

const std::string kEnable = "REM x\r\nSET QORNLS=ENABLE\r\n\x1a";
const std::string kDisable = "REM x\r\nSET QORNLS=DISABLE\r\n\x1a";
const ULONG kWaitMs = 200; // the lock wait the in-process edits are given

APIRET SetValue(CONFIGFILE *pcf, PVOID pv)
{
    CsysUpdate(pcf->pszText, CSYS_SET, "QORNLS", (PCSZ)pv, CSYS_AT_END);
    return NO_ERROR;
}

// The platform's count of sleeps and the time they took, since a point.
struct Waits {
    Waits()
    {
        PlatformQueryWaits(&c, &ms);
    }
    ULONG Count() const
    {
        ULONG cNow, msNow;
        PlatformQueryWaits(&cNow, &msNow);
        return cNow - c;
    }
    ULONG Ms() const
    {
        ULONG cNow, msNow;
        PlatformQueryWaits(&cNow, &msNow);
        return msNow - ms;
    }
    ULONG c, ms;
};

// A drive C: of nobody's holding its CONFIG.SYS; the edits run in this process as root.
class CommitAttack : public NobodyDrive {
  protected:
    CommitAttack() : NobodyDrive("the commit is attacked as root runs it") {}
    void SetUp() override
    {
        NobodyDrive::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(chmod(m_flags.Path().c_str(), 01777), 0);
        m_env = std::make_unique<ScopedEnv>("OS2_DRIVES", m_root.Path().c_str());
        PlatformSetLockWait(kWaitMs);
        PutOwn(Config(), kEnable);
    }
    void TearDown() override
    {
        PlatformSetLockWait(PLATFORM_LOCK_WAIT_MS);
    }
    // One edit of C:\CONFIG.SYS through the loop both programs use.
    APIRET Edit(const char *pszValue, CONFIGEDIT *pce, std::string *pReason = nullptr,
                PCSZ pszBackup = nullptr)
    {
        CONFIGFILE cf;
        *pce = CONFIGEDIT{};
        pce->pfnEdit = SetValue;
        pce->pvEdit = (PVOID)pszValue;
        pce->pszBackupSuffix = pszBackup;
        APIRET rc = EditConfigFile("C:\\CONFIG.SYS", pce, &cf);
        if (pReason != nullptr)
            *pReason = cf.szReason;
        m_fBackupReplaced = cf.fBackupReplaced;
        ReleaseBuffer(&cf);
        return rc;
    }
    // A child of nobody's that takes hold of the file (take: false when it cannot) and keeps
    // its hold until Release; returned once it holds, nullptr when it never came to.
    std::unique_ptr<Child> Hold(const std::function<bool()> &take)
    {
        const std::string ready = m_flags / "ready", stop = m_flags / "stop";
        unlink(ready.c_str());
        unlink(stop.c_str());
        auto holder = std::make_unique<Child>(AsNobody(), [&] {
            if (!take())
                return 3;
            WriteFile(ready, "");
            while (!Exists(stop))
                usleep(1000);
            return 0;
        });
        for (int i = 0; i < 1000 && !Exists(ready) && holder->Running(); i++) {
            struct timespec ts = {0, 5000000};
            nanosleep(&ts, nullptr);
        }
        return Exists(ready) ? std::move(holder) : nullptr;
    }
    // Tells the holder to let go; its exit status.
    int Release(Child &holder)
    {
        WriteFile(m_flags / "stop", "");
        return holder.Reap();
    }
    // The edit finds the file in use, with the reason: it waits within its bound and then
    // leaves the file as it was.
    void ExpectEditFindsInUse(const std::string &why, CONFIGEDIT *pce)
    {
        const FileSnapshot before = TakeSnapshot(Config());
        const Waits waits;
        std::string reason;
        EXPECT_EQ(Edit("DISABLE", pce, &reason), (APIRET)ERROR_SHARING_VIOLATION);
        EXPECT_NE(reason.find(why), std::string::npos) << reason;
        EXPECT_GT(waits.Count(), 0u);
        EXPECT_LE(waits.Ms(), kWaitMs);
        ExpectSameFile(TakeSnapshot(Config()), before);
    }
    TempDir m_flags; // where the children leave word, open to all
    std::unique_ptr<ScopedEnv> m_env;
    bool m_fBackupReplaced = false;
};

// The file's owner holds a write lease and never lets it go: the open does not wait for the
// kernel to break it (45 s); the edit waits within its bound and leaves the file alone.
TEST_F(CommitAttack, LeaseHolderNeverStallsTheEdit)
{
    std::unique_ptr<Child> holder = Hold([&] {
        signal(SIGIO, SIG_IGN); // told of the break, and keeps the lease all the same
        int fd = open(Config().c_str(), O_RDONLY);
        return fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    });
    ASSERT_TRUE(holder);
    CONFIGEDIT ce = {};
    ExpectEditFindsInUse("in use", &ce);
    EXPECT_EQ(ce.usFailed, CONFIG_FAILED_READ);
    EXPECT_EQ(ce.cReads, 1u);
    EXPECT_EQ(Release(*holder), 0);
}

// The owner puts a new file in place during each read: every try is spoilt, and the drive
// ends after CONFIG_TRIES reads without waiting at all, with the owner's file kept.
TEST_F(CommitAttack, OwnerReplacingTheFileDuringEachReadEndsTheDriveAtOnce)
{
    int cReplaced = 0;
    FaultPlan plan;
    plan.onCall = [&](const char *pszCall) {
        if (strcmp(pszCall, "read") != 0)
            return;
        const std::string tmp = Drive() + "/.owner";
        PutOwn(tmp, "REM owner " + std::to_string(++cReplaced) + "\r\n\x1a");
        rename(tmp.c_str(), Config().c_str());
    };
    const Waits waits;
    CONFIGEDIT ce;
    APIRET rc;
    {
        ScopedFault scoped(&plan);
        rc = Edit("DISABLE", &ce);
    }
    EXPECT_EQ(rc, (APIRET)ERROR_LOCK_VIOLATION);
    EXPECT_EQ(ce.usFailed, CONFIG_FAILED_WRITE);
    EXPECT_EQ(ce.cReads, (ULONG)CONFIG_TRIES);
    EXPECT_EQ(waits.Count(), 0u);
    EXPECT_EQ(Show(ReadFile(Config())),
              Show("REM owner " + std::to_string(cReplaced) + "\r\n\x1a"));
    EXPECT_EQ(ListDir(Drive()), std::vector<std::string>{"CONFIG.SYS"});
}

// Another process holds the file open for writing, a descriptor or a shared writable mapping
// alone: the file is in use, waited for within the bound and then left alone, and edited
// once it is let go.
TEST_F(CommitAttack, FileHeldOpenForWritingIsInUse)
{
    const struct {
        const char *name;
        bool mapOnly; // the descriptor closed, the mapping kept
    } holders[] = {{"a write descriptor", false}, {"a shared writable mapping", true}};
    for (const auto &h : holders) {
        SCOPED_TRACE(h.name);
        PutOwn(Config(), kEnable);
        std::unique_ptr<Child> holder = Hold([&] {
            int fd = open(Config().c_str(), O_RDWR);
            void *pv =
                fd >= 0 ? mmap(nullptr, kEnable.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                        : MAP_FAILED;
            if (pv == MAP_FAILED)
                return false;
            if (h.mapOnly)
                close(fd);
            return true;
        });
        ASSERT_TRUE(holder);
        CONFIGEDIT ce = {};
        ExpectEditFindsInUse("in use: another program holds it open for writing", &ce);
        EXPECT_EQ(Release(*holder), 0);
        EXPECT_EQ(Edit("DISABLE", &ce), (APIRET)NO_ERROR);
        EXPECT_EQ(Show(ReadFile(Config())), Show(kDisable));
    }
}

// A writer of nobody's appends a line, as ">>" does, and its open is held in the kernel after it
// took write access to the old file and before it met the lease (held here by a permission
// listener, as a virus scanner holds opens; on a busy machine, a writer taken off the CPU is
// held there too): started just before the exchange, and let go once the edit has ended, its
// line is in the file at the name.  With a backup, and where a reader keeps the lease from
// being granted, alike.
TEST_F(CommitAttack, WriterHeldInItsOpenLosesNoLine)
{
    const struct {
        const char *name;
        PCSZ pszBackup;
        bool reader; // a reader of nobody's holds the file open: no lease
    } cases[] = {{"no backup", nullptr, false},
                 {"a backup", ".bak", false},
                 {"no lease: a reader holds it open", nullptr, true}};
    const std::string kLine = "LINE 1\r\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PutOwn(Config(), kEnable);
        unlink((Config() + ".bak").c_str());
        std::unique_ptr<Child> reader, writer;
        if (c.reader) {
            reader = Hold([&] { return open(Config().c_str(), O_RDONLY) >= 0; });
            ASSERT_TRUE(reader);
        }
        const int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
        const std::unique_ptr<const int, void (*)(const int *)> closeFan(
            &fan, [](const int *p) { close(*p); }); // an open still held is let go
        if (fan < 0)
            CSYS_SKIP_NEEDS("fanotify permission events (CONFIG_FANOTIFY_ACCESS_PERMISSIONS), "
                            "to hold a writer's open: "
                            << strerror(errno));
        FaultPlan plan;
        plan.onCall = [&](const char *pszCall) {
            // the new file gets its name: the lease is taken and the file looked at
            if (strcmp(pszCall, "link") != 0 || writer)
                return;
            ASSERT_EQ(fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, Config().c_str()),
                      0)
                << strerror(errno);
            writer = std::make_unique<Child>(AsNobody(), [&] {
                close_range(3, ~0U, 0); // the edit's descriptors (its lock) and the listener's
                int fd = open(Config().c_str(), O_WRONLY | O_APPEND);
                return fd >= 0 && write(fd, kLine.data(), kLine.size()) == (ssize_t)kLine.size()
                           ? 0
                           : 3;
            });
            // its open waits for the answer; the event is read later, since reading it opens
            // the file, which would wait on the edit's lease
            struct pollfd pfd = {fan, POLLIN, 0};
            ASSERT_EQ(poll(&pfd, 1, 10000), 1) << "the writer's open never came";
            fanotify_mark(fan, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr); // no other open is held
        };
        CONFIGEDIT ce;
        std::string reason;
        APIRET rc;
        {
            ScopedFault scoped(&plan);
            rc = Edit("DISABLE", &ce, &reason, c.pszBackup);
        }
        ASSERT_TRUE(writer) << "the new file was never linked";
        // the writer still holds the old file for writing: in use, each read after the first
        EXPECT_EQ(rc, (APIRET)ERROR_SHARING_VIOLATION) << reason;
        EXPECT_NE(reason.find("in use: another program holds it open for writing"),
                  std::string::npos)
            << reason;
        struct fanotify_event_metadata held = {};
        ASSERT_EQ(read(fan, &held, sizeof held), (ssize_t)sizeof held);
        struct fanotify_response answer = {held.fd, FAN_ALLOW};
        EXPECT_EQ(write(fan, &answer, sizeof answer), (ssize_t)sizeof answer);
        close(held.fd);
        EXPECT_EQ(writer->Reap(), 0);
        if (reader) {
            EXPECT_EQ(Release(*reader), 0);
        }
        EXPECT_EQ(Show(ReadFile(Config())), Show(kEnable + kLine)) << "the writer's line is lost";
        EXPECT_EQ(ListDir(Drive()), std::vector<std::string>{"CONFIG.SYS"});
        // let go, the file is edited, the line kept
        EXPECT_EQ(Edit("DISABLE", &ce, &reason, c.pszBackup), (APIRET)NO_ERROR) << reason;
        EXPECT_EQ(Show(ReadFile(Config())), Show(kDisable + kLine));
    }
}

// The real svcexit over two drives, C: in use all along: C: is left alone after the wait it
// was given, and D: edited all the same.
TEST_F(CommitAttack, DriveInUseIsLeftAloneAndTheNextEdited)
{
    MakeDir(m_root / "d:");
    WriteFile(m_root / "d:/CONFIG.SYS", kEnable);
    std::unique_ptr<Child> holder = Hold([&] { return open(Config().c_str(), O_WRONLY) >= 0; });
    ASSERT_TRUE(holder);
    const FileSnapshot before = TakeSnapshot(Config());
    RunResult r =
        fixture::Run(FAULTY_SVCEXIT_PATH, {{"OS2_DRIVES", m_root.Path()},
                                           {"MRVSYSLEVELS", "C:\\SYSLEVEL.OS2,D:\\SYSLEVEL.OS2"},
                                           {"SVCEXIT_LOCK_WAIT_MS", "100"}});
    EXPECT_EQ(r.status, 0);
    ExpectSameFile(TakeSnapshot(Config()), before);
    EXPECT_EQ(Show(ReadFile(m_root / "d:/CONFIG.SYS")), Show(kDisable));
    EXPECT_EQ(Release(*holder), 0);
}

// nobody counts in place through a shared mapping, store after store, while root runs svcexit
// a thousand times (and sets the value back each time): not one store is lost.
TEST_F(CommitAttack, SharedMappingWriterLosesNoUpdate)
{
    const std::string kCounter = "REM 0000000000\r\n";
    PutOwn(Config(), kCounter + kEnable);
    const std::string stop = m_flags / "stop", count = m_flags / "count";
    Child writer(AsNobody(), [&] {
        long n = 0;
        srand((unsigned)getpid());
        while (!Exists(stop)) {
            int fd = open(Config().c_str(), O_RDWR);
            struct stat st;
            if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < (off_t)kCounter.size())
                return 3;
            char *pch = (char *)mmap(nullptr, (size_t)st.st_size, PROT_READ | PROT_WRITE,
                                     MAP_SHARED, fd, 0);
            close(fd);
            if (pch == MAP_FAILED || memcmp(pch, "REM ", 4) != 0)
                return 4;
            for (int i = 0; i < 3; i++) { // a few stores, the page dirty after the first
                unsigned long ul = strtoul(std::string(pch + 4, 10).c_str(), nullptr, 10) + 1;
                char sz[11];
                snprintf(sz, sizeof sz, "%010lu", ul);
                memcpy(pch + 4, sz, 10);
                n++;
            }
            munmap(pch, (size_t)st.st_size);
            usleep((useconds_t)(rand() % 500));
        }
        WriteFile(count, std::to_string(n));
        return 0;
    });
    int cLeftAlone = 0;
    for (int i = 0; i < 1000; i++) {
        RunResult r = RunSvcexit(
            {{"OS2_DRIVES", m_root.Path()}, {"MRVSYSLEVELS", "C:\\OS2\\INSTALL\\SYSLEVEL.OS2"}});
        EXPECT_EQ(r.status, 0);
        CONFIGEDIT ce;
        cLeftAlone += Edit("ENABLE", &ce) != NO_ERROR;
    }
    WriteFile(stop, "");
    ASSERT_EQ(writer.Reap(), 0);
    const std::string now = ReadFile(Config());
    const long n = std::stol(ReadFile(count));
    EXPECT_EQ(std::stol(now.substr(4, 10)), n) << "stores lost";
    EXPECT_GT(n, 1000);
    EXPECT_LT(cLeftAlone, 1000) << "the file was never edited";
    EXPECT_EQ(ListDir(Drive()), std::vector<std::string>{"CONFIG.SYS"});
}

// The backup: the old file itself under the name with the suffix, every byte and attribute
// kept; nothing when nothing changes; what nobody put at that name is replaced only when it
// is a regular file of one name, and never followed.
TEST_F(CommitAttack, BackupKeepsTheOldFileAndNeverFollowsWhatIsPutAtItsName)
{
    TempDir outside;
    const std::string victim = outside / "victim";
    WriteFile(victim, "root's own\r\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    const std::string bak = Config() + ".bak";
    const struct {
        const char *name;
        std::function<void()> put; // what is at the backup's name before
        APIRET rc;
        bool replaced;
    } rows[] = {
        {"nothing there", [] {}, NO_ERROR, false},
        {"an earlier backup", [&] { PutOwn(bak, "earlier\r\n"); }, NO_ERROR, true},
        {"a symlink to root's file", [&] { ASSERT_EQ(symlink(victim.c_str(), bak.c_str()), 0); },
         ERROR_ACCESS_DENIED, false},
        {"a second name of root's file", [&] { ASSERT_EQ(link(victim.c_str(), bak.c_str()), 0); },
         ERROR_ACCESS_DENIED, false},
        {"a directory", [&] { MakeDir(bak); }, ERROR_ACCESS_DENIED, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PutOwn(Config(), kEnable, 0640);
        ASSERT_EQ(setxattr(Config().c_str(), "user.os2.ea", "\x01\x02", 2, 0), 0)
            << strerror(errno);
        row.put();
        const FileSnapshot victimBefore = TakeSnapshot(victim), before = TakeSnapshot(Config());
        CONFIGEDIT ce;
        std::string reason;
        EXPECT_EQ(Edit("DISABLE", &ce, &reason, ".bak"), row.rc) << reason;
        ExpectSameFile(TakeSnapshot(victim), victimBefore);
        if (row.rc == NO_ERROR) {
            EXPECT_TRUE(ce.fChanged);
            EXPECT_EQ(m_fBackupReplaced, row.replaced);
            EXPECT_EQ(Show(ReadFile(Config())), Show(kDisable));
            ExpectSameFile(TakeSnapshot(bak), before); // the very inode, its times too
            char ab[8];
            EXPECT_EQ(getxattr(bak.c_str(), "user.os2.ea", ab, sizeof ab), 2);
            struct stat st;
            ASSERT_EQ(lstat(bak.c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, 1u);
            // unchanged: no backup is made, the one there stays
            unlink(bak.c_str());
            EXPECT_EQ(Edit("DISABLE", &ce, &reason, ".bak"), (APIRET)NO_ERROR);
            EXPECT_FALSE(ce.fChanged);
            EXPECT_FALSE(Exists(bak));
        } else {
            EXPECT_NE(reason.find("backup"), std::string::npos) << reason;
            ExpectSameFile(TakeSnapshot(Config()), before);
        }
        std::string cmd = "rm -rf '" + bak + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        EXPECT_EQ(ListDir(Drive()), std::vector<std::string>{"CONFIG.SYS"});
    }
}

// A file anyone may write, in a directory its user may not write: the reason names the
// directory, which is what stops the replacement.
TEST_F(CommitAttack, DirectoryThatCannotTakeTheNewFileIsBlamed)
{
    ASSERT_EQ(chown(Drive().c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(Drive().c_str(), 0755), 0);
    WriteFile(Config(), kEnable);
    ASSERT_EQ(chmod(Config().c_str(), 0666), 0);
    const std::string why = m_flags / "why";
    Child editor(AsNobody(), [&] {
        CONFIGFILE cf;
        CONFIGEDIT ce = {};
        ce.pfnEdit = SetValue;
        ce.pvEdit = (PVOID) "DISABLE";
        APIRET rc = EditConfigFile("C:\\CONFIG.SYS", &ce, &cf);
        WriteFile(why, cf.szReason);
        ReleaseBuffer(&cf);
        return rc == ERROR_ACCESS_DENIED ? 0 : 3;
    });
    EXPECT_EQ(editor.Reap(), 0);
    EXPECT_EQ(ReadFile(why),
              "its directory " + Drive() + " cannot take the new file: Permission denied");
    EXPECT_EQ(ReadFile(Config()), kEnable);
}

// nobody exchanges the backup's name, as fast as it can, with a symlink to a file of root's or
// with a second name of it, while root edits a thousand times with a backup: only a regular file
// of one name is ever replaced, so the link and the second name survive every run.
TEST_F(CommitAttack, BackupRaceReplacesNothingButARegularFileOfOneName)
{
    TempDir outside;
    const std::string victim = outside / "victim";
    WriteFile(victim, "root's own\r\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    const std::string bak = Config() + ".bak", other = Drive() + "/OTHER";
    const struct {
        const char *name;
        std::function<void()> plant; // puts it at OTHER
        bool symlink;
    } rows[] = {
        {"a symlink to root's file", [&] { ASSERT_EQ(symlink(victim.c_str(), other.c_str()), 0); },
         true},
        {"a second name of root's file", [&] { ASSERT_EQ(link(victim.c_str(), other.c_str()), 0); },
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PutOwn(bak, "earlier\r\n");
        row.plant();
        const std::string stop = m_flags / "stop";
        unlink(stop.c_str());
        Child swapper(AsNobody(), [&] {
            while (!Exists(stop))
                if (renameat2(AT_FDCWD, bak.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) !=
                        0 &&
                    errno != ENOENT) // the edit has the earlier backup aside for a moment
                    return 3;
            return 0;
        });
        int cDone = 0;
        for (int i = 0; i < 1000; i++) {
            CONFIGEDIT ce;
            cDone += Edit(i % 2 ? "ENABLE" : "DISABLE", &ce, nullptr, ".bak") == NO_ERROR;
        }
        WriteFile(stop, "");
        EXPECT_EQ(swapper.Reap(), 0);
        EXPECT_GT(cDone, 0);
        struct stat st;
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, row.symlink ? 1u : 2u);
        EXPECT_EQ(ReadFile(victim), "root's own\r\n");
        int cLinks = 0;
        for (const std::string &name : {bak, other}) {
            struct stat lst;
            ASSERT_EQ(lstat(name.c_str(), &lst), 0) << name;
            cLinks += row.symlink ? S_ISLNK(lst.st_mode) : lst.st_ino == st.st_ino;
        }
        EXPECT_EQ(cLinks, 1) << "the planted entry was replaced";
        unlink(bak.c_str());
        unlink(other.c_str());
        EXPECT_EQ(ListDir(Drive()), std::vector<std::string>{"CONFIG.SYS"});
    }
}

// A backup that cannot be made refuses the edit before anything is written: a suffix that makes
// the name too long leaves the file as it was.
TEST_F(CommitAttack, BackupThatCannotBeMadeWritesNothing)
{
    const FileSnapshot before = TakeSnapshot(Config());
    const std::string suffix(246, 'x');
    CONFIGEDIT ce;
    std::string reason;
    EXPECT_EQ(Edit("DISABLE", &ce, &reason, suffix.c_str()), (APIRET)ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(reason, "the backup's name would be too long");
    ExpectSameFile(TakeSnapshot(Config()), before);
    EXPECT_EQ(ListDir(Drive()), std::vector<std::string>{"CONFIG.SYS"});

    RunOptions options;
    options.args = {"set", "--backup=" + suffix, Config(), "QORNLS=DISABLE"};
    RunResult r = fixture::Run(CSYS_PATH, {}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("too long"), std::string::npos) << r.err;
    ExpectSameFile(TakeSnapshot(Config()), before);
}

// Through a CONFIG.SYS that is a symlink, the backup stands beside the file replaced, the link's
// target, and the message names the backup it replaced there.
TEST_F(CommitAttack, BackupOfALinksTargetIsNamedWhereItIs)
{
    MakeDir(Drive() + "/sub");
    ASSERT_EQ(chown((Drive() + "/sub").c_str(), m_uid, m_gid), 0);
    PutOwn(Drive() + "/sub/REAL.SYS", kEnable);
    PutOwn(Drive() + "/sub/REAL.SYS.bak", "earlier\r\n");
    unlink(Config().c_str());
    ASSERT_EQ(symlink("sub/REAL.SYS", Config().c_str()), 0);
    RunOptions options;
    options.args = {"set", "--backup", Config(), "QORNLS=DISABLE"};
    RunResult r = fixture::Run(CSYS_PATH, {}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "csys: '" + Config() + "': the earlier backup '" + Drive() +
                         "/sub/REAL.SYS.bak' was replaced\n"); // quoted: the names hold a colon
    EXPECT_EQ(Show(ReadFile(Drive() + "/sub/REAL.SYS.bak")), Show(kEnable));
    EXPECT_FALSE(Exists(Config() + ".bak"));
}

// --undo-file that leads to CONFIG.SYS or to its backup, by its name, another spelling of it, a
// symlink or a second name that nobody put in the drive, or its part (LOG.csys-part) a link to
// CONFIG.SYS: set and apply both refuse it (exit 2) before anything is written; CONFIG.SYS, the
// backup and the drive's names stay as they were.
TEST_F(CommitAttack, UndoFileLeadingToTheFileOrItsBackupIsRefused)
{
    TempDir scripts;
    const std::string script = scripts / "s.csys";
    WriteFile(script, "set QORNLS=DISABLE\n");
    const std::string bak = Config() + ".bak";
    auto AsNobodyDo = [&](const std::function<int()> &fn) {
        Child child(AsNobody(), fn);
        ASSERT_EQ(child.Reap(), 0);
    };
    const struct {
        const char *name;
        std::string log;
        bool backup;  // --backup
        bool earlier; // a backup there already
        std::function<void()> setUp;
    } cases[] = {
        {"the file", Config(), false, false, [] {}},
        {"the file, spelled otherwise", Drive() + "/./CONFIG.SYS", false, false, [] {}},
        {"nobody's symlink to the file", Drive() + "/log", false, false,
         [&] { AsNobodyDo([&] { return symlink("CONFIG.SYS", (Drive() + "/log").c_str()); }); }},
        {"the backup to be", bak, true, false, [] {}},
        {"the earlier backup", bak, true, true, [] {}},
        {"nobody's second name of the backup", Drive() + "/log", true, true,
         [&] { AsNobodyDo([&] { return link(bak.c_str(), (Drive() + "/log").c_str()); }); }},
        {"its part nobody's symlink to the file", Drive() + "/log", false, false,
         [&] {
             AsNobodyDo(
                 [&] { return symlink("CONFIG.SYS", (Drive() + "/log.csys-part").c_str()); });
         }},
    };
    for (const auto &c : cases)
        for (const char *command : {"set", "apply"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            ASSERT_EQ(system(("rm -rf '" + Drive() + "'/*").c_str()), 0);
            PutOwn(Config(), kEnable);
            if (c.earlier)
                PutOwn(bak, "earlier\r\n");
            c.setUp();
            const std::vector<std::string> names = ListDir(Drive());
            const FileSnapshot before = TakeSnapshot(Config());
            RunOptions options;
            options.args = {command, "--undo-file=" + c.log};
            if (c.backup)
                options.args.push_back("--backup");
            options.args.push_back(Config());
            options.args.push_back(strcmp(command, "set") == 0 ? "QORNLS=DISABLE" : script);
            RunResult r = fixture::Run(CSYS_PATH, {}, options);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
            ExpectSameFile(TakeSnapshot(Config()), before);
            if (c.earlier) {
                EXPECT_EQ(ReadFile(bak), "earlier\r\n");
            }
            EXPECT_EQ(ListDir(Drive()), names);
        }
}

// Three editors that lock, on one file at once: root, nobody, and nobody keeping a backup,
// five hundred edits each, each adding a line of its own.  A file another editor replaced while
// it was opened is read again while the drive's time lasts: hardly an edit fails, and every
// edit that succeeded is in the file.
TEST_F(CommitAttack, CooperatingEditorsHardlyEverFail)
{
    const int kEdits = 500;
    const std::string csys = ReachableCopy(CSYS_PATH);
    const struct {
        const char *prefix;
        bool asNobody, backup;
    } editors[] = {{"R", false, false}, {"N", true, false}, {"B", true, true}};
    std::vector<std::unique_ptr<Child>> children;
    for (const auto &e : editors) {
        RunOptions options = e.asNobody ? AsNobody() : RunOptions{};
        children.push_back(std::make_unique<Child>(options, [&, e] {
            int cFailed = 0;
            for (int i = 0; i < kEdits; i++) {
                RunOptions run;
                if (e.backup)
                    run.args.push_back("--backup");
                run.args.insert(run.args.begin(), "set");
                run.args.push_back(Config());
                run.args.push_back(std::string(e.prefix) + std::to_string(i) + "=1");
                RunResult r = fixture::Run(csys, {}, run);
                if (r.status != 0) {
                    cFailed++;
                    WriteFile(m_flags / (std::string("failed.") + e.prefix + std::to_string(i)),
                              r.err);
                }
            }
            return cFailed > 100 ? 100 : cFailed;
        }));
    }
    int cFailed = 0;
    for (auto &child : children)
        cFailed += child->Reap();
    const std::string now = ReadFile(Config());
    for (const auto &e : editors)
        for (int i = 0; i < kEdits; i++) {
            const std::string line = "SET " + std::string(e.prefix) + std::to_string(i) + "=1\r\n";
            EXPECT_TRUE(now.find(line) != std::string::npos ||
                        Exists(m_flags / (std::string("failed.") + e.prefix + std::to_string(i))))
                << "lost: " << line;
        }
    std::cout << "[ MEASURED ] " << cFailed << " of " << 3 * kEdits << " edits failed\n";
    EXPECT_LE(cFailed * 1000, 3 * kEdits) << cFailed << " of " << 3 * kEdits << " edits failed";
}

} // namespace
