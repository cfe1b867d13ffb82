// CONFIG.SYS reader and writer, and the per-drive job, on real files.
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "svcexit.h"

using namespace fixture;

namespace {

TEST(RepairText, ReadiesTextForTheEngine)
{
    const struct {
        const char *name;
        std::string file, text;
        ULONG size;
    } cases[] = {
        {"CR LF and marker: unchanged", "A=1\r\n\x1a", "A=1\r\n\x1a", 6},
        {"no line end, no marker", "A=1", "A=1\r\n\x1a", 4},
        {"empty", "", "\r\n\x1a", 1},
        {"LF ends, no marker", "A=1\nB=2\n", "A=1\nB=2\n\r\n\x1a", 9},
        {"no final LF: marker only", "A=1\nB=2", "A=1\nB=2\x1a", 8},
        {"CR and LF both: unchanged", "A=1\r\nB\n\x1a", "A=1\r\nB\n\x1a", 8},
        {"CR ends, no LF", "A=1\r\x1a", "A=1\r\r\n\x1a", 5},
        {"CR LF, no marker", "A=1\r\n", "A=1\r\n\x1a", 6},
        {"only the marker", "\x1a", "\r\n\x1a", 1},
        {"bytes after an earlier marker kept", "A=1\x1aXYZ", "A=1\r\n\x1aXYZ", 7},
        {"LF before earlier marker", "A=1\n\x1a\r\nZ", "A=1\n\r\n\x1a\r\nZ", 8},
        {"judged before the marker only", "A=1\r\n\x1a\n", "A=1\r\n\x1a\n", 7},
        {"two markers", "A\x1a\x1a", "A\r\n\x1a\x1a", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buf(c.file.size() + CSYS_HEADROOM, '#');
        memcpy(buf.data(), c.file.data(), c.file.size());
        EXPECT_EQ(RepairText(buf.data(), (ULONG)c.file.size()), c.size);
        EXPECT_EQ(Show(buf.data()), Show(c.text));
    }
}

using DriveC = DriveCTest;

TEST_F(DriveC, ReadsWholeFileRepaired)
{
    WriteFile(Config(), "A=1\nB=2\n");
    PSZ psz = nullptr;
    ULONG cb = 0;
    ASSERT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", &psz, &cb), (APIRET)NO_ERROR);
    EXPECT_EQ(Show(psz), Show("A=1\nB=2\n\r\n\x1a"));
    EXPECT_EQ(cb, 9u);
    free(psz);
}

TEST_F(DriveC, LargeFileReadInFull)
{
    std::string big;
    while (big.size() < 200000)
        big += "REM " + std::to_string(big.size()) + "\r\n";
    big += "\x1a";
    WriteFile(Config(), big);
    PSZ psz = nullptr;
    ULONG cb = 0;
    ASSERT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", &psz, &cb), (APIRET)NO_ERROR);
    EXPECT_EQ(std::string(psz), big);
    EXPECT_EQ(cb, big.size());
    free(psz);
}

TEST_F(DriveC, RefusedFilesLeaveNoBuffer)
{
    const struct {
        const char *name;
        std::string content; // empty name: no file at all
        APIRET rc;
    } cases[] = {
        {"missing", "", ERROR_FILE_NOT_FOUND},
        {"NUL byte inside", std::string("A=1\r\n\0B=2\r\n\x1a", 11), ERROR_READ_FAULT},
        {"NUL byte after the marker", std::string("A=1\r\n\x1a\0", 7), ERROR_READ_FAULT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(Config().c_str());
        if (!c.content.empty())
            WriteFile(Config(), c.content);
        PSZ psz = (PSZ) "sentinel";
        ULONG cb = 0;
        EXPECT_EQ(ReadFileToBuffer("C:\\CONFIG.SYS", &psz, &cb), c.rc);
        EXPECT_EQ(psz, nullptr);
    }
}

TEST_F(DriveC, UpdateCodes)
{
    EXPECT_EQ(Update_CONFIG_SYS("C:"), (APIRET)ERROR_READ_FAULT); // no file
    EXPECT_FALSE(Exists(Config()));
    EXPECT_EQ(Update_CONFIG_SYS("Q:"), (APIRET)ERROR_READ_FAULT); // no drive
    EXPECT_EQ(Update_CONFIG_SYS("C:\\A\\VERY\\LONG\\DRIVE"), (APIRET)ERROR_READ_FAULT);

    WriteFile(Config(), "A=1\r\n\x1a");
    EXPECT_EQ(Update_CONFIG_SYS("C:"), (APIRET)NO_ERROR);
    EXPECT_EQ(Show(ReadFile(Config())), Show("A=1\r\nSET QORNLS=DISABLE\r\n\x1a"));
    EXPECT_EQ(Update_CONFIG_SYS("c:"), (APIRET)NO_ERROR); // the second run changes nothing
    EXPECT_EQ(Show(ReadFile(Config())), Show("A=1\r\nSET QORNLS=DISABLE\r\n\x1a"));
    EXPECT_EQ(ListDir(m_root / "c:"), (std::vector<std::string>{"CONFIG.SYS"}));
}

// Runs fn in a child process under a file-size limit; its exit status.
template <class Fn> int UnderFileSizeLimit(rlim_t cbLimit, Fn fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit rl = {cbLimit, cbLimit};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(DriveC, WriteFailingPartWayKeepsOldFile)
{
    std::string old;
    while (old.size() < 3000)
        old += "REM old line\r\n";
    old += "\x1a";
    WriteFile(Config(), old);

    // The limit lets the new file start but not finish.
    int status = UnderFileSizeLimit(1024, [] { return (int)Update_CONFIG_SYS("C:"); });
    EXPECT_EQ(status, ERROR_WRITE_FAULT);
    EXPECT_EQ(ReadFile(Config()), old);
    EXPECT_EQ(ListDir(m_root / "c:"), (std::vector<std::string>{"CONFIG.SYS"}));

    status = UnderFileSizeLimit(1024, [] {
        PSZ psz = strdup("short text");
        APIRET rc = WriteBufferToFile("C:\\CONFIG.SYS", &psz);
        free(psz);
        return (int)rc;
    });
    EXPECT_EQ(status, 0); // under the limit
    EXPECT_EQ(ReadFile(Config()), "short text");
}

} // namespace
