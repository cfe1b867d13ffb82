// Names under attack: root runs svcexit and csys over trees that nobody owns, while nobody
// points a host path's file out of its directory, forges log lines through names, makes the
// lookups that ignore case list its directories over and over, or moves a whole drive through
// a directory it may change.  The tests that attack need root and the user nobody.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configfile.h"
#include "csys.h"
#include "faultedit.h"
#include "faultplan.h"
#include "fixture.h"
#include "linkchain.h"
#include "os2.h"

using namespace fixture;

namespace {

const std::string kEnable = "REM x\r\nSET QORNLS=ENABLE\r\n\x1a";
const std::string kDisable = "REM x\r\nSET QORNLS=DISABLE\r\n\x1a";
const std::string kSecret = "REM SECRET of root\r\nSET A=0\r\n\x1a";
const char *const kList = "C:\\OS2\\INSTALL\\SYSLEVEL.OS2";

bool Printable(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7f)
            return false;
    return true;
}

std::vector<std::string> SplitLines(const std::string &s)
{
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One edit through the reader and writer, in this process; the reason when it failed.
std::string EditInProcess(const char *pszFile, APIRET *prc)
{
    CONFIGFILE cf;
    APIRET rc = ReadFileToBuffer(pszFile, CONFIG_FOR_WRITE | CONFIG_REPAIR, &cf);
    if (rc == NO_ERROR) {
        CsysUpdate(cf.pszText, CSYS_SET, "QORNLS", "DISABLE", CSYS_AT_END);
        rc = WriteBufferToFile(&cf);
        ReleaseBuffer(&cf);
    }
    *prc = rc;
    return rc == NO_ERROR ? "" : cf.szReason;
}

// A drive tree whose drive C: belongs to nobody; root runs the programs.
class WalkAttack : public NobodyDrive {
  protected:
    WalkAttack() : NobodyDrive("the programs are attacked as root runs them") {}
    void SetUp() override
    {
        NobodyDrive::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_drives = std::make_unique<ScopedEnv>("OS2_DRIVES", m_root.Path().c_str());
    }
    // Runs fn as nobody and expects it to succeed.
    void AsNobodyDo(const std::function<bool()> &fn)
    {
        Child child(AsNobody(), [&] { return fn() ? 0 : 1; });
        ASSERT_EQ(child.Reap(), 0) << "nobody could not set the attack up";
    }
    RunResult Csys(const std::vector<std::string> &args)
    {
        RunOptions options;
        options.args = args;
        return fixture::Run(CSYS_PATH, {}, options);
    }
    std::map<std::string, std::string> Env(const std::string &drives = "") const
    {
        return {{"OS2_DRIVES", drives.empty() ? m_root.Path() : drives}, {"MRVSYSLEVELS", kList}};
    }
    std::unique_ptr<ScopedEnv> m_drives;
};

// A root-only file outside the tree, and its state.
struct Victim {
    TempDir dir;
    std::string path = dir / "victim";
    struct stat before;
    Victim()
    {
        chmod(dir.Path().c_str(), 0755);
        WriteFile(path, kSecret);
        chmod(path.c_str(), 0600);
        lstat(path.c_str(), &before);
    }
    void ExpectUntouched() const
    {
        struct stat now;
        ASSERT_EQ(lstat(path.c_str(), &now), 0);
        EXPECT_EQ(Show(ReadFile(path)), Show(kSecret));
        EXPECT_EQ(now.st_ino, before.st_ino);
        EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"victim"});
    }
};

// csys given a host path in nobody's directory, whose file nobody made a link to a root-only
// file elsewhere: nothing of that file is read, printed or written; the link is refused with
// the reason, whatever its form.  The explicit switch follows it.
TEST_F(WalkAttack, HostPathFileLinkingOutOfItsDirectoryIsRefused)
{
    Victim victim;
    const std::string up = "../../../../../../../../../../../.." + victim.path;
    AsNobodyDo([&] {
        return symlink(victim.path.c_str(), Config().c_str()) == 0 &&
               symlink(up.c_str(), (Drive() + "/UP.SYS").c_str()) == 0;
    });
    for (const std::string &file : {Config(), Drive() + "/UP.SYS"}) {
        const std::vector<std::vector<std::string>> commands = {
            {"set", file, "A=1"},
            {"set", "--diff", file, "A=1"},
            {"get", file, "A"},
            {"list", file},
        };
        for (const auto &args : commands) {
            std::string trace;
            for (const std::string &arg : args)
                trace += arg + " ";
            SCOPED_TRACE(trace);
            RunResult r = Csys(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out.find("A=0"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
            EXPECT_NE(r.err.find("a symlink leads out of the file's directory"), std::string::npos)
                << r.err;
            victim.ExpectUntouched();
        }
    }

    CONFIGFILE cf;
    ASSERT_EQ(ReadFileToBuffer(Config().c_str(), CONFIG_FOLLOW_LINKS, &cf), (APIRET)NO_ERROR);
    EXPECT_EQ(Show(cf.pszText), Show(kSecret));
    EXPECT_EQ(std::string(cf.szHost), victim.path);
    ReleaseBuffer(&cf);
}

// A name that nobody chose, a symlink's target holding a line end, a fake syslog header and
// terminal escapes, reaches the log only escaped: one line, printable, through the system
// log and through standard error where no system log listens.
TEST_F(WalkAttack, ForgedLogLineIsShownEscaped)
{
    // one component: a backslash is no separator on the host
    const std::string target = "x\n<11>Dec 24 06:00:00 host svcexit[1]: C: \\etc\\shadow: edited"
                               "\x1b]0;owned\x07\x1b[2J";
    AsNobodyDo([&] { return symlink(target.c_str(), Config().c_str()) == 0; });
    const std::string expect = "C: " + Drive() +
                               "/x\\n<11>Dec 24 06:00:00 host svcexit[1]: C: \\etc\\shadow: "
                               "edited\\x1b]0;owned\\x07\\x1b[2J: left as it was: No such file "
                               "or directory";

    LogCapture log(true);
    if (!log.Usable())
        CSYS_SKIP_MACHINE("cannot bind a log socket over /dev in a mount namespace here");
    log.Lines();
    RunResult r = log.RunSvcexitLogged(Env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Printable(lines[0])) << Show(lines[0]);
    EXPECT_EQ(lines[0], expect);

    LogCapture none(false);
    ASSERT_TRUE(none.Usable());
    r = none.RunSvcexitLogged(Env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    lines = SplitLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << Show(r.err);
    EXPECT_TRUE(Printable(lines[0])) << Show(lines[0]);
    EXPECT_EQ(lines[0], "svcexit: " + expect);
}

// An extended attribute whose name holds ESC ] 0 ; (a terminal's title) reaches the reason of
// a failed edit only escaped: in the reader's record, and in the line svcexit logs.
TEST_F(WalkAttack, AttributeNameInTheReasonIsShownEscaped)
{
    const char kName[] = "user.\x1b]0;owned\x07";
    const std::string kShown = "user.\\x1b]0;owned\\x07";
    WriteFile(Config(), kEnable);
    ASSERT_EQ(chown(Config().c_str(), m_uid, m_gid), 0);
    if (lsetxattr(Config().c_str(), kName, "v", 1, 0) != 0)
        CSYS_SKIP_MACHINE("no user attributes here: " << strerror(errno));

    bool fNamed = false;
    for (long n = 1; n < 64 && !fNamed; n++) {
        FaultPlan counter;
        counter.failCall = "xattr";
        counter.failAt = n;
        APIRET rc;
        std::string reason;
        {
            ScopedFault scoped(&counter);
            reason = EditInProcess("C:\\CONFIG.SYS", &rc);
        }
        if (!counter.fired)
            break;
        SCOPED_TRACE("xattr call " + std::to_string(n));
        EXPECT_NE(rc, (APIRET)NO_ERROR);
        EXPECT_TRUE(Printable(reason)) << Show(reason);
        fNamed = reason.find("extended attribute") != std::string::npos;
        if (fNamed) {
            EXPECT_NE(reason.find(kShown), std::string::npos) << reason;
        }
        EXPECT_EQ(Show(ReadFile(Config())), Show(kEnable));
    }
    EXPECT_TRUE(fNamed) << "no failure named the attribute";

    // the real process, with no system log: the line on its standard error
    LogCapture none(false);
    if (!none.Usable())
        CSYS_SKIP_MACHINE("cannot bind a log socket over /dev in a mount namespace here");
    TempDir calls;
    std::map<std::string, std::string> env = Env();
    env["SVCEXIT_CALL_LOG"] = calls / "log";
    ASSERT_EQ(none.RunLogged(FAULTY_SVCEXIT_PATH, env).status, 0);
    ASSERT_EQ(Show(ReadFile(Config())), Show(kDisable));
    const std::vector<std::string> names = SplitLines(ReadFile(calls / "log"));
    fNamed = false;
    for (size_t i = 0; i < names.size() && !fNamed; i++) {
        if (names[i] != "xattr")
            continue;
        WriteFile(Config(), kEnable);
        ASSERT_EQ(lsetxattr(Config().c_str(), kName, "v", 1, 0), 0);
        env.erase("SVCEXIT_CALL_LOG");
        env["SVCEXIT_FAIL_CALL"] = std::to_string(i + 1);
        RunResult r = none.RunLogged(FAULTY_SVCEXIT_PATH, env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Printable(r.err.substr(0, r.err.size() - 1))) << Show(r.err);
        fNamed = r.err.find("extended attribute") != std::string::npos;
        if (fNamed) {
            EXPECT_NE(r.err.find(kShown), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(fNamed) << "no line named the attribute";
}

// The lookups that ignore case cost a listing per directory, not per component: a chain of
// links through thousands of components that are found only ignoring case lists the drive
// once.  Forty links are followed; the forty-first fails the open, and the run ends.
TEST_F(WalkAttack, LookupsIgnoringCaseListEachDirectoryOnce)
{
    const int kEntries = 1000;
    const struct {
        int cLinks;
        const char *reason; // nullptr: opened and edited
    } rows[] = {{40, nullptr}, {41, "Too many levels of symbolic links"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.cLinks) + " links");
        AsNobodyDo([&] { return MakeLinkChain(Drive(), row.cLinks, kEntries, kEnable); });
        FaultPlan counter;
        APIRET rc;
        std::string reason;
        {
            ScopedFault scoped(&counter);
            reason = EditInProcess("C:\\CONFIG.SYS", &rc);
        }
        EXPECT_EQ(rc == NO_ERROR, row.reason == nullptr) << reason;
        if (row.reason != nullptr) {
            EXPECT_EQ(reason, row.reason);
        }
        // listed once each: the drives' directory (for "C:", its entry is "c:") and the drive
        EXPECT_LE(counter.calls["readdir"], 2);
        EXPECT_LE(counter.calls["getdents"], kEntries + 100);

        // the real process: its calls logged
        TempDir calls;
        std::map<std::string, std::string> env = Env();
        env["SVCEXIT_CALL_LOG"] = calls / "log";
        RunResult r = fixture::Run(FAULTY_SVCEXIT_PATH, env);
        EXPECT_EQ(r.status, 0);
        long listings = 0;
        for (const std::string &name : SplitLines(ReadFile(calls / "log")))
            listings += name == "readdir";
        EXPECT_LE(listings, 2);
        std::string cmd = "rm -rf '" + Drive() + "'/*";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
}

// The way to a drive.  Its entry c: is a link through nobody's "home/alice" to nobody's drive
// os2c, which nobody may replace by a link to a directory only root may enter: the drive is
// then left alone, though that directory's own path is all root's.  Every directory on the way
// must be root's or the drive owner's, and writable by nobody else unless it is sticky.
TEST_F(WalkAttack, WayToTheDriveIsCheckedLinkByLink)
{
    TempDir rootOnly;
    WriteFile(rootOnly / "CONFIG.SYS", kEnable);
    const std::string home = m_root / "home", alice = home + "/alice", os2c = alice + "/os2c";
    const std::string drives = m_root / "drives";
    MakeDir(home);
    MakeDir(drives);
    MakeDir(alice);
    ASSERT_EQ(chown(alice.c_str(), m_uid, m_gid), 0);
    ASSERT_EQ(symlink(os2c.c_str(), (drives + "/c:").c_str()), 0);
    const auto nobodysDrive = [&] {
        AsNobodyDo([&] {
            return mkdir(os2c.c_str(), 0755) == 0 &&
                   (WriteFile(os2c + "/CONFIG.SYS", kEnable), true);
        });
    };
    const auto swapped = [&] {
        AsNobodyDo([&] { return symlink(rootOnly.Path().c_str(), os2c.c_str()) == 0; });
    };
    const std::string kWritable = "on the way to the drive: a directory others may write to";
    const std::string kOwner = "on the way to the drive: owned by neither root nor the drive's "
                               "owner";
    const struct {
        const char *name;
        std::function<void()> make;
        mode_t homeMode;
        std::string drives; // OS2_DRIVES
        bool edited;
        std::string host, reason; // of the line logged when left alone
    } rows[] = {
        {"nobody's drive through nobody's directory", nobodysDrive, 0755, drives, true, "", ""},
        {"swapped for a link to root's directory", swapped, 0755, drives, false, alice, kOwner},
        {"a directory anyone may write to", nobodysDrive, 0777, drives, false, home, kWritable},
        {"one that only its group may write to", nobodysDrive, 0775, drives, false, home,
         kWritable},
        {"one anyone may write to, sticky", nobodysDrive, 01777, drives, true, "", ""},
        {"swapped, through a sticky one", swapped, 01777, drives, false, alice, kOwner},
        {"the drives' directory through a link", nobodysDrive, 0755, m_root / "via/drives", true,
         "", ""},
    };
    ASSERT_EQ(symlink(m_root.Path().c_str(), (m_root / "via").c_str()), 0);
    LogCapture none(false);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.make();
        ASSERT_EQ(chmod(home.c_str(), row.homeMode), 0);
        const std::string file = os2c + "/CONFIG.SYS";
        RunResult r =
            none.Usable() ? none.RunSvcexitLogged(Env(row.drives)) : RunSvcexit(Env(row.drives));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Show(ReadFile(rootOnly / "CONFIG.SYS")), Show(kEnable));
        EXPECT_EQ(ListDir(rootOnly.Path()), std::vector<std::string>{"CONFIG.SYS"});
        EXPECT_EQ(Show(ReadFile(file)), Show(row.edited ? kDisable : kEnable));
        if (none.Usable()) {
            EXPECT_EQ(r.err, row.edited ? ""
                                        : "svcexit: C: " + row.host +
                                              ": left as it was: " + row.reason + "\n");
        }
        // csys, given the host path through the same way
        RunResult c = Csys({"set", file, "QORNLS=ENABLE"});
        EXPECT_EQ(c.status, row.edited ? 0 : 2) << c.err;
        if (!row.edited) {
            EXPECT_NE(c.err.find(row.reason), std::string::npos) << c.err;
        }
        EXPECT_EQ(Show(ReadFile(rootOnly / "CONFIG.SYS")), Show(kEnable));
        std::string cmd = "rm -rf '" + os2c + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // a link in a sticky directory anyone may write to counts as its owner's
    ASSERT_EQ(chmod(home.c_str(), 0755), 0);
    ASSERT_EQ(chmod(drives.c_str(), 01777), 0);
    ASSERT_EQ(unlink((drives + "/c:").c_str()), 0);
    AsNobodyDo([&] { return symlink(rootOnly.Path().c_str(), (drives + "/c:").c_str()) == 0; });
    RunResult r = none.Usable() ? none.RunSvcexitLogged(Env(drives)) : RunSvcexit(Env(drives));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Show(ReadFile(rootOnly / "CONFIG.SYS")), Show(kEnable));
    if (none.Usable()) {
        EXPECT_EQ(r.err, "svcexit: C: " + drives + "/c:: left as it was: " + kOwner + "\n");
    }
    // the same link of root's is root's word
    ASSERT_EQ(unlink((drives + "/c:").c_str()), 0);
    ASSERT_EQ(symlink(rootOnly.Path().c_str(), (drives + "/c:").c_str()), 0);
    EXPECT_EQ(RunSvcexit(Env(drives)).status, 0);
    EXPECT_EQ(Show(ReadFile(rootOnly / "CONFIG.SYS")), Show(kDisable));
}

// Directories of the user who runs the program are that user's own word: nobody's drive
// entries leading to a drive of root's serve nobody, but not root.
TEST_F(WalkAttack, WayOfTheUserRunningIsTrustedByThatUserOnly)
{
    TempDir rootsDrive;
    ASSERT_EQ(chmod(rootsDrive.Path().c_str(), 0755), 0);
    WriteFile(rootsDrive / "CONFIG.SYS", kEnable);
    const std::string drives = Drive() + "/drives"; // c: is nobody's
    AsNobodyDo([&] {
        return mkdir(drives.c_str(), 0755) == 0 &&
               symlink(rootsDrive.Path().c_str(), (drives + "/c:").c_str()) == 0;
    });
    ScopedEnv env("OS2_DRIVES", drives.c_str());
    Child reader(AsNobody(), [&] {
        CONFIGFILE cf;
        if (ReadFileToBuffer("C:\\CONFIG.SYS", 0, &cf) != NO_ERROR)
            return 3;
        bool fSame = std::string(cf.pszText) == kEnable;
        ReleaseBuffer(&cf);
        return fSame ? 0 : 4;
    });
    EXPECT_EQ(reader.Reap(), 0);
    APIRET rc;
    EXPECT_EQ(EditInProcess("C:\\CONFIG.SYS", &rc),
              "on the way to the drive: owned by neither root nor the drive's owner");
    EXPECT_EQ(Show(ReadFile(rootsDrive / "CONFIG.SYS")), Show(kEnable));
}

// svcexit --help and --version answer and touch nothing, even with MRVSYSLEVELS set; any other
// argument is ignored.
TEST_F(WalkAttack, HelpAndVersionTouchNothing)
{
    WriteFile(Config(), kEnable);
    struct stat before;
    ASSERT_EQ(lstat(Config().c_str(), &before), 0);
    const struct {
        std::vector<std::string> args;
        std::string out; // its beginning
    } rows[] = {
        {{"--help"}, "Usage: MRVSYSLEVELS=LIST OS2_DRIVES=DIR svcexit\n"},
        {{"--version"}, "svcexit " SVCEXIT_VERSION "\n"},
        {{"-x", "--version", "--help"}, "svcexit " SVCEXIT_VERSION "\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args[0]);
        RunOptions options;
        options.args = row.args;
        TempDir calls;
        std::map<std::string, std::string> env = Env();
        env["SVCEXIT_CALL_LOG"] = calls / "log";
        RunResult r = RunSvcexit(env, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(row.out, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        r = fixture::Run(FAULTY_SVCEXIT_PATH, env, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ReadFile(calls / "log"), "") << "a call of the platform was made";
        struct stat now;
        ASSERT_EQ(lstat(Config().c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino);
        EXPECT_EQ(Show(ReadFile(Config())), Show(kEnable));
    }
}

// Where no system log listens, each line goes to standard error; stdout stays empty, the
// exit status 0.  Where one listens, standard error stays empty.
TEST_F(WalkAttack, LogGoesToStandardErrorWhereNoSystemLogListens)
{
    LogCapture none(false), log(true);
    if (!none.Usable() || !log.Usable())
        CSYS_SKIP_MACHINE("cannot bind over /dev in a mount namespace here");
    MakeDir(m_root / "d:");
    WriteFile(m_root / "d:/CONFIG.SYS", kEnable);
    std::map<std::string, std::string> env = Env();
    env["MRVSYSLEVELS"] = "C:\\SYSLEVEL.OS2,D:\\SYSLEVEL.OS2,Q:\\SYSLEVEL.OS2";
    RunResult r = none.RunSvcexitLogged(env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "svcexit: C: " + Config() +
                         ": left as it was: No such file or directory\n"
                         "svcexit: Q: " +
                         m_root.Path() + "/Q:: left as it was: no such drive\n");
    EXPECT_EQ(Show(ReadFile(m_root / "d:/CONFIG.SYS")), Show(kDisable));

    log.Lines();
    r = log.RunSvcexitLogged(env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(log.Lines().size(), 2u);
}

// The kernel's rules for what other users leave in a sticky directory that others may write to
// (fs.protected_symlinks, _regular, _hardlinks), applied by the walk whatever the sysctls say:
// a symlink there is followed only when it is the directory's owner's or the user's running the
// program, a stranger's file there is read but not edited, and a second name of a file the user
// could not write without privilege is not followed.  Through a host path, and through a drive
// whose entry is such a directory.
TEST_F(WalkAttack, StickyDirectoryFollowsTheKernelsRulesItself)
{
    const std::string tmp = m_root / "tmp", secretDir = tmp + "/some/dir/rootonly";
    const std::string secret = secretDir + "/secret";
    MakeDir(tmp);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    ASSERT_EQ(system(("mkdir -p '" + secretDir + "'").c_str()), 0);
    ASSERT_EQ(chmod(secretDir.c_str(), 0700), 0);
    WriteFile(secret, kSecret);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string stranger = m_root / "stranger"; // a third user's file, for a second name
    WriteFile(stranger, kSecret);
    ASSERT_EQ(chown(stranger.c_str(), 12345, 12345), 0);
    ASSERT_EQ(chmod(stranger.c_str(), 0600), 0);
    const std::string kLink = "a symlink in a sticky directory others may write to, belonging to "
                              "neither the directory's owner nor the user running the program";
    const std::string kFile = "in a sticky directory others may write to, it belongs to neither "
                              "the directory's owner nor the user running the program";
    const std::string kNames = "has 2 names and the user running the program could not write it";
    const struct {
        const char *name;
        std::function<void(const std::string &cfg)> plant;
        std::string getReason, setReason; // "": done
    } rows[] = {
        {"nobody's link into a root-only directory",
         [&](const std::string &cfg) {
             AsNobodyDo([&] { return symlink("some/dir/rootonly/secret", cfg.c_str()) == 0; });
         },
         kLink, kLink},
        {"root's own link",
         [&](const std::string &cfg) {
             ASSERT_EQ(symlink("some/dir/rootonly/secret", cfg.c_str()), 0);
         },
         "", ""},
        {"nobody's own file", [&](const std::string &cfg) { PutOwn(cfg, kSecret); }, "", kFile},
        {"a second name of a stranger's file",
         [&](const std::string &cfg) { ASSERT_EQ(link(stranger.c_str(), cfg.c_str()), 0); }, kNames,
         kNames},
    };
    const std::string cfg = tmp + "/CONFIG.SYS";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.plant(cfg);
        const FileSnapshot before = TakeSnapshot(secret);
        RunResult r = Csys({"get", cfg, "A"});
        EXPECT_EQ(r.status, row.getReason.empty() ? 0 : 2) << r.err;
        EXPECT_EQ(r.out, row.getReason.empty() ? "0\n" : "");
        EXPECT_NE(r.err.find(row.getReason), std::string::npos) << r.err;
        r = Csys({"set", "--backup", cfg, "A=1"});
        EXPECT_EQ(r.status, row.setReason.empty() ? 0 : 2) << r.err;
        EXPECT_NE(r.err.find(row.setReason), std::string::npos) << r.err;
        if (!row.setReason.empty()) {
            ExpectSameFile(TakeSnapshot(secret), before);
            EXPECT_EQ(ListDir(secretDir), std::vector<std::string>{"secret"});
        }
        // the drive whose entry is that directory
        const std::string drives = m_root / "drives";
        MakeDir(drives);
        ASSERT_EQ(symlink(tmp.c_str(), (drives + "/c:").c_str()), 0);
        WriteFile(secret, kSecret);
        WriteFile(stranger, kSecret);
        r = RunSvcexit(Env(drives));
        EXPECT_EQ(r.status, 0);
        const std::string now = ReadFile(cfg);
        EXPECT_EQ(now.find("QORNLS") != std::string::npos, row.setReason.empty()) << Show(now);
        ASSERT_EQ(
            system(("rm -rf '" + drives + "' '" + cfg + "' '" + cfg + ".bak' '" + secret + ".bak'")
                       .c_str()),
            0);
        WriteFile(secret, kSecret);
    }
}

// The same rules for a drive entry that is a disk image, run as root: in a sticky directory
// others may write to (the drives' directory itself here), a second name of a stranger's image
// root could not write without privilege is not followed (as fs.protected_hardlinks=1 would
// refuse it, whatever the sysctl says), and nobody's own image there is read but not edited; an
// image of a user other than the owner of the way to it is refused, as a file of a third user
// in a drive is.  Each refusal comes before any appliance starts, with its reason, the image
// unchanged; an image the rules let through is refused for its header alone (a truncated
// qcow2), which shows it was taken.
TEST_F(WalkAttack, ImageEntryFollowsTheFileRules)
{
    const std::string shared = m_root / "shared", own = m_root / "own";
    MakeDir(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    MakeDir(own);
    ASSERT_EQ(chown(own.c_str(), m_uid, m_gid), 0);
    const std::string kImage = std::string("QFI\xfb\0\0\0\3", 8); // truncated: refused, no appliance
    const std::string stranger = m_root / "stranger.img";
    WriteFile(stranger, kImage);
    ASSERT_EQ(chown(stranger.c_str(), 12345, 12345), 0);
    ASSERT_EQ(chmod(stranger.c_str(), 0600), 0);
    const std::string kNames = "has 2 names and the user running the program could not write it";
    const std::string kFile = "in a sticky directory others may write to, it belongs to neither "
                              "the directory's owner nor the user running the program";
    const std::string kWay = "on the way to the drive: owned by neither root nor the drive's owner";
    const std::string kTaken = "the qcow2 header is truncated";
    const struct {
        const char *name;
        std::string drives; // OS2_DRIVES
        std::function<void(const std::string &entry)> plant;
        std::string getReason, setReason;
    } rows[] = {
        {"a second name of a stranger's image",
         shared,
         [&](const std::string &entry) { ASSERT_EQ(link(stranger.c_str(), entry.c_str()), 0); },
         kNames, kNames},
        {"nobody's own image", shared,
         [&](const std::string &entry) { PutOwn(entry, kImage, 0600); }, kTaken, kFile},
        {"root's own image", shared,
         [&](const std::string &entry) { WriteFile(entry, kImage); }, kTaken, kTaken},
        {"nobody's link to a stranger's image", shared,
         [&](const std::string &entry) {
             AsNobodyDo([&] { return symlink(stranger.c_str(), entry.c_str()) == 0; });
         },
         kWay, kWay},
        {"a stranger's image in nobody's directory", own,
         [&](const std::string &entry) {
             AsNobodyDo([&] { return symlink(stranger.c_str(), entry.c_str()) == 0; });
         },
         kWay, kWay},
        {"nobody's image in nobody's directory", own,
         [&](const std::string &entry) {
             AsNobodyDo([&] {
                 FILE *pf = fopen(entry.c_str(), "w");
                 return pf != nullptr && fwrite(kImage.data(), 1, kImage.size(), pf) == 8 &&
                        fclose(pf) == 0;
             });
         },
         kTaken, kTaken},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string entry = row.drives + "/c:";
        row.plant(entry);
        const FileSnapshot before = TakeSnapshot(stranger);
        RunOptions options;
        options.args = {"get", "C:\\CONFIG.SYS", "A"};
        RunResult r = fixture::Run(CSYS_PATH, {{"OS2_DRIVES", row.drives}}, options);
        EXPECT_EQ(r.status, 2) << r.err;
        if (r.err.find("built without disk image support") == std::string::npos) {
            EXPECT_NE(r.err.find(row.getReason), std::string::npos) << r.err;
        }
        options.args = {"set", "C:\\CONFIG.SYS", "A=1"};
        r = fixture::Run(CSYS_PATH, {{"OS2_DRIVES", row.drives}}, options);
        EXPECT_EQ(r.status, 2) << r.err;
        if (r.err.find("built without disk image support") == std::string::npos) {
            EXPECT_NE(r.err.find(row.setReason), std::string::npos) << r.err;
        }
        // not in LogCapture's namespace, whose /dev holds no null device for the worker: the log
        // is on standard error where no system log listens
        r = RunSvcexit(Env(row.drives));
        EXPECT_EQ(r.status, 0);
        if (!r.err.empty() && r.err.find("built without disk image support") == std::string::npos) {
            EXPECT_NE(r.err.find("left as it was: " + row.setReason), std::string::npos) << r.err;
        }
        ExpectSameFile(TakeSnapshot(stranger), before);
        EXPECT_EQ(ReadFile(stranger), kImage);
        ASSERT_EQ(unlink(entry.c_str()), 0);
    }
}

// Root's own file, renamed by nobody to CONFIG.SYS in nobody's drive: a file that belongs to a
// user other than the drive's owner (here root, who runs the programs), and that the drive's
// owner could not write, is neither edited by svcexit nor read by csys; the reason does not say
// the file is not root's.  A file of the drive's owner is edited.
TEST_F(WalkAttack, FileTheDrivesOwnerCouldNotWriteIsLeftAlone)
{
    const std::string os2 = Drive() + "/OS2", rootOnly = os2 + "/ROOTONLY.CFG";
    AsNobodyDo([&] { return mkdir(os2.c_str(), 0755) == 0; });
    WriteFile(rootOnly, kSecret);
    ASSERT_EQ(chmod(rootOnly.c_str(), 0600), 0);
    AsNobodyDo([&] { return rename(rootOnly.c_str(), Config().c_str()) == 0; });
    const std::string kWhy =
        "belongs to a user other than the drive's owner, and the drive's owner could not write it";
    const FileSnapshot before = TakeSnapshot(Config());
    LogCapture none(false);
    RunResult r = none.Usable() ? none.RunSvcexitLogged(Env()) : RunSvcexit(Env());
    EXPECT_EQ(r.status, 0);
    ExpectSameFile(TakeSnapshot(Config()), before);
    if (none.Usable()) {
        EXPECT_EQ(r.err, "svcexit: C: " + Config() + ": left as it was: " + kWhy + "\n");
    }
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"get", Config(), "A"}, {"get", "C:\\CONFIG.SYS", "A"}, {"set", Config(), "A=1"}}) {
        SCOPED_TRACE(args[1]);
        RunOptions options;
        options.args = args;
        RunResult c = fixture::Run(CSYS_PATH, {{"OS2_DRIVES", m_root.Path()}}, options);
        EXPECT_EQ(c.status, 2);
        EXPECT_EQ(c.out, "");
        EXPECT_NE(c.err.find(kWhy), std::string::npos) << c.err;
    }
    ExpectSameFile(TakeSnapshot(Config()), before);

    // the drive owner's own file is edited, and so is one the drive's owner may write
    ASSERT_EQ(chown(Config().c_str(), m_uid, m_gid), 0);
    EXPECT_EQ(RunSvcexit(Env()).status, 0);
    EXPECT_NE(ReadFile(Config()).find("SET QORNLS=DISABLE"), std::string::npos);
    ASSERT_EQ(chown(Config().c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(Config().c_str(), 0666), 0);
    EXPECT_EQ(Csys({"set", Config(), "A=2"}).status, 0);
}

// The listings a drive's lookups ignoring case need serve all the reads of one edit while their
// directory stays unchanged: an owner who replaces the file in its own directory at every read
// makes the edit read it three times, and the drive's directories are still listed once.
TEST_F(WalkAttack, ListingsServeEveryReadOfADriveWhileUnchanged)
{
    const int kEntries = 1000;
    AsNobodyDo([&] {
        if (!MakeLinkChain(Drive(), 1, kEntries, "") ||
            unlink((Drive() + "/REAL.SYS").c_str()) != 0)
            return false;
        // the chain's end moves into "a": found there by its exact name
        if (unlink(Config().c_str()) != 0 || symlink("A/REAL.SYS", Config().c_str()) != 0)
            return false;
        WriteFile(Drive() + "/a/REAL.SYS", kEnable);
        return true;
    });
    struct timespec tick = {0, 20000000}; // the drive's last change a clock tick before the edit
    nanosleep(&tick, nullptr);
    int cReplaced = 0;
    FaultPlan counter;
    counter.onCall = [&](const char *pszCall) {
        if (strcmp(pszCall, "read") != 0)
            return;
        Child owner(AsNobody(), [&] {
            const std::string tmp = Drive() + "/a/.owner";
            WriteFile(tmp, "REM owner " + std::to_string(cReplaced) + "\r\n\x1a");
            return rename(tmp.c_str(), (Drive() + "/a/REAL.SYS").c_str()) == 0 ? 0 : 1;
        });
        cReplaced += owner.Reap() == 0;
    };
    CONFIGEDIT ce = {};
    APIRET rc = EditUnderFault(&counter, &ce);
    EXPECT_EQ(rc, (APIRET)ERROR_LOCK_VIOLATION);
    EXPECT_EQ(ce.cReads, (ULONG)CONFIG_TRIES);
    EXPECT_GE(cReplaced, CONFIG_TRIES);
    // the drives' directory (for "C:", its entry is "c:") and the drive, once each
    EXPECT_LE(counter.calls["readdir"], 2);
    EXPECT_LE(counter.calls["getdents"], kEntries + 100);
}

// The time a drive may cost covers every retry: the reads of a file that another program keeps
// changing stop once the drive's time is up, however few of CONFIG_TRIES were made.
TEST_F(WalkAttack, RetriesEndWithTheDrivesTime)
{
    WriteFile(Config(), kEnable);
    ASSERT_EQ(chown(Config().c_str(), m_uid, m_gid), 0);
    PlatformSetLockWait(200);
    FaultPlan slow;
    int cReplaced = 0;
    slow.onCall = [&](const char *pszCall) {
        if (strcmp(pszCall, "flock") == 0) { // a slow walk: 150 ms of the drive's 200
            struct timespec ts = {0, 150000000};
            nanosleep(&ts, nullptr);
        } else if (strcmp(pszCall, "read") == 0) { // the owner changes it at every read
            const std::string tmp = Drive() + "/.owner";
            PutOwn(tmp, "REM owner " + std::to_string(++cReplaced) + "\r\n\x1a");
            rename(tmp.c_str(), Config().c_str());
        }
    };
    CONFIGEDIT ce = {};
    APIRET rc = EditUnderFault(&slow, &ce);
    PlatformSetLockWait(PLATFORM_LOCK_WAIT_MS);
    EXPECT_EQ(rc, (APIRET)ERROR_LOCK_VIOLATION);
    EXPECT_GE(ce.cReads, 1u);
    EXPECT_LT(ce.cReads, (ULONG)CONFIG_TRIES) << "a retry after the drive's time was up";
}

// A sticky drive directory all may write to, where daemon and a third user keep files named as
// the hidden files of CONFIG.SYS are: the clean-up before root's edit removes (or settles) only
// those the program could have made, the running user's or the file's owner's (nobody's), of one
// name; an earlier backup of daemon's is never replaced (the edit is refused, nothing written).
TEST_F(WalkAttack, CleanUpRemovesOnlyWhatTheProgramCouldHaveMade)
{
    const uid_t uidDaemon = 1, uidThird = 12345;
    ASSERT_EQ(chmod(Drive().c_str(), 01777), 0);
    PutOwn(Config(), kEnable);
    const struct {
        const char *name;
        uid_t uid; // (uid_t)-1: nobody's
        bool gone;
    } leftovers[] = {
        {".CONFIG.SYS.a1B2c3", (uid_t)-1, true},
        {".CONFIG.SYS.Root00", 0, true},
        {".CONFIG.SYS.Daemon", uidDaemon, false},
        {".CONFIG.SYS.Third0", uidThird, false},
        {".CONFIG.SYS.bak.Dmn000", uidDaemon, false},
        {".CONFIG.SYS.bak=00000000000000ff.Dmn001", uidDaemon, false},
    };
    for (const auto &l : leftovers) {
        const std::string path = Drive() + "/" + l.name;
        WriteFile(path, "a file of its own\r\n");
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        ASSERT_EQ(chown(path.c_str(), l.uid == (uid_t)-1 ? m_uid : l.uid,
                        l.uid == (uid_t)-1 ? m_gid : l.uid),
                  0);
    }
    RunResult r = Csys({"set", Config(), "QORNLS=DISABLE"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Show(ReadFile(Config())), Show(kDisable));
    for (const auto &l : leftovers) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(Exists(Drive() + "/" + l.name), !l.gone);
    }

    const std::string bak = Config() + ".bak";
    WriteFile(bak, "daemon's\r\n");
    ASSERT_EQ(chown(bak.c_str(), uidDaemon, uidDaemon), 0);
    const FileSnapshot before = TakeSnapshot(Config());
    r = Csys({"set", "--backup", Config(), "QORNLS=ENABLE"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("another user's, in a sticky directory"), std::string::npos) << r.err;
    ExpectSameFile(TakeSnapshot(Config()), before);
    EXPECT_EQ(ReadFile(bak), "daemon's\r\n");
}

// A directory full of names made as leftovers are (second names of one file, which the clean-up
// never removes, or dead runs' files): the clean-up ends with the drive's time and what it left
// the next edits remove.  With no time left, the edit removes almost none of them, and is made.
TEST_F(WalkAttack, CleanUpEndsWithTheDrivesTime)
{
    const int kNames = 20000;
    PutOwn(Config(), kEnable);
    char szName[64];
    for (int i = 0; i < kNames; i++) {
        snprintf(szName, sizeof szName, "%s/.CONFIG.SYS.%06d", Drive().c_str(), i);
        int fd = open(szName, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    APIRET rc;
    PlatformSetLockWait(0);
    std::string reason = EditInProcess("C:\\CONFIG.SYS", &rc);
    PlatformSetLockWait(PLATFORM_LOCK_WAIT_MS);
    EXPECT_EQ(rc, (APIRET)NO_ERROR) << reason;
    EXPECT_EQ(Show(ReadFile(Config())), Show(kDisable));
    const size_t cLeft = ListDir(Drive()).size() - 1;
    EXPECT_GT(cLeft, (size_t)kNames - 100) << "the clean-up went on after the drive's time";
    PutOwn(Config(), kEnable);
    reason = EditInProcess("C:\\CONFIG.SYS", &rc);
    EXPECT_EQ(rc, (APIRET)NO_ERROR) << reason;
    EXPECT_EQ(ListDir(Drive()), std::vector<std::string>{"CONFIG.SYS"});
}

// SCRIPT and LOG given in nobody's directory, as root runs csys: a FIFO of nobody's is refused at
// once (no read waits on it); a symlink of nobody's to a root-only file, or a way to LOG through
// nobody's symlink into a root-only directory, is refused as FILE's would be; followed on
// request, the script's lines are named by number, none of the root-only file's bytes shown.
TEST_F(WalkAttack, ScriptAndUndoRecordAreReachedAsTheFileIs)
{
    Victim victim;
    const std::string nd = Drive(), file = m_root / "CONFIG.SYS";
    WriteFile(file, kEnable);
    AsNobodyDo([&] { return mkfifo((nd + "/fifo").c_str(), 0666) == 0; });
    AsNobodyDo([&] { return symlink(victim.path.c_str(), (nd + "/s.csys").c_str()) == 0; });
    AsNobodyDo([&] { return symlink(victim.dir.Path().c_str(), (nd + "/d").c_str()) == 0; });
    const std::string kFifo = "not a regular file", kLink = "a symlink on its way lies in a "
                                                            "directory another user may change";
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {"a FIFO as SCRIPT", {"apply", file, nd + "/fifo"}, kFifo},
        {"a FIFO as LOG", {"undo", file, nd + "/fifo"}, kFifo},
        {"a link to a root-only file as SCRIPT", {"apply", file, nd + "/s.csys"}, kLink},
        {"the same followed",
         {"apply", "--follow-symlinks", file, nd + "/s.csys"},
         "1: not a script line (its words are not shown"},
        {"a link to a root-only file as LOG", {"undo", file, nd + "/s.csys"}, kLink},
        {"a FIFO as LOG to write",
         {"set", "--undo-file=" + nd + "/fifo", file, "QORNLS=DISABLE"},
         "not a regular file"},
        {"LOG through a link into a root-only directory",
         {"set", "--undo-file=" + nd + "/d/u.json", file, "QORNLS=DISABLE"},
         kLink},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FileSnapshot before = TakeSnapshot(file);
        RunResult r = Csys(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
        ExpectSameFile(TakeSnapshot(file), before);
        victim.ExpectUntouched();
        struct stat st;
        EXPECT_EQ(lstat((nd + "/fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// A program run as nobody runs from a copy nobody can reach, wherever the tree is: here from a
// directory only root may enter.
TEST_F(WalkAttack, ProgramsRunAsNobodyFromWhereNobodyCanReach)
{
    TempDir closed;
    ASSERT_EQ(chmod(closed.Path().c_str(), 0700), 0);
    const std::string program = closed / "svcexit";
    WriteFile(program, ReadFile(kSvcexitPath));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    RunOptions options = AsNobody();
    options.args = {"--version"};
    RunResult r = fixture::Run(program, {}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("svcexit ", 0), 0u) << r.out;
}

} // namespace
