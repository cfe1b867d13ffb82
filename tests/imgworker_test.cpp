// The image backend's side of the worker protocol (image/imgworker.h), against workers that
// answer nonsense: run as root on a file of nobody's, ImageMachine starts a worker, which is
// this test program run again; the workers here are this program's own (caught before main,
// before the real one, by LIBGUESTFS_TEST_WORKER, which the worker's environment keeps), and
// each answers wrong in its own way.  No appliance starts: the answers are refused first.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <pwd.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

// Reads exactly cb bytes; false at the end.
bool Get(int fd, void *pv, size_t cb)
{
    char *pch = (char *)pv;
    while (cb > 0) {
        ssize_t c = recv(fd, pch, cb, 0);
        if (c <= 0)
            return false;
        pch += c;
        cb -= (size_t)c;
    }
    return true;
}

// An open's answer as the worker sends it (imgworker.cpp), the file's bytes after it.
struct OpenAnswer {
    AnswerHead a;
    char szGuest[sizeof((IMAGEFILE *)0)->szGuest];
    char szHost[sizeof((IMAGEFILE *)0)->szHost];
    uint32_t ulMode, cbRead;
    int32_t lUid, lGid;
    int64_t llAtime, llAtimeNs;
};
const uint32_t kOpen = 2, kCommit = 3, kEnd = 6;
// The worker's first message, before any header: who it becomes (imgworker.cpp).
struct Setup {
    struct {
        uid_t uid;
        gid_t gid;
        bool fPasswd;
        char szName[256];
        char szHome[PATH_MAX];
    } owner;
    int32_t pidParent;
    uint32_t fProgress, fVerbose;
    char szIdent[32];
    uint32_t ulTimeLimitS;
};

// The owner stops the worker: a worker that answers every request well until the request
// LIBGUESTFS_TEST_STOP names ("ready" before its first answer), where it starts a child of
// its own (as qemu is), writes the child's pid to LIBGUESTFS_TEST_PIDFILE, waits a second and
// stops itself, as its owner's SIGSTOP would.
[[noreturn]] void StoppedWorker(int fd, const std::string &stop)
{
    auto StopHere = [&]() {
        pid_t pid = fork();
        if (pid == 0) {
            for (;;)
                pause();
        }
        if (const char *pszFile = getenv("LIBGUESTFS_TEST_PIDFILE")) {
            FILE *pf = fopen(pszFile, "w");
            if (pf != nullptr) {
                fprintf(pf, "%ld\n", (long)pid);
                fclose(pf);
            }
        }
        sleep(1);
        raise(SIGSTOP);
        _exit(0);
    };
    AnswerHead a;
    memset(&a, 0, sizeof a);
    static Setup setup;
    if (!Get(fd, &setup, sizeof setup))
        _exit(125);
    if (stop == "ready")
        StopHere();
    PutAnswer(fd, kReady, sizeof a, a, sizeof a);
    Head h;
    while (Get(fd, &h, sizeof h)) {
        if ((h.uType == kMachineAnswer - 0x80 && stop == "machine") ||
            (h.uType == kOpen && stop == "open") || (h.uType == kCommit && stop == "commit") ||
            (h.uType == kEnd && stop == "end"))
            StopHere(); // what was sent is not read: a commit's bytes fill the socket
        std::string body(h.cb, '\0');
        if (h.cb > 8 * 1024 * 1024 || !Get(fd, body.data(), h.cb))
            break;
        if (h.uType == kOpen) {
            static OpenAnswer an;
            memset(&an, 0, sizeof an);
            snprintf(an.szGuest, sizeof an.szGuest, "/CONFIG.SYS");
            an.ulMode = S_IFREG | 0644;
            an.cbRead = 5;
            Head ha{kOpen | 0x80u, (uint32_t)(sizeof an + 5)};
            Put(fd, &ha, sizeof ha);
            Put(fd, &an, sizeof an);
            Put(fd, "hello", 5);
        } else
            PutAnswer(fd, h.uType | 0x80u, sizeof a, a, sizeof a);
        if (h.uType == kEnd)
            break;
    }
    _exit(0);
}

__attribute__((constructor(101))) void WrongWorker(int argc, char **argv, char **)
{
    const char *pszMode = getenv("LIBGUESTFS_TEST_WORKER");
    if (argc != 3 || strcmp(argv[1], "--csys-image-worker") != 0 || pszMode == nullptr)
        return;
    int fd = atoi(argv[2]);
    std::string mode = pszMode;
    if (mode == "stopped")
        StoppedWorker(fd, getenv("LIBGUESTFS_TEST_STOP") != nullptr ? getenv("LIBGUESTFS_TEST_STOP")
                                                                    : "");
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

// Whether process pid is gone (or only a zombie, its parent not yet having reaped it).
bool Gone(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return true;
    size_t off = stat.rfind(')');
    return off != std::string::npos && off + 2 < stat.size() && stat[off + 2] == 'Z';
}

// The owner stops the worker at each step of a machine's work: the step fails at the
// machine's deadline, counted from its start, with the reason; the steps before it did
// their work; the worker and the process it started (qemu's place) are ended and reaped,
// and the run ends cleanly.
TEST_F(WrongWorkerTest, StoppedWorkerIsEndedAtTheDeadline)
{
    const char *const apszStop[] = {"ready", "machine", "open", "commit", "end"};
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0777), 0); // the worker, as nobody, writes its pid here
    ImageSetTimeLimit(4);
    for (int iStop = 0; iStop < 5; iStop++) {
        SCOPED_TRACE(apszStop[iStop]);
        std::string pidFile = m_dir / (std::string("pid-") + apszStop[iStop]);
        ScopedEnv mode("LIBGUESTFS_TEST_WORKER", "stopped");
        ScopedEnv stop("LIBGUESTFS_TEST_STOP", apszStop[iStop]);
        ScopedEnv file("LIBGUESTFS_TEST_PIDFILE", pidFile.c_str());
        char szWhy[IMAGE_CCH_REASON] = "";
        ULONG iMachine = 0;
        IMAGEFILE f;
        memset(&f, 0, sizeof f);
        auto t0 = std::chrono::steady_clock::now();
        int iFailed = 5;
        APIRET rc = ImageMachine(&m_disk, 1, TRUE, &iMachine, szWhy, sizeof szWhy);
        if (rc != NO_ERROR)
            iFailed = 1; // "ready" and "machine" both fail here
        else if ((rc = ImageOpenFile(iMachine, 'C', "\\CONFIG.SYS", TRUE, &f, szWhy,
                                     sizeof szWhy)) != NO_ERROR)
            iFailed = 2;
        else {
            std::string text(IMAGE_MAX_FILE, 'x'); // more than the socket holds
            BOOL fReplaced = FALSE;
            rc = ImageCommitFile(&f, text.data(), (ULONG)text.size(), NULL, &fReplaced, szWhy,
                                 sizeof szWhy);
            iFailed = rc != NO_ERROR ? 3 : 5;
        }
        std::string why = szWhy;
        ImageCloseFile(&f);
        char szEnd[IMAGE_CCH_REASON] = "";
        APIRET rcEnd = ImageEndAll(szEnd, sizeof szEnd);
        if (rcEnd != NO_ERROR && iFailed == 5) {
            iFailed = 4;
            why = szEnd;
        } else
            EXPECT_EQ(rcEnd, (APIRET)NO_ERROR) << szEnd;
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        EXPECT_EQ(iFailed, iStop < 2 ? 1 : iStop) << "the step that failed";
        EXPECT_NE(why.find("gave no answer within the 4 s its machine is given"),
                  std::string::npos)
            << why;
        EXPECT_NE(why.find("left as the appliance left it"), std::string::npos) << why;
        EXPECT_GE(s, 3.5);
        EXPECT_LT(s, 7.0) << "the deadline is the machine's, from its start";
        int st;
        errno = 0;
        EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1) << "a worker was left behind";
        EXPECT_EQ(errno, ECHILD);
        long pidChild = 0;
        std::ifstream(pidFile) >> pidChild;
        ASSERT_GT(pidChild, 0) << "the stopped worker wrote no pid: " << why;
        for (int i = 0; i < 100 && !Gone(pidChild); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(Gone(pidChild)) << "the worker's own process was left running";
        if (!Gone(pidChild))
            kill((pid_t)pidChild, SIGKILL);
    }
    ImageSetTimeLimit(0);
}

} // namespace
