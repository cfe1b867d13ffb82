// The control-program calls on POSIX: drive mapping, reads, replacement.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "os2.h"

using namespace fixture;

namespace {

const ULONG kOpenExisting = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
const ULONG kReplace = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
const ULONG kMode = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE;

// Opens an OS/2 path for reading; the content, or the error code as text.
std::string ReadOs2(const char *path)
{
    HFILE hf;
    ULONG action, cb;
    APIRET rc = DosOpen(path, &hf, &action, 0, FILE_NORMAL, kOpenExisting, kMode, nullptr);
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

// Replaces an OS/2 file; the result of the close (or of the open).
APIRET ReplaceOs2(const char *path, const std::string &text)
{
    HFILE hf;
    ULONG action, cb;
    APIRET rc =
        DosOpen(path, &hf, &action, (ULONG)text.size(), FILE_NORMAL, kReplace, kMode, nullptr);
    if (rc != NO_ERROR)
        return rc;
    rc = DosWrite(hf, text.data(), (ULONG)text.size(), &cb);
    APIRET rcClose = DosClose(hf);
    return rcClose != NO_ERROR ? rcClose : rc;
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
        {"E:\\CONFIG.SYS", "error 15"}, // no such drive entry
        {"1:\\CONFIG.SYS", "error 15"}, // not a drive letter
        {"\xc3:\\CONFIG.SYS", "error 15"},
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

    EXPECT_EQ(ReplaceOs2("c:\\config.sys", "new text"), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadFile(path), "new text");
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file took the old one's place
    EXPECT_EQ(ListDir(m_root / "c:"), (std::vector<std::string>{"CONFIG.SYS", "OS2"}));
}

TEST_F(DriveTree, ReplacesSymlinkAtItsTarget)
{
    TempDir elsewhere;
    WriteFile(elsewhere / "real.sys", "old");
    const std::string link = m_root / "c:/LINKED.SYS";
    ASSERT_EQ(symlink((elsewhere / "real.sys").c_str(), link.c_str()), 0);

    EXPECT_EQ(ReplaceOs2("C:\\LINKED.SYS", "new"), (APIRET)NO_ERROR);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(elsewhere / "real.sys"), "new");
    EXPECT_EQ(ListDir(elsewhere.Path()), (std::vector<std::string>{"real.sys"}));
}

TEST_F(DriveTree, CreatesMissingFile)
{
    EXPECT_EQ(ReplaceOs2("C:\\NEW.SYS", "fresh"), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadFile(m_root / "c:/NEW.SYS"), "fresh");
    EXPECT_EQ(ReplaceOs2("C:\\NODIR\\NEW.SYS", "x"), (APIRET)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(ReplaceOs2("D:\\twin", "x"), (APIRET)ERROR_OPEN_FAILED); // never a third twin
    EXPECT_EQ(ListDir(m_root / "D:"),
              (std::vector<std::string>{"PAIR", "Pair", "TWIN", "Twin", "config.sys", "pair"}));
}

TEST_F(DriveTree, ReadOnlyFileIsNotOpenedForWriting)
{
    const std::string path = m_root / "c:/CONFIG.SYS";
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(ReadOs2("C:\\CONFIG.SYS"), "error 5"); // read/write access asked for
    EXPECT_EQ(ReplaceOs2("C:\\CONFIG.SYS", "x"), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(path), "C-CONFIG");
}

TEST_F(DriveTree, FailedWriteLeavesOldFile)
{
    HFILE hf;
    ULONG action, cb;
    ASSERT_EQ(DosOpen("C:\\CONFIG.SYS", &hf, &action, 0, FILE_NORMAL, kReplace, kMode, nullptr),
              (APIRET)NO_ERROR);
    EXPECT_EQ(action, (ULONG)FILE_TRUNCATED);
    EXPECT_EQ(DosWrite(hf, "partial", 7, &cb), (APIRET)NO_ERROR);
    EXPECT_EQ(DosWrite(hf, nullptr, 5, &cb), (APIRET)ERROR_INVALID_PARAMETER);
    EXPECT_NE(DosClose(hf), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadFile(m_root / "c:/CONFIG.SYS"), "C-CONFIG");
    EXPECT_EQ(ListDir(m_root / "c:"), (std::vector<std::string>{"CONFIG.SYS", "OS2"}));
}

TEST(Platform, FileStatusIsTwentyTwoBytes)
{
    EXPECT_EQ(sizeof(FILESTATUS), 22u);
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
    EXPECT_EQ(DosError(FERR_DISABLEHARDERR), (APIRET)NO_ERROR);
    EXPECT_EQ(DosError(FERR_ENABLEHARDERR), (APIRET)NO_ERROR);
}

} // namespace
