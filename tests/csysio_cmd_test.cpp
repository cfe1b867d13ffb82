// The real csys command among the programs around it: standard input in a
// pipeline, JSON that jq and Python parse, a diff that patch applies, -v,
// backups, a terminal, and messages that show every byte escaped.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csystest.h"

using namespace csystest;

namespace {

// Runs the csys program as a separate process and judges it from outside: exit status, both output
// streams and the bytes left in the files. The tests work in temporary directories and mostly
// start from the text below or a variation of it, five lines and then the 0x1a marker as its last
// byte, so cutting one byte off makes room for another tail. Many are tables whose rows are run by
// one loop, with SCOPED_TRACE naming the row that failed. Across the tests, status 0 means done, 1
// means --check would change something or get found nothing, and 2 means refused. Tests that need
// an outside tool or root are skipped where that is absent.
const std::string kSys = "REM boot\r\nSET PATH=C:\\OS2\r\nLIBPATH=.;C:\\OS2\\DLL;\r\n"
                         "BASEDEV=IBM1S506.ADD\r\nSET QORNLS=ENABLE\r\n\x1a";

// ---- Standard input ----

TEST(CsysStdio, AFilterInAPipeline)
{
    TempDir dir;
    const std::string in = dir / "in.sys", out = dir / "out.sys";
    // The length is given because the string holds a NUL, where a plain literal would end: marker,
    // NUL, four letters and a second marker make 7 bytes.
    const std::string tail = std::string("\x1a\0junk\x1a", 7);
    WriteFile(in, kSys.substr(0, kSys.size() - 1) + tail);
    const std::string edited = "REM boot\r\nSET PATH=C:\\OS2\r\nLIBPATH=.;C:\\OS2\\DLL;\r\n"
                               "BASEDEV=IBM1S506.ADD\r\nSET QORNLS=DISABLE\r\nSET A=1\r\n" +
                               tail;
    // Each script gets the input path as $1 and the result path as $2. The input must already be
    // written here, since the unchanged row reads it while the table is being built. Rows that
    // expect 2 with csys in the middle of a pipeline depend on the shell reporting a failed middle
    // stage, as the last cat succeeds. In the -v row stderr is sent to $2, so the message is
    // expected in out and err stays empty.
    const struct {
        const char *name;
        std::string script;
        int status;
        std::string out; // the file out afterwards
        std::string err;
    } cases[] = {
        {"an edit prints the new text, the bytes after the marker kept",
         "cat \"$1\" | \"$CSYS\" set - QORNLS=DISABLE A=1 | cat >\"$2\"", 0, edited, ""},
        {"unchanged, the text as it was", "\"$CSYS\" set - QORNLS=ENABLE <\"$1\" >\"$2\"", 0,
         ReadFile(in), ""},
        {"a refused edit prints nothing and fails the pipeline",
         "cat \"$1\" | \"$CSYS\" set - QORNLS=DISABLE BASEDEV=X.ADD | cat >\"$2\"", 2, "",
         "csys: -: \"BASEDEV\": the keyword is one of many lines, not of one value: add it with "
         "line-add\n"},
        {"refused after the read: nothing printed",
         "cat \"$1\" | \"$CSYS\" set --at line:99 - A=1 | cat >\"$2\"", 2, "",
         "csys: -: --at line:99: the text has 5 lines\n"},
        {"get reads it", "\"$CSYS\" get - PATH <\"$1\" >\"$2\"", 0, "C:\\OS2\n", ""},
        {"list reads it", "cat \"$1\" | \"$CSYS\" list - >\"$2\"", 0,
         "PATH=C:\\OS2\nQORNLS=ENABLE\n", ""},
        {"--check prints nothing", "\"$CSYS\" set --check - A=1 <\"$1\" >\"$2\"", 1, "", ""},
        {"--dry-run --diff prints the diff only",
         "\"$CSYS\" set --dry-run --diff - A=1 <\"$1\" | head -2 >\"$2\"", 0, "--- -\n+++ -\n", ""},
        {"-v on stderr", "\"$CSYS\" set -v - A=1 <\"$1\" 2>\"$2\" >/dev/null", 0, "-: changed\n",
         ""},
        {"a NUL before the marker is refused",
         "printf 'A=1\\0\\r\\n' | \"$CSYS\" set - A=1 >\"$2\"", 2, "",
         "csys: -: holds a NUL byte: its text would end there\n"},
        {"4 MiB are read whole",
         "head -c 4194304 /dev/zero | tr '\\0' x | \"$CSYS\" list - >\"$2\"", 0, "", ""},
        {"a byte more is refused",
         "head -c 4194305 /dev/zero | tr '\\0' x | \"$CSYS\" list - >\"$2\"", 2, "",
         "csys: -: larger than 4 MiB: no CONFIG.SYS is that large\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous row's result, so that a script that fails before it opens $2 can't
        // pass on old output.
        unlink(out.c_str());
        RunResult r = Shell(c.script, {in, out});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(Show(ReadFile(out)), Show(c.out));
        EXPECT_EQ(r.err, c.err);
    }
}

// Bytes after the marker, NUL and all, stay as they are through every edit of a file.
TEST(CsysTail, BytesAfterTheMarkerKept)
{
    // The tail carries a whole SET A=old line, so an edit or a lookup that read past the marker
    // would find an A that must not count.
    const std::string tail = std::string("\x1a\0\0SET A=old\r\n\x1a\xff", 17);
    // One edit for each of five subcommands, all of which really change the text: PATH and LIBPATH
    // exist in it, A and the X.ADD line do not.
    const std::vector<std::vector<std::string>> edits = {
        {"set", kFile, "A=1"},
        {"unset", kFile, "PATH"},
        {"path-add", kFile, "PATH", "D:"},
        {"line-add", kFile, "BASEDEV=X.ADD"},
        {"rem", kFile, "LIBPATH"},
    };
    for (const auto &edit : edits) {
        SCOPED_TRACE(edit[0]);
        TempDir dir;
        const std::string file = dir / "CONFIG.SYS";
        WriteFile(file, kSys.substr(0, kSys.size() - 1) + tail);
        RunResult r = Csys(With(edit, file));
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string now = ReadFile(file);
        // Has to stop the test here: with a file shorter than the tail the unsigned subtraction
        // below would wrap and substr would throw.
        ASSERT_GE(now.size(), tail.size());
        EXPECT_EQ(Show(now.substr(now.size() - tail.size())), Show(tail));
        // Without a real change the check of the tail would prove nothing, as an untouched file
        // keeps it too.
        EXPECT_NE(now, kSys.substr(0, kSys.size() - 1) + tail);
        // Only the set edit puts an A before the marker, so get prints 1 there. After the others
        // it must print nothing, which shows that the A=old behind the marker is not read.
        EXPECT_EQ(Csys(With({"get", kFile, "A"}, file)).out, edit[0] == "set" ? "1\n" : "");
    }
}

// ---- JSON ----

// Bytes as the code points U+0000 to U+00FF of the same values, in UTF-8: what jq -j prints.
std::string Latin1ToUtf8(const std::string &bytes)
{
    std::string s;
    for (unsigned char ch : bytes)
        if (ch < 0x80) {
            s += (char)ch;
        } else {
            // Values from 0x80 up take two bytes, the top two bits in the first and the low six in
            // the second: 0xe4 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x24 = 0xa4.
            s += (char)(0xc0 | ch >> 6);
            s += (char)(0x80 | (ch & 0x3f));
        }
    return s;
}

TEST(CsysJson, ParsesForEveryFile)
{
    if (!Exists("/usr/bin/jq"))
        CSYS_SKIP_NEEDS("no /usr/bin/jq (apt-get install jq)");
    // That leaves out NUL, which csys refuses before the marker, CR and LF, which end a line, and
    // 0x1a, the marker: 252 bytes remain, control characters, quote and backslash among them.
    std::string odd; // every byte a value can hold
    for (int ch = 1; ch < 256; ch++)
        if (ch != '\r' && ch != '\n' && ch != 0x1a)
            odd += (char)ch;
    const struct {
        const char *name;
        std::string text;
        std::vector<std::string> args;
        std::string values; // jq -j of every value, each followed by "|"
        std::string lines;  // jq -j of every line number, each followed by " "
    } cases[] = {
        {"odd bytes",
         "SET A=" + odd + "\r\n\x1a",
         {"list", "--json", kFile},
         Latin1ToUtf8(odd) + "|",
         "1 "},
        {"odd bytes through get",
         "X\r\nSET A=" + odd + "\r\n\x1a",
         {"get", "--json", kFile, "A"},
         Latin1ToUtf8(odd) + "|",
         "2 "},
        {"a name with an escape",
         "SET \x1b]0;T\x07=\"\\\r\n\x1a",
         {"list", "--json", kFile},
         "\"\\|",
         "1 "},
        {"empty", "", {"list", "--all", "--json", kFile}, "", ""},
        {"none found", "X=1\r\n", {"get", "--json", kFile, "A"}, "", ""},
        {"no marker, no line end",
         "SET A=1\nLIBPATH=x",
         {"list", "--all", "--json", kFile},
         "1|x|",
         "1 2 "},
        {"bytes after the marker",
         std::string("SET A=1\r\n\x1a") + std::string(1, '\0') + "SET B=\xff\r\n",
         {"list", "--json", kFile},
         "1|",
         "1 "},
        {"every kind",
         kSys + "",
         {"list", "--all", "--json", kFile},
         "C:\\OS2|.;C:\\OS2\\DLL;|IBM1S506.ADD|ENABLE|",
         "2 3 4 5 "},
        {"lines split after CR LF, CR alone and LF alone",
         "A\rSET A=1\r\n\nSET B=2\n",
         {"list", "--json", kFile},
         "1|2|",
         "2 4 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "CONFIG.SYS", json = dir / "out.json";
        WriteFile(file, c.text);
        RunResult r = Csys(With(c.args, file));
        // A get that finds nothing exits with 1 but still has to print valid JSON. A list with
        // nothing to show exits with 0.
        EXPECT_EQ(r.status, c.values.empty() && c.args[0] == "get" ? 1 : 0) << r.err;
        // The loop variable is unsigned so that a byte from 0x80 up fails the range test as itself
        // and not as a negative char.
        for (unsigned char ch : r.out) // ASCII only, whatever the file holds
            ASSERT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << r.out;
        WriteFile(json, r.out);
        // Python's parser too, where there is one.
        RunResult jq = Shell("jq -e . <\"$1\" >/dev/null && { ! command -v python3 >/dev/null || "
                             "python3 -m json.tool <\"$1\" >/dev/null; } && "
                             "jq -j '.statements[] | .value, \"|\"' <\"$1\"",
                             {json});
        EXPECT_EQ(jq.status, 0) << jq.err << r.out;
        EXPECT_EQ(Show(jq.out), Show(c.values));
        // The file name comes first in the output, so this also checks that the path is reported
        // as given. With no statements only the path and one blank remain.
        jq = Shell("jq -j '.file, \" \", (.statements[] | .line, \" \")' <\"$1\"", {json});
        EXPECT_EQ(jq.out, file + " " + c.lines);
    }
}

TEST(CsysJson, SaysKindNameAndKey)
{
    if (!Exists("/usr/bin/jq"))
        CSYS_SKIP_NEEDS("no /usr/bin/jq (apt-get install jq)");
    TempDir dir;
    const std::string file = dir / "CONFIG.SYS";
    WriteFile(file, kSys + "");
    // The // operator of jq puts "-" where a statement has no key. Only the load line has one
    // here, the file name it loads.
    RunResult r = Shell("\"$CSYS\" list --all --json \"$1\" | jq -j '.statements[] | .kind, \" \", "
                        ".name, \" \", (.key // \"-\"), \";\"'",
                        {file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "set PATH -;one LIBPATH -;load BASEDEV IBM1S506.ADD;set QORNLS -;");
}

// ---- The diff and patch ----

// An edit of the real process on random texts: patch --binary applied to the old file gives
// the new one, whatever the edit and the bytes.
TEST(CsysPatch, TheDiffOfEveryEditApplies)
{
    if (!Exists("/usr/bin/patch"))
        CSYS_SKIP_NEEDS("no /usr/bin/patch");
    // Some pieces have no line end on purpose, so neighbours run together: "DEVICE=C:\\Y.SYS"
    // before "SET A=1\r\n" makes a single line, and the piece that ends in CR before "\n" makes
    // one CR LF.
    const char *const pieces[] = {"SET A=1\r\n",
                                  "set path = C:\\;D:\\X\r\n",
                                  "LIBPATH=.;C:\\\n",
                                  "BASEDEV=X.ADD /V\r\n",
                                  "REM DEVICE=Y.SYS\r\n",
                                  "\r\n",
                                  "DEVICE=C:\\Y.SYS",
                                  "\xe4\t\\\r",
                                  "\n"};
    // The "@" marks where With puts the file's path, so one table serves both the dry run and the
    // real edit.
    const std::vector<std::vector<std::string>> edits = {
        {"set", "@", "A=2", "NEW=\xff"},
        {"set", "--at", "start", "@", "LIBPATH=D:\\", "B=1"},
        {"unset", "@", "A", "PATH"},
        {"path-add", "--at", "after:c:\\", "@", "PATH", "E:\\"},
        {"path-remove", "@", "LIBPATH", "."},
        {"help-add", "@", "C:\\OS2\\HELP"},
        {"line-add", "@", "BASEDEV=X.ADD", "DEVICE=D:\\Z.SYS"},
        {"line-remove", "@", "DEVICE=Y.SYS"},
        {"rem", "@", "BASEDEV", "A"},
        {"unrem", "@", "DEVICE"},
    };
    // A fixed seed makes every run draw the same texts and edits, so a failure can be repeated.
    std::mt19937 rng(99);
    TempDir dir;
    const std::string file = dir / "CONFIG.SYS", old = dir / "OLD.SYS", diff = dir / "d";
    int cApplied = 0;
    for (int round = 0; round < 120; round++) {
        std::string text;
        // The count is drawn once, in the loop's head, and is 0 to 8; with 0 the text can be
        // empty.
        for (size_t i = 0, n = rng() % 9; i < n; i++)
            text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        // About two texts in three get a marker, and half of those also get bytes after it, a NUL
        // among them. The rest end wherever the last piece does, maybe without a line end.
        if (rng() % 3 != 0)
            text += rng() % 2 ? std::string("\x1a") : std::string("\x1a\0\r\nX", 5);
        const std::vector<std::string> &edit = edits[rng() % edits.size()];
        SCOPED_TRACE(Show(text) + " " + edit[0]);
        WriteFile(file, text);
        // A second copy of the same text: csys edits the first one, patch edits this one, and the
        // two must end up equal.
        WriteFile(old, text);
        std::vector<std::string> dry = With(edit, file);
        // The options go in right after the subcommand, at index 1, ahead of any options the edit
        // already has. The dry run must also come before the real edit, since afterwards the file
        // would hold the new text and the diff would no longer lead from the old one.
        dry.insert(dry.begin() + 1, {"--dry-run", "--diff"});
        RunResult shown = Csys(dry);
        RunResult done = Csys(With(edit, file));
        // The dry run must succeed or be refused just as the real edit is. Edits that don't fit
        // the random text are refused by both, and such a round ends here.
        ASSERT_EQ(shown.status, done.status) << shown.err << done.err;
        if (done.status != 0)
            continue;
        WriteFile(diff, shown.out);
        // The file to patch is named outright, so the names in the diff's header don't choose it,
        // and -r - keeps patch from leaving a reject file. An edit that changed nothing gives an
        // empty diff, which goes through patch too and must leave the copy as it was.
        RunResult p = Shell("patch --binary --quiet -r - -i \"$1\" \"$2\"", {diff, old});
        ASSERT_EQ(p.status, 0) << p.out << p.err << Show(shown.out);
        ASSERT_EQ(Show(ReadFile(old)), Show(ReadFile(file))) << Show(shown.out);
        cApplied += !shown.out.empty();
    }
    // Guards against a run in which nearly every edit was refused or changed nothing, which would
    // pass without testing patch: more than 30 of the 120 rounds must give a diff.
    EXPECT_GT(cApplied, 30); // the edits did change most texts
}

// ---- -v, --verbose ----

TEST(CsysVerbose, SaysChangedOrUnchanged)
{
    TempDir dir;
    const std::string file = dir / "CONFIG.SYS";
    WriteFile(file, kSys);
    // The steps share one file and their order matters. The first adds A=1, so the second finds
    // nothing to do. --check and --dry-run both leave A in place, which is why the second unset
    // can still say "would change"; they differ in status, 1 against 0. The last step does change
    // the file but has no -v, so it must stay silent.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } steps[] = {
        {{"set", "-v", kFile, "A=1"}, 0, file + ": changed\n"},
        {{"set", kFile, "--verbose", "A=1"}, 0, file + ": unchanged\n"},
        {{"unset", "--check", "-v", kFile, "A"}, 1, file + ": would change\n"},
        {{"unset", "--dry-run", "-v", kFile, "A"}, 0, file + ": would change\n"},
        {{"rem", "-v", "--dry-run", kFile, "IFS"},
         0,
         "csys: " + file + ": no IFS line\n" + file + ": unchanged\n"},
        {{"set", kFile, "B=1"}, 0, ""},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.args[0] + " " + s.args[1]);
        RunResult r = Csys(With(s.args, file));
        EXPECT_EQ(r.status, s.status);
        EXPECT_EQ(r.err, s.err);
        EXPECT_EQ(r.out, "");
    }
}

// ---- --backup ----

struct stat StatOf(const std::string &path)
{
    struct stat st;
    // Uses lstat, not stat, so a link is described itself and not its target; the test that looks
    // for a planted link afterwards relies on this.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(CsysBackup, KeepsTheOldFileWithItsMetadata)
{
    TempDir dir;
    const std::string file = dir / "CONFIG.SYS";
    WriteFile(file, kSys);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    if (geteuid() == 0) { // an owner other than the one running
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    // Taken after chmod and chown but before the edit, as the values that the backup must carry
    // over.
    const struct stat before = StatOf(file);

    RunResult r = Csys({"set", "--backup", file, "QORNLS=DISABLE"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The exact listing also shows that the edit left no temporary file behind.
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"CONFIG.SYS", "CONFIG.SYS.bak"}));
    EXPECT_EQ(ReadFile(file + ".bak"), kSys);
    EXPECT_NE(ReadFile(file), kSys);
    const struct stat bak = StatOf(file + ".bak"), now = StatOf(file);
    EXPECT_TRUE(S_ISREG(bak.st_mode));
    EXPECT_EQ(bak.st_mode, before.st_mode);
    EXPECT_EQ(bak.st_uid, before.st_uid);
    EXPECT_EQ(bak.st_gid, before.st_gid);
    EXPECT_EQ(bak.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(bak.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // One link means that the backup is a file of its own and doesn't share its data with the
    // edited file under a second name.
    EXPECT_EQ(bak.st_nlink, 1u);
    EXPECT_EQ(now.st_mode, before.st_mode);
    EXPECT_EQ(now.st_uid, before.st_uid);

    // Nothing to change: no backup made, the earlier one left alone.
    const std::string edited = ReadFile(file);
    // A text csys would never write, so a backup made by the next command would show. QORNLS is
    // already DISABLE by then, which makes that command a no-op.
    WriteFile(file + ".bak", "earlier");
    r = Csys({"set", "--backup", file, "QORNLS=DISABLE"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(file + ".bak"), "earlier");

    // Another suffix; an earlier backup that is a regular file is replaced, and that is said.
    r = Csys({"set", "--backup=~", file, "A=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(file + "~"), edited);
    r = Csys({"set", "--backup", file, "A=2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("backup"), std::string::npos) << r.err;
    EXPECT_NE(ReadFile(file + ".bak"), "earlier");
}

// Where the backup's name is taken by what the edit did not make, nothing is written:
// a directory, or a link that the owner of the directory (nobody) planted to a root-only file.
TEST(CsysBackup, NeverFollowsOrReplacesWhatItDidNotMake)
{
    if (geteuid() != 0)
        CSYS_SKIP_NEEDS("needs root: the csys of root against a tree that nobody owns");
    TempDir dir, elsewhere;
    const std::string drive = dir / "c", file = drive + "/CONFIG.SYS";
    MakeDir(drive);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0); // nobody may reach its own directory
    // Making a link takes write permission in the directory and none on the target, so owning this
    // directory is enough for nobody to link to a file it can't read.
    ASSERT_EQ(chown(drive.c_str(), 65534, 65534), 0);
    WriteFile(file, kSys);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    const std::string victim = elsewhere / "shadow";
    WriteFile(victim, "root only\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);

    RunOptions asNobody;
    asNobody.uid = 65534, asNobody.gid = 65534;
    // The link is made in a child running as nobody, so that it belongs to that user and not to
    // root. Reap waits for the child, so the link is in place before csys starts.
    Child plant(asNobody,
                [&] { return symlink(victim.c_str(), (file + ".bak").c_str()) == 0 ? 0 : 1; });
    ASSERT_EQ(plant.Reap(), 0);
    RunResult r = Csys({"set", "--backup", file, "QORNLS=DISABLE"});
    // The edit has to be refused as a whole: going on without a backup would change the file, and
    // writing through the link would overwrite the root-only file. The checks below rule out both,
    // and the last one shows that the link was not replaced either.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(file), kSys);
    EXPECT_EQ(ReadFile(victim), "root only\n");
    EXPECT_TRUE(S_ISLNK(StatOf(file + ".bak").st_mode));

    ASSERT_EQ(unlink((file + ".bak").c_str()), 0);
    MakeDir(file + ".bak");
    r = Csys({"set", "--backup", file, "QORNLS=DISABLE"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ReadFile(file), kSys);
    // An empty directory shows that the backup was not put inside it instead.
    EXPECT_EQ(ListDir(file + ".bak"), std::vector<std::string>{});
}

// ---- --follow-symlinks ----

// A host path's file is walked beneath its directory: a link its owner (nobody) made to a
// root-only file elsewhere is refused for reading and writing, unless --follow-symlinks.
TEST(CsysFollowSymlinks, OnlyWhenAsked)
{
    if (geteuid() != 0)
        CSYS_SKIP_NEEDS("needs root: the csys of root against a tree that nobody owns");
    TempDir dir, elsewhere;
    const std::string drive = dir / "c", file = drive + "/CONFIG.SYS", victim = elsewhere / "x";
    MakeDir(drive);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chown(drive.c_str(), 65534, 65534), 0);
    WriteFile(victim, kSys);
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    WriteFile(drive + "/REAL.SYS", "SET A=in\r\n\x1a");
    ASSERT_EQ(chown((drive + "/REAL.SYS").c_str(), 65534, 65534), 0); // the drive owner's file
    RunOptions asNobody;
    asNobody.uid = 65534, asNobody.gid = 65534;
    // Plants two links: CONFIG.SYS leads out of the directory to the root-only file, while IN.SYS
    // is relative and stays beside its target. The first must be refused and the second followed,
    // so the rule depends on where a link leads and not on its being one.
    Child plant(asNobody, [&] {
        return symlink(victim.c_str(), file.c_str()) == 0 &&
                       symlink("REAL.SYS", (drive + "/IN.SYS").c_str()) == 0
                   ? 0
                   : 1;
    });
    ASSERT_EQ(plant.Reap(), 0);

    for (const auto &args :
         std::vector<std::vector<std::string>>{{"get", file, "PATH"},
                                               {"list", file},
                                               {"set", file, "A=1"},
                                               {"set", "--dry-run", "--diff", file, "A=1"}}) {
        SCOPED_TRACE(args[0]);
        RunResult r = Csys(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The 8 is the length of "csys: " and ": " around the path. Only this prefix is compared,
        // leaving the wording of the reason free.
        EXPECT_EQ(r.err.compare(0, 8 + file.size(), "csys: " + file + ": "), 0) << r.err;
    }
    EXPECT_EQ(ReadFile(victim), kSys);
    RunResult r = Csys({"get", drive + "/IN.SYS", "A"}); // a link that stays in the directory
    EXPECT_EQ(r.out, "in\n") << r.err;

    r = Csys({"get", "--follow-symlinks", file, "PATH"});
    EXPECT_EQ(r.out, "C:\\OS2\n") << r.err;
    r = Csys({"set", file, "--follow-symlinks", "A=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The new line is in the link's target, so with the option the edit goes through the link and
    // reaches the file behind it.
    EXPECT_NE(ReadFile(victim).find("SET A=1"), std::string::npos);
}

// ---- A terminal, and messages ----

// On a terminal, values and the diff are shown escaped; into a pipe they are bytes.
TEST(CsysTerminal, ValuesAreEscapedOnATerminalOnly)
{
    if (!Exists("/usr/bin/script"))
        CSYS_SKIP_NEEDS("no /usr/bin/script");
    TempDir dir;
    const std::string file = dir / "CONFIG.SYS";
    WriteFile(file, "SET A=\x1b]0;owned\x07\xe4\r\n\x1a");
    // script runs the command on a pseudo-terminal; -e passes on its exit status and /dev/null
    // takes the log. The outer shell expands $CSYS and $1, and the escaped quotes remain for the
    // inner shell, so a path with blanks stays one argument.
    RunResult r = Shell("script -qec \"$CSYS get \\\"$1\\\" A\" /dev/null", {file});
    EXPECT_EQ(r.status, 0) << r.err;
    // The doubled backslashes stand for visible text, a backslash and x1b, and not for the byte.
    // The CR before the LF comes from the terminal, which turns each LF written to it into CR LF.
    EXPECT_EQ(Show(r.out), Show("\\x1b]0;owned\\x07\\xe4\r\n"));
    r = Shell("script -qec \"$CSYS list \\\"$1\\\"\" /dev/null", {file});
    EXPECT_EQ(Show(r.out), Show("A=\\x1b]0;owned\\x07\\xe4\r\n"));
    r = Shell("script -qec \"$CSYS set --dry-run --diff \\\"$1\\\" A=1\" /dev/null", {file});
    EXPECT_NE(r.out.find("-SET A=\\x1b]0;owned\\x07\\xe4\\r\\n"), std::string::npos) << Show(r.out);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

    r = Shell("script -qec \"$CSYS set - B=1 <\\\"$1\\\"\" /dev/null", {file});
    // Standard input is a file here and only the output is a terminal. In a whole text the CR is
    // shown as \\r while the LF still breaks the line; the diff above shows both as text.
    EXPECT_EQ(Show(r.out), Show("SET A=\\x1b]0;owned\\x07\\xe4\\r\r\nSET B=1\\r\r\n\\x1a"));

    r = Csys({"get", file, "A"});
    EXPECT_EQ(r.out, "\x1b]0;owned\x07\xe4\n");
}

TEST(CsysMessages, ShowEveryByteEscaped)
{
    TempDir dir;
    // The name holds a line feed followed by what looks like a statement. Printed raw, it would
    // split the message and start a line of its own.
    const std::string odd = dir / "c\x1b]0;t\x07\nSET X=1\xff";
    RunResult r = Csys({"get", odd, "A"});
    EXPECT_EQ(r.status, 2);
    const std::string shown = "csys: '" + dir.Path() + "/c\\x1b]0;t\\x07\\nSET X=1\\xff': ";
    EXPECT_EQ(r.err.substr(0, shown.size()), shown) << Show(r.err);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    // The first line feed must be the last byte, so the whole message is a single line whatever
    // the name holds.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << Show(r.err);

    r = Csys({"set", dir / "F", "A\x1b[2J=1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << Show(r.err);
    r = Csys({"frob\x1b[2J"});
    // Only the first line is compared, so whatever is printed after it is left open.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "csys: no such subcommand: frob\\x1b[2J");
}

// A file anyone may write in a directory the user may not: the directory is what is blamed.
TEST(CsysMessages, BlameWhatFails)
{
    if (geteuid() != 0)
        CSYS_SKIP_NEEDS("needs root: the csys of root against a tree that nobody owns");
    TempDir dir;
    const std::string sub = dir / "d", file = sub + "/CONFIG.SYS";
    MakeDir(sub);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    WriteFile(file, kSys);
    // Anyone may write the file itself, but the directory belongs to root, so for nobody the edit
    // can only fail on the directory. The message must still start with the file asked for and
    // then name that directory.
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    RunOptions asNobody;
    asNobody.uid = 65534, asNobody.gid = 65534;
    asNobody.args = {"set", file, "A=1"};
    RunResult r = fixture::Run(kCsys, {}, asNobody);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.compare(0, 8 + file.size(), "csys: " + file + ": "), 0) << r.err;
    EXPECT_NE(r.err.find("directory " + sub), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(file), kSys);
}

} // namespace
