// The real csys command as a user meets it: where options may stand, what
// an edit may not do to the file, and the messages that say what to do.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csystest.h"

using namespace csystest;

namespace {

// Runs the real csys command in child processes and compares its exit status, output and the bytes
// left in the file with what a user should get. The tables hold one command line per case, and the
// loops give each run a new temporary CONFIG.SYS, so no case sees another's edits. kFile stands in
// the arguments for a path not known until the directory exists, and With puts the real path in
// its place. kSys is the usual starting text: three statements ended by CR LF, then the 0x1a
// marker that new statements must stay in front of.
const std::string kSys = "SET PATH=C:\\OS2\r\nLIBPATH=.\r\nDEVICE=C:\\A.SYS\r\n\x1a";

// ---- Standard output that fails ----

// An edit that wrote the file says so in its status (3) when its output is lost; one that
// wrote nothing is trouble (2) as ever.
TEST(CsysOutput, FailingAfterTheWriteSaysTheFileWasWritten)
{
    // kSys with the value of PATH replaced. The assignment finds the SET PATH statement already
    // there, so no line is added and the other bytes stay.
    const std::string changed = "SET PATH=C:\\X\r\nLIBPATH=.\r\nDEVICE=C:\\A.SYS\r\n\x1a";
    const struct {
        const char *name;
        std::string script; // $1: the file
        // 3 where the file was written before the output failed, 2 where it was not. A dry run and
        // an edit of standard input ("-") leave the file alone, so both give 2 and their expected
        // text is kSys.
        int status;
        std::string err, after;
    } cases[] = {
        {"a diff after the write", "\"$CSYS\" set --diff \"$1\" 'PATH=C:\\X' >/dev/full", 3,
         "csys: FILE: written; standard output: write error\n", changed},
        {"-v's file written, the diff lost",
         "\"$CSYS\" set -v --diff=plain \"$1\" 'PATH=C:\\X' >/dev/full", 3,
         "FILE: changed\ncsys: FILE: written; standard output: write error\n", changed},
        {"a dry run writes nothing",
         "\"$CSYS\" set --dry-run --diff \"$1\" 'PATH=C:\\X' >/dev/full", 2,
         "csys: standard output: write error\n", kSys},
        {"standard input's new text lost", "\"$CSYS\" set - 'PATH=C:\\X' <\"$1\" >/dev/full", 2,
         "csys: standard output: write error\n", kSys},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "CONFIG.SYS";
        WriteFile(file, kSys);
        // The scripts send standard output to /dev/full, a Linux device on which a write fails as
        // if the disk were full. Standard error stays separate, so the messages can still be
        // compared.
        RunResult r = Shell(c.script, {file});
        std::string err = c.err;
        // The messages are written with FILE for the path, which is known only now. The -v case
        // holds it twice, hence the loop. The search starts from the front each time, so the path
        // put in must not hold FILE itself.
        for (size_t i; (i = err.find("FILE")) != std::string::npos;)
            err.replace(i, 4, file);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(Show(ReadFile(file)), Show(c.after));
    }
}

// ---- Options among the operands ----

TEST(CsysOptions, AnywhereWhateverPosixlyCorrectSays)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
        // The last case takes the marker off kSys with substr, adds SET --AT=start and puts the
        // marker back, since a new statement goes before it. The name is upper-cased and the value
        // is left as typed.
        std::string after;
    } cases[] = {
        {"--at=start after FILE and the assignment",
         {"set", kFile, "A=2", "--at=start"},
         "SET A=2\r\n" + kSys},
        {"--at start after them", {"set", kFile, "A=2", "--at", "start"}, "SET A=2\r\n" + kSys},
        {"path-add --at start last",
         {"path-add", kFile, "PATH", "C:\\B", "--at", "start"},
         "SET PATH=C:\\B;C:\\OS2\r\nLIBPATH=.\r\nDEVICE=C:\\A.SYS\r\n\x1a"},
        {"-v between the names",
         {"unset", kFile, "PATH", "-v", "LIBPATH"},
         "DEVICE=C:\\A.SYS\r\n\x1a"},
        {"after --, a word that looks like an option is an operand",
         {"set", kFile, "--", "--at=start"},
         kSys.substr(0, kSys.size() - 1) + "SET --AT=start\r\n\x1a"},
    };
    // GNU getopt stops at the first operand when POSIXLY_CORRECT is in the environment, which
    // would turn a later --at or -v into an operand. Both passes must therefore give the same
    // files.
    for (const char *posix : {"", "1"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (posix[0] != '\0' ? ", POSIXLY_CORRECT" : ""));
            TempDir dir;
            const std::string file = dir / "CONFIG.SYS";
            WriteFile(file, kSys);
            Env env;
            // The first pass leaves the variable out instead of passing it empty, because getopt
            // looks at whether it is set and not at its value.
            if (posix[0] != '\0')
                env["POSIXLY_CORRECT"] = posix;
            RunResult r = Csys(With(c.args, file), env);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Show(ReadFile(file)), Show(c.after));
        }
    }
}

// Usage errors of the options: one line, then where help is; the file untouched.
TEST(CsysOptions, UsageErrorsSayWhatIsWrong)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
        // The middle of the message; the loop adds "csys: " in front and the line about --help
        // behind. An abbreviation counts as an option too: --dr can only be --dry-run, so --at
        // refuses it as a value, while --d fits two options and is ambiguous with or without "=x".
        std::string err;
    } cases[] = {
        {"an option is no value of --at",
         {"set", "--at", "--diff", kFile, "A=1"},
         "--at needs a value, not the option --diff"},
        {"a prefix of an option neither",
         {"path-add", kFile, "PATH", "X", "--at", "--dr"},
         "--at needs a value, not the option --dr"},
        {"nor the end of the options",
         {"set", "--at", "--", kFile, "A=1"},
         "--at needs a value, not the option --"},
        {"an ambiguous prefix",
         {"set", "--d", kFile, "A=1"},
         "ambiguous option: --d (--diff, --dry-run)"},
        {"ambiguous with a value",
         {"set", "--d=x", kFile, "A=1"},
         "ambiguous option: --d (--diff, --dry-run)"},
        {"a suffix for --backup after a blank",
         {"set", "--backup", ".sav", kFile, "A=1"},
         "--backup takes its suffix after '=': --backup=.sav"},
        {"the same after FILE",
         {"unset", kFile, "--backup", ".sav", "A"},
         "--backup takes its suffix after '=': --backup=.sav"},
        {"--strict creates no line",
         {"line-add", "--strict", kFile, "RUN=X"},
         "no such option here: --strict"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file;
        // These errors concern the command line and name no file, so the path handed back through
        // file is not used in the comparison.
        RunResult r = RunRefused(c.args, kSys, &file);
        EXPECT_EQ(r.err, "csys: " + c.err + "\nTry 'csys --help' for more information.\n");
    }
}

// The last --at is the placement, whole: nothing of an earlier one stays.
TEST(CsysOptions, TheLastAtWins)
{
    // The fields are the name, the text before, the arguments, the status, the standard output and
    // the text after. The earlier --at values would fail or misplace the edit if anything of them
    // survived: PATH has no element " x", and kSys has far fewer than 99 lines. In the second case
    // X lands after B, not before A.
    const Case cases[] = {
        {"an anchor, then the end",
         kSys,
         {"path-add", "--at=before: x", "--at=end", kFile, "PATH", "C:\\B"},
         0,
         "",
         "SET PATH=C:\\OS2;C:\\B\r\nLIBPATH=.\r\nDEVICE=C:\\A.SYS\r\n\x1a"},
        {"an anchor, then another",
         "SET P=A;B;C\r\n\x1a",
         {"path-add", "--at=before:A", "--at=after:B", kFile, "P", "X"},
         0,
         "",
         "SET P=A;B;X;C\r\n\x1a"},
        {"a line beyond the text, then the start",
         kSys,
         {"set", "--at=line:99", "--at=start", kFile, "A=1"},
         0,
         "",
         "SET A=1\r\n" + kSys},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

// --version is answered before the operands are judged: set has none here, and F need not exist
// for get. --vers shows that an unambiguous abbreviation will do.
TEST(CsysOptions, VersionAndHelpAfterASubcommand)
{
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"set", "--version"}, {"get", "F", "A", "--version"}, {"list", "--vers"}}) {
        SCOPED_TRACE(args[0]);
        RunResult r = Csys(args);
        EXPECT_EQ(r.status, 0);
        // The version is joined to its neighbours as adjacent string literals, so CSYSCMD_VERSION
        // must stay a string literal itself.
        EXPECT_EQ(r.out, "csys " CSYSCMD_VERSION "\n");
        EXPECT_EQ(r.err, "");
    }
}

// ---- The size limit ----

// An edit whose result the reader would refuse is refused before anything is written.
TEST(CsysLimit, AnEditPastTheLimitIsRefused)
{
    TempDir dir;
    const std::string file = dir / "CONFIG.SYS";
    // The first line takes 9 bytes and the closing CR LF and marker 3, which are the 12 taken off,
    // so the text is exactly 4194000 bytes. That leaves 304 bytes up to 4 MiB (4194304).
    const std::string big = "SET A=1\r\n" + std::string(4194000 - 12, 'x') + "\r\n\x1a";
    ASSERT_EQ(big.size(), 4194000u);
    WriteFile(file, big);
    const FileState before = StateOf(file);
    // Far more than the 304 bytes left, yet below the 128 KiB that Linux allows for a single
    // argument, so the command can still be started with it.
    const std::string value(120000, 'v');
    const std::string reason = "the edit would make it larger than 4 MiB, which no CONFIG.SYS is";

    RunResult r = Csys({"set", file, "B=" + value});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "csys: " + file + ": " + reason + "\n");
    ExpectNotRewritten(before, file);
    // Besides the file being left as it was, the refused edit may leave no temporary file or
    // backup beside it.
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"CONFIG.SYS"});

    // The same refusal where the text comes from standard input: the message calls the file "-",
    // and standard output must be empty, not a part of the new text.
    r = Shell("\"$CSYS\" set - \"$2\" <\"$1\"", {file, "A=" + value});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "csys: -: " + reason + "\n");

    // Up to the limit it is written, and read again.
    const size_t room = 4 * 1024 * 1024 - big.size();
    // A is already there with the value 1, so adding 304 bytes to that value grows the file by
    // exactly 304, up to the limit itself. One byte more would be past it.
    r = Csys({"set", file, "A=1" + std::string(room, 'w')});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(file).size(), 4u * 1024 * 1024);
    // The file now has the largest size allowed, so this run shows that the reader takes what the
    // writer produced at the limit.
    r = Csys({"unset", file, "A"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---- get ----

TEST(CsysGet, ASelectorTheEngineRefusesIsTrouble)
{
    // The three statuses of get: 2 for a selector that cannot be used, 1 for one that finds
    // nothing, 0 for a match. The key a.sys finds C:\A.SYS by its file name in any case. "=" as
    // the text after means that the file stays as it was.
    const Case cases[] = {
        {"a key that names no file", kSys, {"get", kFile, "DEVICE=C:\\"}, 2, "", "="},
        {"a key of a file not there", kSys, {"get", kFile, "DEVICE=C:\\B.SYS"}, 1, "", "="},
        {"a key found", kSys, {"get", kFile, "DEVICE=a.sys"}, 0, "C:\\A.SYS\n", "="},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
    TempDir dir;
    WriteFile(dir / "C.SYS", kSys);
    RunResult r = Csys({"get", dir / "C.SYS", "DEVICE=C:\\"});
    EXPECT_EQ(r.err, "csys: " + dir / "C.SYS" + ": \"DEVICE=C:\\\": the key is empty\n");
}

// ---- Keyword typos and --strict ----

TEST(CsysSet, AKeywordTypoIsNoNewSetVariable)
{
    const std::string typo =
        "did you mean PROTSHELL? (write SET PROTSHEL=... to make a SET variable)";
    // The cases mark where a typo ends and a new variable begins. RUNS, one edit from RUN, is
    // refused, but the three bytes of IFX are not. LOCPATH differs from LIBPATH in two letters and
    // becomes a variable, while LIBAPTH, with two neighbours swapped, is refused. Writing SET in
    // front, or having the SET statement already, settles the matter for the user.
    const struct {
        const char *name;
        std::string before;
        // In the first --strict case PATH could be changed but QORNLS has no statement, and the
        // file must stay as it was: a refused assignment also keeps out the one before it.
        std::vector<std::string> args;
        int status;
        std::string err; // after "csys: FILE: "
        // "=" stands for the text before, unchanged, and goes with each status 2 here.
        std::string after;
    } cases[] = {
        {"one letter short", kSys, {"set", kFile, "PROTSHEL=C:\\OS2\\PMSHELL.EXE"}, 2, typo, "="},
        {"any case",
         kSys,
         {"set", kFile, "protshel=C:\\OS2\\PMSHELL.EXE"},
         2,
         "did you mean PROTSHELL? (write SET protshel=... to make a SET variable)",
         "="},
        {"two swapped",
         kSys,
         {"set", kFile, "LIBAPTH=C:\\"},
         2,
         "did you mean LIBPATH? (write SET LIBAPTH=... to make a SET variable)",
         "="},
        {"SET NAME= is always SET",
         kSys,
         {"set", kFile, "SET PROTSHEL=C:\\X"},
         0,
         "",
         kSys.substr(0, kSys.size() - 1) + "SET PROTSHEL=C:\\X\r\n\x1a"},
        {"a SET statement already there",
         "SET PROTSHEL=1\r\n\x1a",
         {"set", kFile, "PROTSHEL=2"},
         0,
         "",
         "SET PROTSHEL=2\r\n\x1a"},
        {"far from every keyword",
         "REM\r\n\x1a",
         {"set", kFile, "QORNLS=1"},
         0,
         "",
         "REM\r\nSET QORNLS=1\r\n\x1a"},
        {"four bytes one edit from a keyword",
         "\x1a",
         {"set", kFile, "RUNS=1"},
         2,
         "did you mean RUN? (write SET RUNS=... to make a SET variable)",
         "="},
        {"two edits from a keyword, 9 bytes long",
         kSys,
         {"set", kFile, "PAUSEONERR=YES"},
         2,
         "did you mean PAUSEONERROR? (write SET PAUSEONERR=... to make a SET variable)",
         "="},
        {"two edits from a keyword, 7 bytes long: a variable of its own",
         "REM\r\n\x1a",
         {"set", kFile, "LOCPATH=C:\\L"},
         0,
         "",
         "REM\r\nSET LOCPATH=C:\\L\r\n\x1a"},
        {"three bytes are never a typo",
         "REM\r\n\x1a",
         {"set", kFile, "IFX=1"},
         0,
         "",
         "REM\r\nSET IFX=1\r\n\x1a"},
        {"a list of path-add",
         kSys,
         {"path-add", kFile, "LIBPTH", "C:\\X"},
         2,
         "did you mean LIBPATH? (write SET LIBPTH=... to make a SET variable)",
         "="},
        {"--strict: no SET statement created",
         kSys,
         {"set", "--strict", kFile, "PATH=C:\\B", "QORNLS=1"},
         2,
         "there is no SET statement of QORNLS (--strict creates none)",
         "="},
        {"--existing is --strict",
         kSys,
         {"help-add", "--existing", kFile, "C:\\H"},
         2,
         "there is no SET statement of HELP (--strict creates none)",
         "="},
        {"--strict changes what is there",
         kSys,
         {"path-add", "--strict", kFile, "PATH", "C:\\B"},
         0,
         "",
         "SET PATH=C:\\OS2;C:\\B\r\nLIBPATH=.\r\nDEVICE=C:\\A.SYS\r\n\x1a"},
        {"--strict sets a keyword",
         kSys,
         {"set", "--strict", kFile, "PROTSHELL=X"},
         0,
         "",
         kSys.substr(0, kSys.size() - 1) + "PROTSHELL=X\r\n\x1a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "CONFIG.SYS";
        WriteFile(file, c.before);
        RunResult r = Csys(With(c.args, file));
        EXPECT_EQ(r.status, c.status);
        // An empty err demands an empty standard error, so a successful edit may not print a
        // warning either.
        EXPECT_EQ(r.err, c.err.empty() ? "" : "csys: " + file + ": " + c.err + "\n");
        EXPECT_EQ(Show(ReadFile(file)), Show(c.after == "=" ? c.before : c.after));
    }
}

// ---- Messages ----

// A file name is quoted where it holds ':', a blank or a quote, as coreutils quotes it.
TEST(CsysMessages, FileNamesQuotedWhereTheyWouldMislead)
{
    const struct {
        // Single quotes are the usual form. A lone apostrophe switches to double quotes; with a
        // blank and a backslash beside it, the quoting is closed, \' written and the quoting
        // opened again. The tab in the last name is shown as the two characters \t.
        std::string name, shown;
    } cases[] = {
        {"plain.sys", "plain.sys"},
        {"C:\\NONE.SYS", "'C:\\NONE.SYS'"},
        {"a b.sys", "'a b.sys'"},
        {"it's.sys", "\"it's.sys\""},
        {"it's \\.sys", "'it'\\''s \\.sys'"},
        {"say \"x\".sys", "'say \"x\".sys'"},
        {"t\tab.sys", "'t\\tab.sys'"},
    };
    TempDir dir;
    // The names are passed relative to the current directory, so the messages show them as given
    // and without the temporary path in front.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = Csys({"get", c.name, "A"}, {{"OS2_DRIVES", dir.Path()}});
        EXPECT_EQ(r.status, 2);
        const std::string prefix = "csys: " + c.shown + ": ";
        // The reason after the name is left open, but it may hold no second ": ", which would mean
        // another part had put its own prefix into the message.
        EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
        EXPECT_EQ(r.err.find(": ", prefix.size()), std::string::npos) << r.err;
    }
    WriteFile(dir / "a b.sys", kSys);
    RunResult r = Csys({"set", "-v", "a b.sys", "A=1"});
    EXPECT_EQ(r.err, "'a b.sys': changed\n");
    // Leaves the temporary directory before it is removed, since the working directory belongs to
    // the whole test process and later tests would inherit it.
    ASSERT_EQ(chdir("/"), 0);
}

// A link out of the file's directory is refused with the option that would follow it.
TEST(CsysMessages, ALinkOutOfTheDirectoryNamesTheOption)
{
    // The link and its target need separate directories, because it is leaving the directory of
    // the link that is refused.
    TempDir dir, elsewhere;
    WriteFile(elsewhere / "real.sys", kSys);
    ASSERT_EQ(symlink((elsewhere / "real.sys").c_str(), (dir / "link.sys").c_str()), 0);
    RunResult r = Csys({"get", dir / "link.sys", "PATH"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "csys: " + dir / "link.sys" +
                         ": a symlink leads out of the file's directory (--follow-symlinks follows "
                         "it)\n");
    r = Csys({"get", "--follow-symlinks", dir / "link.sys", "PATH"});
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace

// The elements after --at before: and after: as bash hands them over: the word split at each
// ':' (COMP_WORDBREAKS), the reply what follows the last ':' typed.
TEST(CsysCompletion, AnchorsAsBashSplitsTheWord)
{
    if (!Exists("/bin/bash"))
        CSYS_SKIP_NEEDS("no /bin/bash");
    TempDir dir;
    // Both elements hold a drive colon, which bash also splits at, so a completion must sort out
    // the colon after before or after from the colon inside an element.
    WriteFile(dir / "U.SYS", "SET P=C:\\A;D:\\B\r\n\x1a");
    const struct {
        std::string line; // the cursor at its end, or after its first point bytes
        std::string words;
        // Counted from 0, with the command itself as word 0. In the first case path-add is 1, --at
        // is 4, before is 5, the colon 6 and D 7.
        int cword; // the word of the cursor
        std::string reply;
        // Set where words follow the cursor: the first 27 bytes of the third line end just after
        // before:C, while the file and the variable name come later. The default, npos, is cut
        // down to the length of the line.
        size_t point = std::string::npos;
    } cases[] = {
        {"csys path-add U.SYS P --at before:D", "path-add U.SYS P --at before : D", 7, "D:\\\\B"},
        {"csys path-add U.SYS P --at=after:C:", "path-add U.SYS P --at = after : C :", 9, "\\\\A"},
        {"csys path-add --at before:C U.SYS P", "path-add --at before : C U.SYS P", 5, "C:\\\\A",
         27},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const size_t point = std::min(c.point, c.line.size());
        // The words go in unquoted so that bash makes array elements of them; the paths and the
        // line come as $1 to $4, safe from splitting. The echo follows a semicolon and so runs
        // even if a step before it fails, which then shows as an empty reply.
        const std::string script = "cd \"$1\" && . \"$2\" && COMP_WORDS=(\"$3\" " + c.words +
                                   ") && COMP_LINE=\"$4\" && COMP_POINT=" + std::to_string(point) +
                                   " && COMP_CWORD=" + std::to_string(c.cword) +
                                   " && _csys 2>/dev/null; echo \"${COMPREPLY[*]}\"";
        RunResult r = fixture::Run(
            "/bin/bash", {}, {{"-c", script, "bash", dir.Path(), CSYS_COMPLETION, kCsys, c.line}});
        EXPECT_EQ(r.out, c.reply + "\n") << r.err;
    }
}
