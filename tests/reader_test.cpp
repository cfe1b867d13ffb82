// CONFIG.SYS reader and writer, and the per-drive job, on real files.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "configfile.h"
#include "csys.h"
#include "svcexit.h"

using namespace fixture;

namespace {

TEST(RepairText, ReadiesTextForTheEngine)
{
    const struct {
        const char *name;
        std::string file, text;
    } cases[] = {
        {"CR LF and marker: unchanged", "A=1\r\n\x1a", "A=1\r\n\x1a"},
        {"no line end, no marker", "A=1", "A=1\r\n\x1a"},
        {"empty", "", "\r\n\x1a"},
        {"LF ends, no marker", "A=1\nB=2\n", "A=1\nB=2\n\r\n\x1a"},
        {"no final LF: marker only", "A=1\nB=2", "A=1\nB=2\x1a"},
        {"CR and LF both: unchanged", "A=1\r\nB\n\x1a", "A=1\r\nB\n\x1a"},
        {"CR ends, no LF", "A=1\r\x1a", "A=1\r\r\n\x1a"},
        {"CR LF, no marker", "A=1\r\n", "A=1\r\n\x1a"},
        {"only the marker", "\x1a", "\r\n\x1a"},
        {"bytes after an earlier marker kept", "A=1\x1aXYZ", "A=1\r\n\x1aXYZ"},
        {"LF before earlier marker", "A=1\n\x1a\r\nZ", "A=1\n\r\n\x1a\r\nZ"},
        {"judged before the marker only", "A=1\r\n\x1a\n", "A=1\r\n\x1a\n"},
        {"two markers", "A\x1a\x1a", "A\r\n\x1a\x1a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buf(c.file.size() + 4, '#'); // exactly the room it may use
        memcpy(buf.data(), c.file.data(), c.file.size());
        RepairText(buf.data(), (ULONG)c.file.size());
        EXPECT_EQ(Show(buf.data()), Show(c.text));
    }
}

using DriveC = DriveCTest;

TEST_F(DriveC, ReadsWholeFileRepairedOrAsItIs)
{
    WriteFile(Config(), "A=1\nB=2\n");
    CONFIGFILE cf;
    ASSERT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", CONFIG_REPAIR, &cf), (APIRET)NO_ERROR);
    EXPECT_EQ(Show(cf.pszText), Show("A=1\nB=2\n\r\n\x1a"));
    EXPECT_EQ(std::string(cf.pchFile, cf.cbFile), "A=1\nB=2\n");
    EXPECT_EQ(cf.szHost, Config());
    EXPECT_TRUE(BufferChanged(&cf));
    EXPECT_EQ(cf.hf, 0u); // read only: not kept open
    ReleaseBuffer(&cf);

    ASSERT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", 0, &cf), (APIRET)NO_ERROR);
    EXPECT_EQ(Show(cf.pszText), Show("A=1\nB=2\n"));
    EXPECT_FALSE(BufferChanged(&cf));
    ReleaseBuffer(&cf);
}

// Read for a write, the file's bytes are the very block the write's last look compares the
// file with (one copy, not two): a byte of it changed is a file changed since it was read.
TEST_F(DriveC, BytesReadForAWriteAreTheOnesTheWriteChecks)
{
    const std::string old = "SET A=1\r\n\x1aTAIL";
    for (bool fSpoil : {false, true}) {
        SCOPED_TRACE(fSpoil ? "a byte of them changed" : "as read");
        WriteFile(Config(), old);
        CONFIGFILE cf;
        ASSERT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", CONFIG_FOR_WRITE, &cf), (APIRET)NO_ERROR);
        EXPECT_EQ(std::string(cf.pchFile, cf.cbFile), old);
        cf.pszText[6] = '2';
        if (fSpoil)
            cf.pchFile[0] = 's';
        EXPECT_EQ(WriteBufferToFile(&cf), fSpoil ? (APIRET)ERROR_LOCK_VIOLATION : (APIRET)NO_ERROR);
        EXPECT_EQ(Show(ReadFile(Config())), Show(fSpoil ? old : "SET A=2\r\n\x1aTAIL"));
        ReleaseBuffer(&cf);
    }
}

TEST_F(DriveC, LargeFileReadInFullUpToTheCap)
{
    std::string big;
    while (big.size() < 200000)
        big += "REM " + std::to_string(big.size()) + "\r\n";
    big += "\x1a";
    WriteFile(Config(), big);
    CONFIGFILE cf;
    ASSERT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", CONFIG_REPAIR, &cf), (APIRET)NO_ERROR);
    EXPECT_EQ(std::string(cf.pszText), big);
    EXPECT_GE(cf.cbRoom, big.size() + 1 + CONFIG_HEADROOM);
    ReleaseBuffer(&cf);

    // the cap, by the file's size alone: a sparse file is never read
    WriteFile(Config(), std::string(CONFIG_MAX_FILE, 'x'));
    ASSERT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", 0, &cf), (APIRET)NO_ERROR);
    EXPECT_EQ(cf.cbFile, CONFIG_MAX_FILE);
    ReleaseBuffer(&cf);
    ASSERT_EQ(truncate(Config().c_str(), (off_t)CONFIG_MAX_FILE + 1), 0);
    EXPECT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", 0, &cf), (APIRET)ERROR_READ_FAULT);
    EXPECT_EQ(cf.pszText, nullptr);
    EXPECT_NE(std::string(cf.szReason).find("larger than"), std::string::npos) << cf.szReason;
}

TEST_F(DriveC, RefusedFilesLeaveNothingHeldAndSayWhy)
{
    const struct {
        const char *name;
        std::string content; // empty: no file at all
        APIRET rc;
        const char *reason;
    } cases[] = {
        {"missing", "", ERROR_OPEN_FAILED, "No such file"},
        {"NUL byte inside", std::string("A=1\r\n\0B=2\r\n\x1a", 11), ERROR_READ_FAULT, "NUL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(Config().c_str());
        if (!c.content.empty())
            WriteFile(Config(), c.content);
        for (ULONG fl : {0u, (ULONG)CONFIG_FOR_WRITE}) {
            CONFIGFILE cf;
            EXPECT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", fl, &cf), c.rc);
            EXPECT_EQ(cf.pszText, nullptr);
            EXPECT_EQ(cf.hf, 0u);
            EXPECT_NE(std::string(cf.szReason).find(c.reason), std::string::npos) << cf.szReason;
            EXPECT_EQ(std::string(cf.szHost), Config());
        }
    }
}

TEST_F(DriveC, WritesOnlyWhatChanged)
{
    const std::string text = "REM a\r\n\x1a";
    WriteFile(Config(), text);
    struct stat before, after;
    ASSERT_EQ(stat(Config().c_str(), &before), 0);

    CONFIGFILE cf;
    ASSERT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", CONFIG_FOR_WRITE, &cf), (APIRET)NO_ERROR);
    EXPECT_NE(cf.hf, 0u);
    EXPECT_EQ(WriteBufferToFile(&cf), (APIRET)NO_ERROR); // unchanged: nothing written
    ReleaseBuffer(&cf);
    ASSERT_EQ(stat(Config().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // growth far beyond the headroom, through ReserveBuffer
    ASSERT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", CONFIG_FOR_WRITE, &cf), (APIRET)NO_ERROR);
    const std::string more(3 * CONFIG_HEADROOM, 'x');
    ASSERT_EQ(ReserveBuffer(&cf, (ULONG)more.size()), (APIRET)NO_ERROR);
    strcat(cf.pszText, more.c_str());
    EXPECT_TRUE(BufferChanged(&cf));
    EXPECT_EQ(WriteBufferToFile(&cf), (APIRET)NO_ERROR);
    EXPECT_EQ(WriteBufferToFile(&cf), (APIRET)ERROR_INVALID_HANDLE); // closed by the first
    ReleaseBuffer(&cf);
    EXPECT_EQ(ReadFile(Config()), text + more);
    ASSERT_EQ(stat(Config().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file took the old one's place
    EXPECT_EQ(ListDir(Drive()), std::vector<std::string>{"CONFIG.SYS"});
}

// Bytes after the first marker, whatever they hold (NULs, more markers, a line end), are
// never in the text: both programs edit before the marker and keep them as they are.
// A NUL before the marker still refuses the file, with the reason.
TEST_F(DriveC, BytesAfterTheMarkerAreKeptWhateverTheyHold)
{
    const std::string tail("\0\0\x1a\r\nZ\0", 7);
    const struct {
        const char *name;
        std::vector<std::string> args; // empty: svcexit
        std::string after;
    } rows[] = {
        {"svcexit", {}, "A=1\r\nSET QORNLS=DISABLE\r\n\x1a"},
        {"csys set", {"set", "C:\\CONFIG.SYS", "B=2"}, "A=1\r\nSET B=2\r\n\x1a"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(Config(), "A=1\r\n\x1a" + tail);
        RunOptions options;
        options.args = row.args;
        RunResult r = fixture::Run(
            row.args.empty() ? kSvcexitPath : CSYS_PATH,
            {{"OS2_DRIVES", m_root.Path()}, {"MRVSYSLEVELS", "C:\\SYSLEVEL.OS2"}}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Show(ReadFile(Config())), Show(row.after + tail));
    }

    CONFIGFILE cf;
    WriteFile(Config(), "A=1\r\n\x1a" + tail);
    ASSERT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", CONFIG_REPAIR, &cf), (APIRET)NO_ERROR);
    EXPECT_EQ(Show(cf.pszText), Show("A=1\r\n\x1a"));
    EXPECT_EQ(cf.cbTail, tail.size());
    EXPECT_FALSE(BufferChanged(&cf));
    ReleaseBuffer(&cf);
    WriteFile(Config(), std::string("A=1\0\r\n\x1a", 7) + tail);
    EXPECT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", 0, &cf), (APIRET)ERROR_READ_FAULT);
    EXPECT_STREQ(cf.szReason, "holds a NUL byte: its text would end there");
}

// The loop: an edit that refuses writes nothing and says so; without writing, the caller has
// the old bytes and the new content to compare; a change is said to be one, and an edit that
// changes nothing writes nothing.
TEST_F(DriveC, EditLoopSaysWhatItDidAndWritesOnlyWhatItMay)
{
    const std::string old("SET A=1\r\n\x1a\0Z", 11);
    struct Edit {
        const char *value; // nullptr: refuse
        static APIRET Run(CONFIGFILE *pcf, PVOID pv)
        {
            const Edit *pe = (const Edit *)pv;
            if (pe->value == nullptr) {
                snprintf(pcf->szReason, sizeof pcf->szReason, "refused");
                return ERROR_INVALID_PARAMETER;
            }
            CsysUpdate(pcf->pszText, CSYS_SET, "A", pe->value, CSYS_AT_END);
            return NO_ERROR;
        }
    };
    const struct {
        const char *name, *value;
        ULONG flEdit;
        APIRET rc;
        USHORT usFailed;
        BOOL fChanged;
        std::string after;
    } rows[] = {
        {"refused", nullptr, 0, ERROR_INVALID_PARAMETER, CONFIG_FAILED_EDIT, FALSE, old},
        {"dry run", "2", CONFIG_EDIT_NO_WRITE, NO_ERROR, CONFIG_FAILED_NONE, TRUE, old},
        {"written", "2", 0, NO_ERROR, CONFIG_FAILED_NONE, TRUE,
         std::string("SET A=2\r\n\x1a\0Z", 11)},
        {"no change", "1", 0, NO_ERROR, CONFIG_FAILED_NONE, FALSE, old},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(Config(), old);
        const FileSnapshot before = TakeSnapshot(Config());
        Edit edit{row.value};
        CONFIGEDIT ce = {};
        CONFIGFILE cf;
        ce.flEdit = row.flEdit;
        ce.pfnEdit = Edit::Run;
        ce.pvEdit = &edit;
        EXPECT_EQ(EditConfigFile("C:\\CONFIG.SYS", &ce, &cf), row.rc);
        EXPECT_EQ(ce.usFailed, row.usFailed);
        EXPECT_EQ(ce.fChanged, row.fChanged);
        EXPECT_EQ(ce.cReads, 1u);
        EXPECT_EQ(cf.hf, 0u);
        EXPECT_EQ(std::string(cf.pchFile, cf.cbFile), old);
        PCHAR pch;
        ULONG cb;
        ASSERT_EQ(BufferContent(&cf, &pch, &cb), (APIRET)NO_ERROR);
        EXPECT_EQ(Show(std::string(pch, cb)),
                  Show(row.fChanged ? std::string("SET A=2\r\n\x1a\0Z", 11) : old));
        free(pch);
        ReleaseBuffer(&cf);
        EXPECT_EQ(Show(ReadFile(Config())), Show(row.after));
        if (row.after == old)
            ExpectSameFile(TakeSnapshot(Config()), before);
    }
    CONFIGEDIT ce = {};
    CONFIGFILE cf;
    Edit edit{"2"};
    ce.pfnEdit = Edit::Run;
    ce.pvEdit = &edit;
    unlink(Config().c_str());
    EXPECT_EQ(EditConfigFile("C:\\CONFIG.SYS", &ce, &cf), (APIRET)ERROR_OPEN_FAILED);
    EXPECT_EQ(ce.usFailed, CONFIG_FAILED_READ);
    EXPECT_EQ(cf.pszText, nullptr);
    ReleaseBuffer(&cf);
}

TEST_F(DriveC, UpdateCodes)
{
    EXPECT_EQ(Update_CONFIG_SYS("C:"), (APIRET)ERROR_READ_FAULT); // no file
    EXPECT_FALSE(Exists(Config()));
    EXPECT_EQ(Update_CONFIG_SYS("Q:"), (APIRET)ERROR_READ_FAULT); // no drive
    MakeDir(m_root / "c:/OS2");
    WriteFile(m_root / "c:/OS2/CONFIG.SYS", "A=1\r\n\x1a"); // not the drive's root
    for (const char *notADrive : {"C:\\OS2", "C", "", "1:", "CC:", "C:\\", (const char *)nullptr})
        EXPECT_EQ(Update_CONFIG_SYS(notADrive), (APIRET)ERROR_READ_FAULT) << notADrive;
    EXPECT_EQ(ReadFile(m_root / "c:/OS2/CONFIG.SYS"), "A=1\r\n\x1a");

    WriteFile(Config(), "A=1\r\n\x1a");
    EXPECT_EQ(Update_CONFIG_SYS("C:"), (APIRET)NO_ERROR);
    EXPECT_EQ(Show(ReadFile(Config())), Show("A=1\r\nSET QORNLS=DISABLE\r\n\x1a"));
    struct stat before, after;
    ASSERT_EQ(stat(Config().c_str(), &before), 0);
    EXPECT_EQ(Update_CONFIG_SYS("c:"), (APIRET)NO_ERROR); // the second run changes nothing
    EXPECT_EQ(Show(ReadFile(Config())), Show("A=1\r\nSET QORNLS=DISABLE\r\n\x1a"));
    ASSERT_EQ(stat(Config().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // and does not rewrite it
    EXPECT_EQ(ListDir(Drive()), (std::vector<std::string>{"CONFIG.SYS", "OS2"}));
}

TEST_F(DriveC, WriteFailingPartWayKeepsOldFile)
{
    std::string old;
    while (old.size() < 3000)
        old += "REM old line\r\n";
    old += "\x1a";
    WriteFile(Config(), old);

    // The limit lets the new file start but not finish.  The log line that follows goes to
    // stderr where no system log listens: here to /dev/null, so that the limit meets nothing
    // but the new file wherever the test's own stderr goes.
    RunOptions underLimit;
    underLimit.fsizeLimit = 1024;
    Child child(underLimit, [] {
        int fd = open("/dev/null", O_WRONLY);
        if (fd < 0 || dup2(fd, 2) < 0)
            return 126;
        close(fd);
        return (int)Update_CONFIG_SYS("C:");
    });
    EXPECT_EQ(child.Reap(), ERROR_WRITE_FAULT);
    EXPECT_EQ(ReadFile(Config()), old);
    EXPECT_EQ(ListDir(m_root / "c:"), (std::vector<std::string>{"CONFIG.SYS"}));
}

} // namespace
