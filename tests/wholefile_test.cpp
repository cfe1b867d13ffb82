// Whole files (os2.h, PlatformOpenFile): a drive's file read as one block and committed
// through the methods its open binds; the warnings of the failure record (base/failure.h).
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "failure.h"
#include "fixture.h"
#include "os2.h"

using namespace fixture;

namespace {

const ULONG kWrite = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE;
const ULONG kRead = OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE;

class WholeFile : public DriveCTest {};

// The bytes read are the file's, the commit puts the head and the tail given in its place
// (with the backup asked for) and ends the write; a commit or a read-only open writes nothing
// else.
TEST_F(WholeFile, ReadCommittedAndClosed)
{
    const std::string old = "SET A=1\r\n\x1aTAIL";
    const struct {
        const char *name;
        const char *suffix;
        std::string head, tail;
    } cases[] = {
        {"text only", nullptr, "SET A=2\r\n\x1a", ""},
        {"text and tail", nullptr, "SET A=2\r\n\x1a", "TAIL"},
        {"empty", nullptr, "", ""},
        {"with a backup", ".bak", "SET A=3\r\n\x1a", "TAIL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Config(), old);
        unlink((Config() + ".bak").c_str());
        PLATFORMFILE f;
        ASSERT_EQ(PlatformOpenFile("C:\\CONFIG.SYS", kWrite, 4096, &f), (APIRET)NO_ERROR);
        ASSERT_NE(f.pMethods, nullptr);
        EXPECT_NE(f.hf, 0u);
        ASSERT_NE(f.pchBytes, nullptr);
        EXPECT_EQ(std::string(f.pchBytes, f.cbBytes), old);
        EXPECT_NE(std::string(f.szHost).find("CONFIG.SYS"), std::string::npos) << f.szHost;
        BOOL fReplaced = TRUE;
        EXPECT_EQ(f.pMethods->pfnCommit(&f, c.head.data(), (ULONG)c.head.size(), c.tail.data(),
                                        (ULONG)c.tail.size(), c.suffix, &fReplaced),
                  (APIRET)NO_ERROR);
        EXPECT_FALSE(fReplaced);
        EXPECT_EQ(f.hf, 0u); // the write ended with the commit
        BOOL fAgain = FALSE;
        EXPECT_NE(f.pMethods->pfnCommit(&f, "X", 1, "", 0, nullptr, &fAgain), (APIRET)NO_ERROR);
        f.pMethods->pfnClose(&f);
        EXPECT_EQ(f.pMethods, nullptr);
        EXPECT_EQ(Show(ReadFile(Config())), Show(c.head + c.tail));
        if (c.suffix != nullptr)
            EXPECT_EQ(Show(ReadFile(Config() + ".bak")), Show(old));
        else
            EXPECT_EQ(ListDir(Drive()), std::vector<std::string>{"CONFIG.SYS"});
    }
}

// A file larger than the open's cap is not read; its size is told, and nothing is held after
// the close; read-only, it cannot be committed.
TEST_F(WholeFile, LargerThanTheCapIsNotReadAndReadOnlyIsNotWritten)
{
    WriteFile(Config(), std::string(5000, 'x'));
    PLATFORMFILE f;
    ASSERT_EQ(PlatformOpenFile("C:\\CONFIG.SYS", kRead, 4096, &f), (APIRET)NO_ERROR);
    EXPECT_EQ(f.pchBytes, nullptr);
    EXPECT_EQ(f.cbBytes, 5000u);
    BOOL fReplaced = FALSE;
    EXPECT_EQ(f.pMethods->pfnCommit(&f, "y", 1, "", 0, nullptr, &fReplaced),
              (APIRET)ERROR_ACCESS_DENIED);
    f.pMethods->pfnClose(&f);
    EXPECT_EQ(ReadFile(Config()), std::string(5000, 'x'));
    PLATFORMFILE g;
    EXPECT_EQ(PlatformOpenFile("C:\\NOSUCH.SYS", kRead, 4096, &g), (APIRET)ERROR_OPEN_FAILED);
    EXPECT_EQ(g.pMethods, nullptr);
}

// The block taken by the caller is its own after the close, and the very one the commit
// compares the file with: a byte of it changed is a file changed since it was read.
TEST_F(WholeFile, TakenBlockIsTheCallersAndTheOneCompared)
{
    const std::string old = "SET A=1\r\n";
    for (bool fSpoil : {false, true}) {
        SCOPED_TRACE(fSpoil ? "a byte changed" : "as read");
        WriteFile(Config(), old);
        PLATFORMFILE f;
        ASSERT_EQ(PlatformOpenFile("C:\\CONFIG.SYS", kWrite, 4096, &f), (APIRET)NO_ERROR);
        char *pch = f.pchBytes;
        f.pchBytes = nullptr; // taken
        if (fSpoil)
            pch[0] = 's';
        BOOL fReplaced = FALSE;
        EXPECT_EQ(f.pMethods->pfnCommit(&f, "SET A=2\r\n", 9, "", 0, nullptr, &fReplaced),
                  fSpoil ? (APIRET)ERROR_LOCK_VIOLATION : (APIRET)NO_ERROR);
        f.pMethods->pfnClose(&f);
        EXPECT_EQ(std::string(pch, fSpoil ? 1 : old.size()), fSpoil ? "s" : old);
        free(pch);
        EXPECT_EQ(ReadFile(Config()), fSpoil ? old : "SET A=2\r\n");
    }
}

// A backup suffix that cannot be refuses the commit before anything is written.
TEST_F(WholeFile, RefusedBackupWritesNothing)
{
    for (const char *suffix : {"", "/x",
                               "a-suffix-that-makes-the-name-far-too-long-"
                               "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                               "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                               "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                               "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
        SCOPED_TRACE(suffix);
        WriteFile(Config(), "OLD\r\n");
        PLATFORMFILE f;
        ASSERT_EQ(PlatformOpenFile("C:\\CONFIG.SYS", kWrite, 4096, &f), (APIRET)NO_ERROR);
        BOOL fReplaced = FALSE;
        EXPECT_NE(f.pMethods->pfnCommit(&f, "NEW\r\n", 5, "", 0, suffix, &fReplaced),
                  (APIRET)NO_ERROR);
        f.pMethods->pfnClose(&f);
        EXPECT_EQ(ReadFile(Config()), "OLD\r\n");
        EXPECT_EQ(ListDir(Drive()), std::vector<std::string>{"CONFIG.SYS"});
    }
}

// The warnings are kept apart from the failure, in order, up to their cap, and taken once.
TEST(FailureRecord, WarningsApartFromTheFailure)
{
    PlatClearWarnings();
    PlatFail(ERROR_ACCESS_DENIED, "denied\n");
    for (int i = 0; i < PLAT_MAX_WARNINGS + 3; i++)
        PlatWarn(("warning " + std::to_string(i) + "\x1b").c_str());
    const char *pszHost, *pszReason;
    EXPECT_EQ(PlatLastFailure(&pszHost, &pszReason), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_STREQ(pszReason, "denied\\n"); // the reason shown escaped, the warnings as they are
    char sz[PLAT_CCH_WARNING];
    for (int i = 0; i < PLAT_MAX_WARNINGS; i++) {
        ASSERT_TRUE(PlatTakeWarning(sz, sizeof sz));
        EXPECT_EQ(std::string(sz), "warning " + std::to_string(i) + "\x1b");
    }
    EXPECT_FALSE(PlatTakeWarning(sz, sizeof sz));
    EXPECT_EQ(PlatLastFailure(&pszHost, &pszReason), (APIRET)ERROR_ACCESS_DENIED);
}

} // namespace
