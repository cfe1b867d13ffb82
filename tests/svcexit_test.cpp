// The real svcexit process on a temporary drive tree, compared byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

using namespace fixture;

namespace {

// The tests lay out drive directories such as c: beneath a temporary root, name that root in
// OS2_DRIVES and the drives to edit in MRVSYSLEVELS, run svcexit, then read the files back. One
// table covers how the list and the file contents decide the edit; the later tests cover
// arguments, the timeout variable, file mode and symlinks. They share the constants here: a file
// starting as kPlain should end as kPlainSet where its drive is selected and stay kPlain
// elsewhere. Exit status 0 is expected throughout, even where nothing can be edited.
const std::string kSet = "SET QORNLS=DISABLE\r\n";
const std::string kPlain = "REM plain\r\nFILES=20\r\n\x1a";
// The new statement belongs after the last line and before the 0x1a end marker, so kPlain's marker
// cannot simply be followed by kSet.
const std::string kPlainSet = "REM plain\r\nFILES=20\r\n" + kSet + "\x1a";

// One run: the list given to the process, the tree it starts from and the whole tree expected
// afterwards. Files that must stay untouched or absent are checked too, because after describes
// every file and not just the edited ones.
struct Case {
    const char *name;
    const char *list; // nullptr: MRVSYSLEVELS unset
    Files before, after;
};

TEST(Svcexit, EditsTheSelectedDrives)
{
    // A list entry selects its drive by the SYSLEVEL.OS2 name, in either case: in the mixed list
    // c: and e: change while d:, named with SYSLEVEL.FOO, does not. An existing statement keeps
    // all up to its '=', so "set qornls = enable" becomes "set qornls =DISABLE". A file without an
    // end marker gains CR LF, the statement and a marker, which is why the empty file ends as
    // those three pieces.
    const Case cases[] = {
        {"mixed list",
         "C:\\OS2\\INSTALL\\SYSLEVEL.OS2(1),D:\\FOO\\SYSLEVEL.FOO,"
         "e:\\os2\\install\\syslevel.os2",
         {{"c:/CONFIG.SYS", kPlain}, {"d:/CONFIG.SYS", kPlain}, {"e:/CONFIG.SYS", kPlain}},
         {{"c:/CONFIG.SYS", kPlainSet}, {"d:/CONFIG.SYS", kPlain}, {"e:/CONFIG.SYS", kPlainSet}}},
        {"list unset", nullptr, {{"c:/CONFIG.SYS", kPlain}}, {{"c:/CONFIG.SYS", kPlain}}},
        {"list empty", "", {{"c:/CONFIG.SYS", kPlain}}, {{"c:/CONFIG.SYS", kPlain}}},
        {"no colon", "SYSLEVEL.OS2", {{"c:/CONFIG.SYS", kPlain}}, {{"c:/CONFIG.SYS", kPlain}}},
        {"name in the remark",
         "C:\\A(SYSLEVEL.OS2)",
         {{"c:/CONFIG.SYS", kPlain}},
         {{"c:/CONFIG.SYS", kPlain}}},
        {"no comma",
         "C:\\X\\SYSLEVEL.OS2 D:\\Y\\SYSLEVEL.OS2",
         {{"c:/CONFIG.SYS", kPlain}, {"d:/CONFIG.SYS", kPlain}},
         {{"c:/CONFIG.SYS", kPlainSet}, {"d:/CONFIG.SYS", kPlainSet}}},
        {"missing drive, then a good one",
         "Z:\\SYSLEVEL.OS2,C:\\SYSLEVEL.OS2",
         {{"c:/CONFIG.SYS", kPlain}},
         {{"c:/CONFIG.SYS", kPlainSet}}},
        {"missing file is not created",
         "C:\\SYSLEVEL.OS2,D:\\SYSLEVEL.OS2",
         {{"c:/OTHER.SYS", "x"}, {"d:/CONFIG.SYS", kPlain}},
         {{"c:/OTHER.SYS", "x"}, {"d:/CONFIG.SYS", kPlainSet}}},
        {"LF file",
         "C:\\SYSLEVEL.OS2",
         {{"c:/CONFIG.SYS", "A=1\nB=2\n"}},
         {{"c:/CONFIG.SYS", "A=1\nB=2\n\r\n" + kSet + "\x1a"}}},
        {"empty file",
         "C:\\SYSLEVEL.OS2",
         {{"c:/CONFIG.SYS", ""}},
         {{"c:/CONFIG.SYS", "\r\n" + kSet + "\x1a"}}},
        {"value replaced in place",
         "C:\\SYSLEVEL.OS2",
         {{"c:/CONFIG.SYS", "A=1\r\nset qornls = enable\r\nB=2\r\n\x1a"}},
         {{"c:/CONFIG.SYS", "A=1\r\nset qornls =DISABLE\r\nB=2\r\n\x1a"}}},
        {"already disabled",
         "C:\\SYSLEVEL.OS2",
         {{"c:/CONFIG.SYS", "SET QORNLS=DISABLE\r\n\x1a"}},
         {{"c:/CONFIG.SYS", "SET QORNLS=DISABLE\r\n\x1a"}}},
        {"same drive twice",
         "C:\\SYSLEVEL.OS2,C:\\OS2\\SYSLEVEL.OS2",
         {{"c:/CONFIG.SYS", kPlain}},
         {{"c:/CONFIG.SYS", kPlainSet}}},
        {"bytes after the marker kept",
         "C:\\SYSLEVEL.OS2",
         {{"c:/CONFIG.SYS", "A=1\r\n\x1aSET QORNLS=OLD\r\n"}},
         {{"c:/CONFIG.SYS", "A=1\r\n" + kSet + "\x1aSET QORNLS=OLD\r\n"}}},
        {"NUL byte: untouched",
         "C:\\SYSLEVEL.OS2",
         {{"c:/CONFIG.SYS", std::string("A=1\r\n\0B=2\r\n\x1a", 11)}},
         {{"c:/CONFIG.SYS", std::string("A=1\r\n\0B=2\r\n\x1a", 11)}}},
        {"lower-case file name kept",
         "C:\\SYSLEVEL.OS2",
         {{"c:/config.sys", kPlain}},
         {{"c:/config.sys", kPlainSet}}},
        {"upper-case drive entry",
         "C:\\SYSLEVEL.OS2",
         {{"C:/CONFIG.SYS", kPlain}},
         {{"C:/CONFIG.SYS", kPlainSet}}},
        {"colon first",
         ":\\SYSLEVEL.OS2",
         {{"c:/CONFIG.SYS", kPlain}},
         {{"c:/CONFIG.SYS", kPlain}}},
        {"statement behind a tab is another",
         "C:\\SYSLEVEL.OS2",
         {{"c:/CONFIG.SYS", "SET\tQORNLS=ENABLE\r\n\x1a"}},
         {{"c:/CONFIG.SYS", "SET\tQORNLS=ENABLE\r\n" + kSet + "\x1a"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        MakeTree(root.Path(), c.before);
        std::map<std::string, std::string> env{{"OS2_DRIVES", root.Path()}};
        // A null list leaves the variable out of the map, which keeps "list unset" a different
        // case from "list empty", where it is passed as "".
        if (c.list)
            env["MRVSYSLEVELS"] = c.list;
        RunResult r = RunSvcexit(env);
        EXPECT_EQ(r.status, 0);
        ExpectOnlyLogLines(r);
        Files after = Collect(root.Path());
        // The loop below visits only expected names, so this count is what catches an extra file.
        // It also has to come first: operator[] adds an empty entry for a missing name and would
        // change the size.
        ASSERT_EQ(after.size(), c.after.size());
        for (const auto &kv : c.after)
            EXPECT_EQ(Show(after[kv.first]), Show(kv.second)) << kv.first;
    }
}

TEST(Svcexit, IgnoresCommandLineAndMissingDriveTree)
{
    TempDir root;
    MakeTree(root.Path(), {{"c:/CONFIG.SYS", kPlain}});
    // The arguments include an entry in the list's own form, yet the outcome must be the one
    // MRVSYSLEVELS alone gives.
    RunResult r = RunSvcexit({{"OS2_DRIVES", root.Path()}, {"MRVSYSLEVELS", "C:\\SYSLEVEL.OS2"}},
                             {{"-x", "--helpx", "-", "D:\\SYSLEVEL.OS2"}});
    EXPECT_EQ(r.status, 0);
    // Stricter than ExpectOnlyLogLines: this run must print nothing at all, so odd arguments may
    // not even cause a message.
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(ReadFile(root / "c:/CONFIG.SYS"), kPlainSet);

    // The cast gives both elements the type const char *; a bare nullptr would leave the braced
    // list without a single element type.
    for (const char *drives : {(const char *)nullptr, "/nonexistent/drives"}) {
        std::map<std::string, std::string> env{{"MRVSYSLEVELS", "C:\\SYSLEVEL.OS2"}};
        if (drives)
            env["OS2_DRIVES"] = drives;
        r = RunSvcexit(env);
        EXPECT_EQ(r.status, 0);
        ExpectOnlyLogLines(r);
    }
}

// SVCEXIT_IMAGE_TIMEOUT: a number of seconds from 1 to 86400 is taken silently; any other
// value is logged, the default taken, and the run's drives edited as ever.
TEST(Svcexit, ImageTimeoutFromTheEnvironment)
{
    // The values sit on both sides of each limit: 1 and 86400 pass, 0 and 86401 are logged. An
    // empty value counts as silent, a leading blank or a trailing unit does not, and the
    // twenty-digit number is too large for 64 bits.
    const struct {
        const char *value;
        bool fLogged;
    } cases[] = {{"1", false},   {"86400", false}, {"", false},    {"0", true},
                 {"86401", true}, {"2m", true},     {" 5", true},   {"99999999999999999999", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("'") + c.value + "'");
        TempDir root;
        MakeTree(root.Path(), {{"c:/CONFIG.SYS", kPlain}});
        RunResult r = RunSvcexit({{"OS2_DRIVES", root.Path()},
                                  {"MRVSYSLEVELS", "C:\\SYSLEVEL.OS2"},
                                  {"SVCEXIT_IMAGE_TIMEOUT", c.value}});
        EXPECT_EQ(r.status, 0);
        // Checked before the log, so the edit is still verified for a case that the continue below
        // cuts short.
        EXPECT_EQ(ReadFile(root / "c:/CONFIG.SYS"), kPlainSet);
        if (r.err.find("svcexit: ") == std::string::npos && c.fLogged)
            continue; // the log went to the system log, not to standard error
        ExpectOnlyLogLines(r);
        // Comparing the search result with fLogged tests both directions: the message must appear
        // for a bad value and must be missing for a good one.
        EXPECT_EQ(r.err.find("SVCEXIT_IMAGE_TIMEOUT is no number") != std::string::npos, c.fLogged)
            << r.err;
    }
}

// A symlinked CONFIG.SYS is edited at its target while the target lies
// beneath the drive, and the link stays; one that leads out of it is left
// alone, whatever the link's form.
TEST(Svcexit, KeepsModeAndSymlinkWithinTheDrive)
{
    TempDir root, elsewhere;
    MakeTree(root.Path(), {{"c:/OTHER", ""}, {"d:/BOOT/config.real", kPlain}});
    WriteFile(root / "c:/CONFIG.SYS", kPlain);
    // A mode narrower than the usual default, so that a file written anew without copying its mode
    // would show up in the check after the run.
    ASSERT_EQ(chmod((root / "c:/CONFIG.SYS").c_str(), 0600), 0);
    // The target is relative to d: and passes through "." and "..", yet still ends at
    // BOOT/config.real inside the drive, so this link must be followed.
    ASSERT_EQ(symlink("BOOT/./../BOOT/config.real", (root / "d:/CONFIG.SYS").c_str()), 0);
    const std::string outside = elsewhere / "config.real";
    WriteFile(outside, kPlain);
    // Surplus ".." steps stay at the file system's root, so the second target reaches the outside
    // file without knowing how deep the temporary directory lies. The third stays beneath the
    // drive tree but leaves g:, which shows that the limit is the single drive.
    const struct {
        char drive;
        std::string target;
    } escapes[] = {
        {'e', outside},                                         // absolute
        {'f', "../../../../../../../../../../../.." + outside}, // up and out
        {'g', "../h:/CONFIG.SYS"},                              // into another drive
    };
    for (const auto &e : escapes) {
        std::string dir = root / (std::string(1, e.drive) + ":");
        MakeDir(dir);
        ASSERT_EQ(symlink(e.target.c_str(), (dir + "/CONFIG.SYS").c_str()), 0);
    }
    // h: is not in the list below, so a change to its file could only have come through the link
    // in g:.
    MakeTree(root.Path(), {{"h:/CONFIG.SYS", kPlain}});

    RunResult r = RunSvcexit({{"OS2_DRIVES", root.Path()},
                              {"MRVSYSLEVELS", "C:\\SYSLEVEL.OS2,D:\\SYSLEVEL.OS2,E:\\SYSLEVEL.OS2,"
                                               "F:\\SYSLEVEL.OS2,G:\\SYSLEVEL.OS2"}});
    EXPECT_EQ(r.status, 0);
    ExpectOnlyLogLines(r);
    struct stat st;
    ASSERT_EQ(stat((root / "c:/CONFIG.SYS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(root / "c:/CONFIG.SYS"), kPlainSet);
    // lstat looks at the link itself; stat would follow it and could not tell whether the link had
    // been replaced by a regular file.
    ASSERT_EQ(lstat((root / "d:/CONFIG.SYS").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(root / "d:/BOOT/config.real"), kPlainSet);
    // The listings of the edited directories show that no additional file, such as a temporary
    // copy, is left beside the result.
    EXPECT_EQ(ListDir(root / "d:/BOOT"), std::vector<std::string>{"config.real"});
    EXPECT_EQ(ListDir(root / "c:"), (std::vector<std::string>{"CONFIG.SYS", "OTHER"}));
    // The links in e: and f: share this one target, so unchanged text here covers both escapes.
    EXPECT_EQ(ReadFile(outside), kPlain);
    EXPECT_EQ(ListDir(elsewhere.Path()), std::vector<std::string>{"config.real"});
    EXPECT_EQ(ReadFile(root / "h:/CONFIG.SYS"), kPlain);
}

} // namespace
