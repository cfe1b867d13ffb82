// The control-program calls on POSIX: drive mapping, reads, replacement.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faults.h"
#include "fixture.h"
#include "os2.h"

using namespace fixture;

namespace {

const ULONG kOpenExisting = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
const ULONG kReplace = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
const ULONG kMode = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE;

// Opens an OS/2 path for reading; the content, or the error code as text.
std::string ReadOs2(const char *path, ULONG fsMore = 0)
{
    HFILE hf;
    ULONG action, cb;
    APIRET rc = DosOpen(path, &hf, &action, 0, FILE_NORMAL, kOpenExisting, kMode | fsMore, nullptr);
    if (rc != NO_ERROR)
        return "error " + std::to_string(rc);
    FILESTATUS fs;
    EXPECT_EQ(DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs), (APIRET)NO_ERROR);
    std::string s(fs.cbFile, '\0');
    EXPECT_EQ(DosRead(hf, &s[0], fs.cbFile, &cb), (APIRET)NO_ERROR);
    EXPECT_EQ(cb, fs.cbFile);
    EXPECT_EQ(DosClose(hf), (APIRET)NO_ERROR);
    return s;
}

// Rewrites an OS/2 file through one read/write handle, as the reader and
// writer do; the result of the close (or of the first call that failed).
APIRET RewriteOs2(const char *path, const std::string &text, ULONG fsMore = 0)
{
    HFILE hf;
    ULONG action, cb, pos;
    APIRET rc = DosOpen(path, &hf, &action, 0, FILE_NORMAL, kOpenExisting, kMode | fsMore, nullptr);
    if (rc != NO_ERROR)
        return rc;
    rc = DosSetFileSize(hf, 0);
    if (rc == NO_ERROR)
        rc = DosSetFilePtr(hf, 0, FILE_BEGIN, &pos);
    if (rc == NO_ERROR)
        rc = DosWrite(hf, text.data(), (ULONG)text.size(), &cb);
    APIRET rcClose = DosClose(hf);
    return rc != NO_ERROR ? rc : rcClose;
}

class DriveTree : public ::testing::Test {
  protected:
    void SetUp() override
    {
        MakeDir(m_root / "c:");
        MakeDir(m_root / "D:");
        MakeDir(m_root / "c:/OS2");
        MakeDir(m_root / "c:/OS2/Install");
        WriteFile(m_root / "c:/CONFIG.SYS", "C-CONFIG");
        WriteFile(m_root / "c:/OS2/Install/syslevel.os2", "SYSLEVEL");
        WriteFile(m_root / "D:/config.sys", "D-config");
        WriteFile(m_root / "D:/Twin", "twin-1");
        WriteFile(m_root / "D:/TWIN", "twin-2");
        WriteFile(m_root / "D:/Pair", "pair-1");
        WriteFile(m_root / "D:/pair", "pair-2");
        WriteFile(m_root / "D:/PAIR", "pair-exact");
        m_env = std::make_unique<ScopedEnv>("OS2_DRIVES", m_root.Path().c_str());
    }
    TempDir m_root;
    std::unique_ptr<ScopedEnv> m_env;
};

TEST_F(DriveTree, MapsPathsToFiles)
{
    const struct {
        const char *path, *expect;
    } cases[] = {
        {"C:\\CONFIG.SYS", "C-CONFIG"},
        {"c:\\config.sys", "C-CONFIG"},                     // drive letter in either case
        {"C:\\OS2\\INSTALL\\SYSLEVEL.OS2", "SYSLEVEL"},     // every component ignores case
        {"C:/OS2/install/SYSLEVEL.OS2", "SYSLEVEL"},        // either separator
        {"C:\\\\OS2\\\\INSTALL\\SYSLEVEL.OS2", "SYSLEVEL"}, // doubled separators
        {"D:\\CONFIG.SYS", "D-config"},                     // upper-case drive entry
        {"D:\\PAIR", "pair-exact"},                         // the exact name wins
        {"D:\\twin", "error 110"},                          // two case twins, no exact one
        {"C:\\MISSING.SYS", "error 110"},
        {"C:\\NODIR\\CONFIG.SYS", "error 3"},
        {"C:\\CONFIG.SYS\\X", "error 3"}, // a file is no directory
        {"C:\\OS2\\..\\CONFIG.SYS", "error 3"},
        {"C:\\.\\CONFIG.SYS", "error 3"},
        {"E:\\CONFIG.SYS", "error 15"},  // no such drive entry
        {"1:\\CONFIG.SYS", "error 110"}, // no drive letter: a host path, relative
        {"\xc3:\\CONFIG.SYS", "error 110"},
        {"C:CONFIG.SYS", "error 3"}, // relative to nothing
        {"C:\\", "error 110"},
        {"C:\\OS2", "error 5"}, // a directory
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ReadOs2(c.path), c.expect);
    }
}

TEST_F(DriveTree, UnsetOrEmptyDriveDirectoryIsNoDrive)
{
    for (const char *value : {(const char *)nullptr, ""}) {
        ScopedEnv env("OS2_DRIVES", value);
        EXPECT_EQ(ReadOs2("C:\\CONFIG.SYS"), "error 15");
    }
}

TEST_F(DriveTree, DriveEntryMayBeASymlink)
{
    TempDir elsewhere;
    WriteFile(elsewhere / "CONFIG.SYS", "linked");
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), (m_root / "e:").c_str()), 0);
    EXPECT_EQ(ReadOs2("E:\\CONFIG.SYS"), "linked");
    ASSERT_EQ(symlink("/nonexistent", (m_root / "f:").c_str()), 0);
    EXPECT_EQ(ReadOs2("F:\\CONFIG.SYS"), "error 15");
}

TEST_F(DriveTree, OnlyRegularFilesOpen)
{
    ASSERT_EQ(mkfifo((m_root / "c:/FIFO").c_str(), 0644), 0);
    EXPECT_EQ(ReadOs2("C:\\FIFO"), "error 5"); // and does not hang
    ASSERT_EQ(symlink("nowhere", (m_root / "c:/DANGLING").c_str()), 0);
    EXPECT_EQ(ReadOs2("C:\\DANGLING"), "error 110");
}

TEST_F(DriveTree, ReplacesByRenameKeepingMode)
{
    const std::string path = m_root / "c:/CONFIG.SYS";
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    EXPECT_EQ(RewriteOs2("c:\\config.sys", "new text"), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadFile(path), "new text");
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file took the old one's place
    EXPECT_EQ(ListDir(m_root / "c:"), (std::vector<std::string>{"CONFIG.SYS", "OS2"}));
}

// Writes go to the new file, which starts as a copy of the old: reads and
// sizes through the handle see them, the file itself only after the close.
TEST_F(DriveTree, WritesThroughTheHandleAreSeenOnlyThroughIt)
{
    const std::string path = m_root / "c:/CONFIG.SYS";
    HFILE hf;
    ULONG action, cb, pos;
    char buf[32] = {0};
    FILESTATUS fs;
    ASSERT_EQ(
        DosOpen("C:\\CONFIG.SYS", &hf, &action, 0, FILE_NORMAL, kOpenExisting, kMode, nullptr),
        (APIRET)NO_ERROR);
    EXPECT_EQ(action, (ULONG)FILE_EXISTED);
    EXPECT_EQ(DosSetFilePtr(hf, 2, FILE_BEGIN, &pos), (APIRET)NO_ERROR);
    EXPECT_EQ(DosWrite(hf, "xx", 2, &cb), (APIRET)NO_ERROR);
    EXPECT_EQ(DosSetFilePtr(hf, 0, FILE_END, &pos), (APIRET)NO_ERROR);
    EXPECT_EQ(pos, 8u);
    EXPECT_EQ(DosWrite(hf, "+", 1, &cb), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadFile(path), "C-CONFIG");
    EXPECT_EQ(DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs), (APIRET)NO_ERROR);
    EXPECT_EQ(fs.cbFile, 9u);
    EXPECT_EQ(DosSetFilePtr(hf, -9, FILE_CURRENT, &pos), (APIRET)NO_ERROR);
    EXPECT_EQ(DosRead(hf, buf, sizeof buf, &cb), (APIRET)NO_ERROR);
    EXPECT_EQ(std::string(buf, cb), "C-xxNFIG+");
    EXPECT_EQ(DosSetFilePtr(hf, -1, FILE_BEGIN, &pos), (APIRET)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosSetFileSize(hf, 4), (APIRET)NO_ERROR);
    EXPECT_EQ(DosClose(hf), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadFile(path), "C-xx");
    EXPECT_EQ(ListDir(m_root / "c:"), (std::vector<std::string>{"CONFIG.SYS", "OS2"}));
}

TEST_F(DriveTree, ReplacesSymlinkAtItsTarget)
{
    MakeDir(m_root / "c:/BOOT");
    WriteFile(m_root / "c:/BOOT/real.sys", "old");
    const std::string link = m_root / "c:/LINKED.SYS";
    ASSERT_EQ(symlink("BOOT/real.sys", link.c_str()), 0);

    EXPECT_EQ(RewriteOs2("C:\\LINKED.SYS", "new"), (APIRET)NO_ERROR);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(m_root / "c:/BOOT/real.sys"), "new");
    EXPECT_EQ(ListDir(m_root / "c:/BOOT"), (std::vector<std::string>{"real.sys"}));
}

// Host paths: the directory as it is named (a symlink there is the user's own word), the file
// walked beneath it as in a drive; with PLATFORM_OPEN_FOLLOW_LINKS every link is followed and
// the file replaced where it really is.
TEST_F(DriveTree, HostPathsWalkTheFileBeneathItsDirectory)
{
    const ULONG kFollow = PLATFORM_OPEN_FOLLOW_LINKS;
    TempDir elsewhere;
    WriteFile(elsewhere / "real.sys", "host");
    MakeDir(m_root / "sub");
    WriteFile(m_root / "sub/in.sys", "inside");
    ASSERT_EQ(symlink((elsewhere / "real.sys").c_str(), (m_root / "link.sys").c_str()), 0);
    ASSERT_EQ(symlink("sub/in.sys", (m_root / "inner.sys").c_str()), 0);
    ASSERT_EQ(symlink(("../../../../../../../../.." + elsewhere.Path() + "/real.sys").c_str(),
                      (m_root / "sub/up.sys").c_str()),
              0);
    ASSERT_EQ(symlink(m_root.Path().c_str(), (elsewhere / "tree").c_str()), 0);
    const struct {
        std::string path;
        ULONG fsMore;
        const char *expect;
    } rows[] = {
        {m_root / "link.sys", 0, "error 5"}, // absolute: out of its directory
        {m_root / "link.sys", kFollow, "host"},
        {m_root / "sub/up.sys", 0, "error 5"}, // ".." above its directory
        {m_root / "sub/up.sys", kFollow, "host"},
        {m_root / "inner.sys", 0, "inside"},          // stays beneath it
        {elsewhere / "tree/sub/in.sys", 0, "inside"}, // the directory named through a link
        {elsewhere / "tree/INNER.SYS", 0, "inside"},  // the file found as in a drive
        {m_root / "missing.sys", 0, "error 110"},
        {m_root / "missing.sys", kFollow, "error 2"},
        {m_root.Path(), 0, "error 5"},
        {m_root / "sub/", 0, "error 110"},
        {m_root / "sub/in.sys/", 0, "error 3"},
        {"", 0, "error 2"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path + (row.fsMore != 0 ? " following links" : ""));
        EXPECT_EQ(ReadOs2(row.path.c_str(), row.fsMore), row.expect);
    }

    EXPECT_EQ(RewriteOs2((m_root / "link.sys").c_str(), "rewritten"), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(elsewhere / "real.sys"), "host");
    EXPECT_EQ(RewriteOs2((m_root / "link.sys").c_str(), "rewritten", kFollow), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadFile(elsewhere / "real.sys"), "rewritten");
    EXPECT_EQ(ListDir(elsewhere.Path()), (std::vector<std::string>{"real.sys", "tree"}));

    // relative to the working directory
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(m_root.Path().c_str()), 0);
    EXPECT_EQ(ReadOs2("inner.sys"), "inside");
    EXPECT_EQ(ReadOs2("sub/../link.sys"), "error 5");
    EXPECT_EQ(ReadOs2("sub/in.sys"), "inside");
    ASSERT_EQ(chdir(cwd), 0);
}

// The platform's calls by name, through the fault hook; one call may be failed.
std::map<std::string, int> g_calls;
std::string g_failCall;
int g_failErrno = EIO;

int CountCall(const char *pszCall)
{
    g_calls[pszCall]++;
    return g_failCall == pszCall ? g_failErrno : 0;
}

struct ScopedCount {
    explicit ScopedCount(const char *pszFail = "", int err = EIO)
    {
        g_calls.clear();
        g_failCall = pszFail;
        g_failErrno = err;
        pfnPlatformFault = CountCall;
    }
    ~ScopedCount()
    {
        pfnPlatformFault = nullptr;
    }
};

// Each directory searched ignoring case is listed once per open, however often the name
// passes through it; an error while its entries are read fails the open.
TEST_F(DriveTree, LookupsIgnoringCaseListEachDirectoryOnce)
{
    ASSERT_EQ(
        symlink("os2/../os2/install/../../os2/../config.sys", (m_root / "c:/LOOP.SYS").c_str()), 0);
    const struct {
        const char *path, *expect;
        int listings;
    } rows[] = {
        {"C:\\CONFIG.SYS", "C-CONFIG", 1},                 // the drives' directory, for "c:"
        {"c:\\CONFIG.SYS", "C-CONFIG", 0},                 // every name exact
        {"C:\\os2\\install\\SYSLEVEL.OS2", "SYSLEVEL", 4}, // each directory on the way
        {"c:\\loop.sys", "C-CONFIG", 2},                   // c: and OS2 once each, however often
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        ScopedCount count;
        EXPECT_EQ(ReadOs2(row.path), row.expect);
        EXPECT_EQ(g_calls["readdir"], row.listings);
    }
    for (int err : {EIO, ENOMEM}) {
        ScopedCount count("getdents", err);
        EXPECT_EQ(ReadOs2("C:\\config.sys"), "error 15"); // the drive's entry
        EXPECT_EQ(g_calls["getdents"], 1);
        PCSZ pszHost, pszReason;
        PlatformLastFailure(&pszHost, &pszReason);
        EXPECT_STREQ(pszReason, strerror(err));
    }
    {
        ScopedCount count("getdents");
        EXPECT_NE(ReadOs2("c:\\config.sys"), "C-CONFIG"); // not taken for a missing name
    }
}

// One open follows at most 40 symlinks, those on the way to the drive and those in it together.
TEST_F(DriveTree, LinksOnTheWayAndInTheDriveCountTogether)
{
    for (int i = 0; i < 30; i++) // w29 -> w28 -> ... -> w0 -> the drive tree
        ASSERT_EQ(symlink(i == 0 ? m_root.Path().c_str() : ("w" + std::to_string(i - 1)).c_str(),
                          (m_root / ("w" + std::to_string(i))).c_str()),
                  0);
    for (int i = 0; i < 15; i++) // c:/k14 -> ... -> c:/k0 -> CONFIG.SYS
        ASSERT_EQ(symlink(i == 0 ? "CONFIG.SYS" : ("k" + std::to_string(i - 1)).c_str(),
                          (m_root / ("c:/k" + std::to_string(i))).c_str()),
                  0);
    const struct {
        const char *drives, *path, *expect, *reason;
    } rows[] = {
        {"w29", "C:\\k14", "error 3", "Too many levels of symbolic links"}, // 30 and 15
        {"w29", "C:\\k9", "C-CONFIG", ""},                                  // 30 and 10
        {"w24", "C:\\k14", "C-CONFIG", ""},                                 // 25 and 15
        {"w24", "C:\\k14\\x", "error 3", "Not a directory"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.drives) + " " + row.path);
        ScopedEnv drives("OS2_DRIVES", (m_root / row.drives).c_str());
        EXPECT_EQ(ReadOs2(row.path), row.expect);
        PCSZ pszHost, pszReason;
        PlatformLastFailure(&pszHost, &pszReason);
        if (*row.reason != '\0') {
            EXPECT_STREQ(pszReason, row.reason);
        }
    }
}

// The way to a drive: a directory on it that others may write to fails the drive, unless it
// is sticky (as /tmp is).
TEST_F(DriveTree, WayThroughADirectoryOthersMayWriteToFails)
{
    MakeDir(m_root / "way");
    MakeDir(m_root / "way/drives");
    MakeDir(m_root / "way/drives/c:");
    WriteFile(m_root / "way/drives/c:/CONFIG.SYS", "deep");
    ScopedEnv drives("OS2_DRIVES", (m_root / "way/drives").c_str());
    const struct {
        mode_t mode;
        const char *expect;
    } rows[] = {
        {0755, "deep"},    {0777, "error 5"}, {0775, "error 5"},
        {0757, "error 5"}, {01777, "deep"},   {01775, "deep"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.mode));
        ASSERT_EQ(chmod((m_root / "way").c_str(), row.mode), 0);
        EXPECT_EQ(ReadOs2("C:\\CONFIG.SYS"), row.expect);
        EXPECT_EQ(ReadOs2((m_root / "way/drives/c:/CONFIG.SYS").c_str()), row.expect);
        if (std::string(row.expect) != "deep") {
            PCSZ pszHost, pszReason;
            PlatformLastFailure(&pszHost, &pszReason);
            EXPECT_EQ(std::string(pszHost), m_root / "way");
            EXPECT_STREQ(pszReason, "on the way to the drive: a directory others may write to");
        }
    }
    // the drive's own directory is the end of the way, not on it
    ASSERT_EQ(chmod((m_root / "way").c_str(), 0755), 0);
    ASSERT_EQ(chmod((m_root / "way/drives/c:").c_str(), 0777), 0);
    EXPECT_EQ(ReadOs2("C:\\CONFIG.SYS"), "deep");
}

TEST_F(DriveTree, OnlyExistingFilesOpen)
{
    HFILE hf;
    ULONG action;
    for (ULONG flags : {(ULONG)(OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS),
                        (ULONG)(OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS),
                        (ULONG)OPEN_ACTION_REPLACE_IF_EXISTS})
        EXPECT_EQ(DosOpen("C:\\NEW.SYS", &hf, &action, 0, FILE_NORMAL, flags, kMode, nullptr),
                  (APIRET)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ListDir(m_root / "c:"), (std::vector<std::string>{"CONFIG.SYS", "OS2"}));
}

TEST_F(DriveTree, ReadOnlyFileIsNotOpenedForWriting)
{
    const std::string path = m_root / "c:/CONFIG.SYS";
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(ReadOs2("C:\\CONFIG.SYS"), "error 5"); // read/write access asked for
    EXPECT_EQ(RewriteOs2("C:\\CONFIG.SYS", "x"), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(path), "C-CONFIG");
    HFILE hf;
    ULONG action, cb;
    ASSERT_EQ(DosOpen("C:\\CONFIG.SYS", &hf, &action, 0, FILE_NORMAL, kOpenExisting,
                      OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr),
              (APIRET)NO_ERROR);
    EXPECT_EQ(DosWrite(hf, "x", 1, &cb), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosSetFileSize(hf, 0), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosClose(hf), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadFile(path), "C-CONFIG");
}

TEST_F(DriveTree, FailedWriteLeavesOldFile)
{
    HFILE hf;
    ULONG action, cb;
    ASSERT_EQ(
        DosOpen("C:\\CONFIG.SYS", &hf, &action, 0, FILE_NORMAL, kOpenExisting, kMode, nullptr),
        (APIRET)NO_ERROR);
    EXPECT_EQ(DosWrite(hf, "partial", 7, &cb), (APIRET)NO_ERROR);
    EXPECT_EQ(DosWrite(hf, nullptr, 5, &cb), (APIRET)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosClose(hf), (APIRET)NO_ERROR); // that call was refused, not failed
    EXPECT_EQ(ReadFile(m_root / "c:/CONFIG.SYS"), "partialG");
    EXPECT_EQ(ListDir(m_root / "c:"), (std::vector<std::string>{"CONFIG.SYS", "OS2"}));
}

// The sharing modes are locks: a second exclusive open waits, then fails.
TEST_F(DriveTree, ExclusiveOpenLocksOthersOut)
{
    HFILE hf, hf2;
    ULONG action;
    ASSERT_EQ(
        DosOpen("C:\\CONFIG.SYS", &hf, &action, 0, FILE_NORMAL, kOpenExisting, kMode, nullptr),
        (APIRET)NO_ERROR);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // a flock is per open file description: the child's own open conflicts, and waits
        // for it as long as it is told, sleeping a few times
        ULONG cWaits, msWaited;
        PlatformSetLockWait(40);
        APIRET rc =
            DosOpen("C:\\CONFIG.SYS", &hf2, &action, 0, FILE_NORMAL, kOpenExisting, kMode, nullptr);
        PlatformQueryWaits(&cWaits, &msWaited);
        _exit(rc == ERROR_SHARING_VIOLATION && cWaits > 1 && msWaited <= 40 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(DosClose(hf), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadOs2("C:\\CONFIG.SYS"), "C-CONFIG"); // free again
}

// The old bytes kept for the commit are shared with the caller, and the commit compares the
// file with that very block, every byte of it: one byte changed there, at either side of a
// boundary of the comparison's chunks or at the very end, and the file is left alone.
TEST_F(DriveTree, CommitComparesTheFileWithTheSharedBytes)
{
    const struct {
        const char *name;
        size_t cb;
        long iSpoilt; // the byte changed in the shared block, -1 for none
    } cases[] = {
        {"one byte, unchanged", 1, -1},
        {"one byte", 1, 0},
        {"64 KiB, unchanged", 65536, -1},
        {"64 KiB, its last byte", 65536, 65535},
        {"64 KiB and one, the last", 65537, 65536},
        {"three chunks and some, unchanged", 3 * 65536 + 5, -1},
        {"three chunks and some, the first of the second", 3 * 65536 + 5, 65536},
        {"three chunks and some, the last", 3 * 65536 + 5, 3 * 65536 + 4},
        {"4 MiB, unchanged", 4u << 20, -1},
        {"4 MiB, the last byte", 4u << 20, (4l << 20) - 1},
    };
    const std::string path = m_root / "c:/CONFIG.SYS";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string old(c.cb, 'x');
        for (size_t i = 0; i < c.cb; i++)
            old[i] = (char)('a' + i % 23);
        WriteFile(path, old);
        HFILE hf;
        ULONG action, cb, pos;
        ASSERT_EQ(
            DosOpen("C:\\CONFIG.SYS", &hf, &action, 0, FILE_NORMAL, kOpenExisting, kMode, nullptr),
            (APIRET)NO_ERROR);
        std::string read(c.cb, '\0');
        EXPECT_EQ(DosRead(hf, &read[0], (ULONG)c.cb, &cb), (APIRET)NO_ERROR);
        const CHAR *pchKept = nullptr;
        EXPECT_EQ(PlatformShareRead(hf, (ULONG)c.cb + 1, &pchKept), (APIRET)NO_ERROR);
        EXPECT_EQ(pchKept, nullptr) << "more than was read";
        ASSERT_EQ(PlatformShareRead(hf, (ULONG)c.cb, &pchKept), (APIRET)NO_ERROR);
        ASSERT_NE(pchKept, nullptr);
        EXPECT_EQ(std::string(pchKept, c.cb), old);
        const CHAR *pchAgain = nullptr;
        EXPECT_EQ(PlatformShareRead(hf, (ULONG)c.cb, &pchAgain), (APIRET)ERROR_INVALID_PARAMETER);
        EXPECT_EQ(pchAgain, nullptr);
        if (c.iSpoilt >= 0)
            ((CHAR *)pchKept)[c.iSpoilt] ^= 1; // as if another program had changed that byte
        EXPECT_EQ(DosSetFileSize(hf, 0), (APIRET)NO_ERROR);
        EXPECT_EQ(DosSetFilePtr(hf, 0, FILE_BEGIN, &pos), (APIRET)NO_ERROR);
        EXPECT_EQ(DosWrite(hf, "new", 3, &cb), (APIRET)NO_ERROR);
        EXPECT_EQ(DosClose(hf), c.iSpoilt >= 0 ? (APIRET)ERROR_LOCK_VIOLATION : (APIRET)NO_ERROR);
        free((CHAR *)pchKept); // the caller's once shared, after the close
        EXPECT_EQ(ReadFile(path) == old, c.iSpoilt >= 0);
        EXPECT_EQ(ListDir(m_root / "c:"), (std::vector<std::string>{"CONFIG.SYS", "OS2"}));
    }
}

// Nothing is kept, so nothing is shared, for a handle without write access, or after reads
// that did not begin at the file's start.
TEST_F(DriveTree, NoBytesSharedWhereNoneAreKept)
{
    const struct {
        const char *name;
        ULONG fsMode;
        ULONG ulStart;
    } cases[] = {{"read-only", OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, 0},
                 {"read from the middle", kMode, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HFILE hf;
        ULONG action, cb, pos;
        CHAR ach[8];
        ASSERT_EQ(DosOpen("C:\\CONFIG.SYS", &hf, &action, 0, FILE_NORMAL, kOpenExisting, c.fsMode,
                          nullptr),
                  (APIRET)NO_ERROR);
        EXPECT_EQ(DosSetFilePtr(hf, (LONG)c.ulStart, FILE_BEGIN, &pos), (APIRET)NO_ERROR);
        EXPECT_EQ(DosRead(hf, ach, sizeof ach - c.ulStart, &cb), (APIRET)NO_ERROR);
        const CHAR *pchKept = "not set";
        EXPECT_EQ(PlatformShareRead(hf, cb, &pchKept), (APIRET)NO_ERROR);
        EXPECT_EQ(pchKept, nullptr);
        EXPECT_EQ(DosClose(hf), (APIRET)NO_ERROR);
    }
    const CHAR *pchKept = nullptr;
    EXPECT_EQ(PlatformShareRead(0, 0, &pchKept), (APIRET)ERROR_INVALID_HANDLE);
}

TEST(Platform, ScanEnvAndHandles)
{
    ScopedEnv set("CSYS_TEST_VAR", "value");
    PCSZ psz = nullptr;
    EXPECT_EQ(DosScanEnv("CSYS_TEST_VAR", &psz), (APIRET)NO_ERROR);
    EXPECT_STREQ(psz, "value");
    ScopedEnv unset("CSYS_TEST_VAR", nullptr);
    EXPECT_EQ(DosScanEnv("CSYS_TEST_VAR", &psz), (APIRET)ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(DosClose(0), (APIRET)ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosClose(999), (APIRET)ERROR_INVALID_HANDLE);
}

} // namespace
