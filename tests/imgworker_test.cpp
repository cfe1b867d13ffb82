// The image backend's side of the worker protocol (image/imgworker.h), against workers that
// answer nonsense: run as root on a file of nobody's, ImageMachine starts a worker, which is
// this test program run again; the workers here are this program's own (caught before main,
// before the real one, by LIBGUESTFS_TEST_WORKER, which the worker's environment keeps), and
// each answers wrong in its own way.  No appliance starts: the answers are refused first.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "fixture.h"
#include "imgfs.h"

using namespace fixture;

namespace {

// The protocol as a worker speaks it: a header (type, length), then an answer's head.
struct Head {
    uint32_t uType, cb;
};
struct AnswerHead {
    uint32_t rc, ulValue;
    char szReason[IMAGE_CCH_REASON];
};
const uint32_t kReady = 0x40, kMachineAnswer = 0x81;

void Put(int fd, const void *pv, size_t cb)
{
    if (send(fd, pv, cb, MSG_NOSIGNAL) < 0) { // the other side may have gone: nothing to do
    }
}

void PutAnswer(int fd, uint32_t uType, uint32_t cbHead, const AnswerHead &a, size_t cbBody)
{
    Head h{uType, cbHead};
    Put(fd, &h, sizeof h);
    Put(fd, &a, cbBody);
}

// Reads and drops what comes until the other side closes.
void DrainUntilEnd(int fd)
{
    char ab[4096];
    while (recv(fd, ab, sizeof ab, 0) > 0) {
    }
}

__attribute__((constructor(101))) void WrongWorker(int argc, char **argv, char **)
{
    const char *pszMode = getenv("LIBGUESTFS_TEST_WORKER");
    if (argc != 3 || strcmp(argv[1], "--csys-image-worker") != 0 || pszMode == nullptr)
        return;
    int fd = atoi(argv[2]);
    std::string mode = pszMode;
    AnswerHead a;
    memset(&a, 0, sizeof a);
    if (mode == "exit")
        _exit(0);
    if (mode == "garbage") {
        char ab[600];
        memset(ab, 0xab, sizeof ab);
        Put(fd, ab, sizeof ab);
    } else if (mode == "huge") {
        Head h{kReady, 0xfffffff0u};
        Put(fd, &h, sizeof h);
    } else if (mode == "refusal") { // a refusal whose reason is unterminated, with controls
        a.rc = 5;
        memset(a.szReason, 'A', sizeof a.szReason);
        memcpy(a.szReason, "\x1b]0;owned\x07\x1b[2J", 14);
        PutAnswer(fd, kReady, sizeof a, a, sizeof a);
    } else {
        PutAnswer(fd, kReady, sizeof a, a, sizeof a); // ready, then the machine answered wrong
        if (mode == "wrong-type")
            PutAnswer(fd, 0x85, sizeof a, a, sizeof a);
        else if (mode == "too-long")
            PutAnswer(fd, kMachineAnswer, sizeof a + 1, a, sizeof a);
        else if (mode == "no-result") {
            a.rc = 0x10000;
            PutAnswer(fd, kMachineAnswer, sizeof a, a, sizeof a);
        } else if (mode == "ends")
            _exit(3);
    }
    DrainUntilEnd(fd);
    _exit(0);
}

struct WrongCase {
    const char *mode;
    const char *why; // in the reason
};

void PrintTo(const WrongCase &c, std::ostream *pos)
{
    *pos << c.mode;
}

class WrongWorkerTest : public ::testing::TestWithParam<WrongCase> {
  protected:
    void SetUp() override
    {
        if (!ImageBuiltIn())
            CSYS_SKIP_NEEDS("built without disk image support");
        if (geteuid() != 0)
            CSYS_SKIP_NEEDS("needs root: an image of another user");
        struct passwd *ppw = getpwnam("nobody");
        if (ppw == nullptr)
            CSYS_SKIP_NEEDS("needs the user nobody");
        WriteFile(m_dir / "disk.img", std::string(65536, '\0'));
        ASSERT_EQ(chown((m_dir / "disk.img").c_str(), ppw->pw_uid, ppw->pw_gid), 0);
        m_disk.fd = open((m_dir / "disk.img").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_disk.fd, 0);
        snprintf(m_disk.szHost, sizeof m_disk.szHost, "%s", (m_dir / "disk.img").c_str());
        m_disk.szFormat[0] = '\0';
    }
    void TearDown() override
    {
        unsetenv("LIBGUESTFS_TEST_WORKER");
        if (m_disk.fd >= 0)
            close(m_disk.fd);
    }

    TempDir m_dir;
    IMAGEDISK m_disk{-1, "", ""};
};

// Each wrong answer: the machine refused at once with a reason that says the worker failed,
// shown safely (terminated, no control byte), the worker ended and reaped, and the image no
// longer used in the run.
TEST_P(WrongWorkerTest, IsRefusedAndTheWorkerEnded)
{
    const WrongCase &c = GetParam();
    ASSERT_EQ(setenv("LIBGUESTFS_TEST_WORKER", c.mode, 1), 0);
    char szWhy[IMAGE_CCH_REASON];
    memset(szWhy, 'x', sizeof szWhy);
    ULONG iMachine = 0;
    time_t t0 = time(nullptr);
    APIRET rc = ImageMachine(&m_disk, 1, TRUE, &iMachine, szWhy, sizeof szWhy);
    EXPECT_NE(rc, (APIRET)NO_ERROR);
    ASSERT_NE(memchr(szWhy, '\0', sizeof szWhy), nullptr) << "the reason is not terminated";
    std::string why = szWhy;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    for (char ch : why)
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << "a byte shown raw in: " << why;
    EXPECT_LT(time(nullptr) - t0, 10);
    int st;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1) << "a worker was left behind";
    EXPECT_EQ(errno, ECHILD);

    // the image is not used again in the run, and the end is clean
    ASSERT_EQ(setenv("LIBGUESTFS_TEST_WORKER", "exit", 1), 0);
    rc = ImageMachine(&m_disk, 1, TRUE, &iMachine, szWhy, sizeof szWhy);
    EXPECT_NE(rc, (APIRET)NO_ERROR);
    EXPECT_EQ(ImageEndAll(szWhy, sizeof szWhy), (APIRET)NO_ERROR) << szWhy;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WrongWorkerTest,
    ::testing::Values(WrongCase{"exit", "worker"}, WrongCase{"garbage", "not asked"},
                      WrongCase{"huge", "not asked"}, WrongCase{"refusal", "AAAA"},
                      WrongCase{"wrong-type", "not asked"}, WrongCase{"too-long", "not asked"},
                      WrongCase{"no-result", "a result that is none"}, WrongCase{"ends", "ended"}),
    [](const ::testing::TestParamInfo<WrongCase> &info) {
        std::string s = info.param.mode;
        for (char &ch : s)
            if (ch == '-')
                ch = '_';
        return s;
    });

} // namespace
