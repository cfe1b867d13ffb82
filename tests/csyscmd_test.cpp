// The real csys command on real files in a temporary directory.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csystest.h"

using namespace csystest;

namespace {

const std::string kSys = "REM boot\r\nSET PATH=C:\\OS2\r\nSET QORNLS=ENABLE\r\nFILES=20\r\n\x1a";

TEST(CsysGet, PrintsTheLastValueAsBytes)
{
    const std::string longValue(3000, 'v');
    const Case cases[] = {
        {"found", kSys, {"get", kFile, "PATH"}, 0, "C:\\OS2\n", "="},
        {"any case", kSys, {"get", kFile, "qornls"}, 0, "ENABLE\n", "="},
        {"missing", kSys, {"get", kFile, "QORNLSX"}, 1, "", "="},
        {"a prefix is not the name", kSys, {"get", kFile, "QORN"}, 1, "", "="},
        {"the last of several, blanks kept",
         "SET A=1\r\nset a = two  \r\n\x1a",
         {"get", kFile, "A"},
         0,
         " two  \n",
         "="},
        {"empty value", "SET A=\r\n\x1a", {"get", kFile, "A"}, 0, "\n", "="},
        {"bytes as they are",
         "SET A=\xe4\x09\\x\xff\r\n\x1a",
         {"get", kFile, "A"},
         0,
         "\xe4\x09\\x\xff\n",
         "="},
        {"a value longer than the engine's copy",
         "SET A=" + longValue + "\r\n\x1a",
         {"get", kFile, "A"},
         0,
         longValue + "\n",
         "="},
        {"SET HELP is a statement too",
         "SET HELP=C:\\H\nX\x1a",
         {"get", kFile, "HELP"},
         0,
         "C:\\H\n",
         "="},
        {"not after the marker", "A=1\r\n\x1aSET A=2\r\n", {"get", kFile, "A"}, 1, "", "="},
        {"no marker, no line end", "SET A=1", {"get", kFile, "A"}, 0, "1\n", "="},
        {"a tab after SET makes another statement",
         "SET\tA=1\r\n\x1a",
         {"get", kFile, "A"},
         1,
         "",
         "="},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(CsysList, PrintsEachNamesLastStatementInFileOrder)
{
    const Case cases[] = {
        {"plain", kSys, {"list", kFile}, 0, "PATH=C:\\OS2\nQORNLS=ENABLE\n", "="},
        {"the last one in effect, at its place",
         "SET B=1\r\nset a=x\r\nSET b = 2\r\nREM\r\n\x1a",
         {"list", kFile},
         0,
         "A=x\nB= 2\n",
         "="},
        {"names as the engine matches them",
         "  set  path=a\nSET A B=1\nSET A  B =2\nSET\tT=3\nSETX=4\nSET =5\nSET HELP=h\n",
         {"list", kFile},
         0,
         "PATH=a\nHELP=h\n", // SET A B=1 is no statement of AB
         "="},
        {"none", "REM\r\nFILES=20\r\n\x1a", {"list", kFile}, 0, "", "="},
        {"empty file", "", {"list", kFile}, 0, "", "="},
        {"values as bytes",
         "SET A=\xe4;\\\t x\r\n\x1a",
         {"list", kFile},
         0,
         "A=\xe4;\\\t x\n",
         "="},
        {"nothing after the marker", "SET A=1\n\x1aSET B=2\n", {"list", kFile}, 0, "A=1\n", "="},
        {"a name of 58 bytes, not one of 59",
         "SET " + std::string(58, 'N') + "=1\nSET " + std::string(59, 'M') + "=2\n",
         {"list", kFile},
         0,
         std::string(58, 'N') + "=1\n",
         "="},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

// Of each SET name, and with --all of each keyword of one value, the last statement, told
// apart by the name ignoring case: names that share a prefix, differ in case or only in
// length, each at the place of its last statement.
TEST(CsysList, TheLastOfEachNameAmongManyNames)
{
    const Case cases[] = {
        {"a name and its prefixes",
         "SET AB=1\nSET A=2\nSET ABC=3\nSET ab=4\nSET a=5\n",
         {"list", kFile},
         0,
         "ABC=3\nAB=4\nA=5\n",
         "="},
        {"case alone makes no other name",
         "SET Path=1\nSET PATH=2\nSET pAtH=3\nSET PATHS=4\n",
         {"list", kFile},
         0,
         "PATH=3\nPATHS=4\n",
         "="},
        {"the same name, the same value",
         "SET A=1\nSET B=1\nSET A=1\n",
         {"list", kFile},
         0,
         "B=1\nA=1\n",
         "="},
        {"--all: of one value the last, of many every line, in file order",
         "FILES=1\nDEVICE=A.SYS\nSET X=1\nfiles=2\nDEVICE=A.SYS\nBUFFERS=9\nSET x=2\n",
         {"list", "--all", kFile},
         0,
         "DEVICE=A.SYS\nFILES=2\nDEVICE=A.SYS\nBUFFERS=9\nSET X=2\n",
         "="},
        {"get: the last of the name, of any case",
         "SET A=1\nSET AB=2\nset a=3\nSET AB=4\n",
         {"get", kFile, "a"},
         0,
         "3\n",
         "="},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);

    // Many names, each written several times in both cases, the rounds interleaved: the output
    // is each name's last statement, at its place, as a plain model of the rule says.
    for (int cNames : {1, 127, 128, 129, 2000}) {
        SCOPED_TRACE(cNames);
        std::string text;
        std::map<std::string, size_t> lastAt; // the upper-cased name: its last line
        std::vector<std::string> lines;
        for (int round = 0; round < 3; round++) {
            for (int i = 0; i < cNames; i++) {
                int iName = (i * 7 + round * 13) % cNames; // each round in another order
                std::string name = "N" + std::to_string(iName) + (iName % 3 == 0 ? "_X" : "");
                if ((iName + round) % 2 != 0)
                    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                if (round == 1 && iName % 5 == 0)
                    continue; // some names are last in the first round
                std::string line = "SET " + name + "=" + std::to_string(round) + "\r\n";
                std::string upper = name;
                std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                lastAt[upper] = lines.size();
                lines.push_back(upper + "=" + std::to_string(round) + "\n");
                text += line;
            }
        }
        std::vector<size_t> order;
        for (const auto &kv : lastAt)
            order.push_back(kv.second);
        std::sort(order.begin(), order.end());
        std::string expected;
        for (size_t at : order)
            expected += lines[at];
        Case c = {"many names", text + "\x1a", {"list", kFile}, 0, expected, "="};
        RunCases(&c, 1);
    }
}

TEST(CsysSet, ChangesTheLastStatementOrCreatesOneWhereAsked)
{
    const std::string kAB = "A=1\r\nB=2\r\n\x1a";
    const Case cases[] = {
        {"existing, where it stands",
         kSys,
         {"set", kFile, "QORNLS=DISABLE"},
         0,
         "",
         "REM boot\r\nSET PATH=C:\\OS2\r\nSET QORNLS=DISABLE\r\nFILES=20\r\n\x1a"},
        {"only the last one",
         "SET A=1\r\nX\r\nset a = 2\r\n\x1a",
         {"set", kFile, "A=3"},
         0,
         "",
         "SET A=1\r\nX\r\nset a =3\r\n\x1a"},
        {"existing, whatever the placement",
         "A\r\nSET X=1\r\n\x1a",
         {"set", "--at", "start", kFile, "X=2"},
         0,
         "",
         "A\r\nSET X=2\r\n\x1a"},
        {"at the end by default",
         kAB,
         {"set", kFile, "x=y"},
         0,
         "",
         "A=1\r\nB=2\r\nSET X=y\r\n\x1a"},
        {"--at end",
         kAB,
         {"set", "--at", "end", kFile, "X=y"},
         0,
         "",
         "A=1\r\nB=2\r\nSET X=y\r\n\x1a"},
        {"--at start",
         kAB,
         {"set", "--at=start", kFile, "X=y"},
         0,
         "",
         "SET X=y\r\nA=1\r\nB=2\r\n\x1a"},
        {"--at before-last",
         "A=1\r\nSET =Q\r\nB=2\r\n\x1a",
         {"set", "--at", "before-last", kFile, "X=y"},
         0,
         "",
         "A=1\r\nSET X=y\r\nSET =Q\r\nB=2\r\n\x1a"},
        {"--at before-last, none of the kind",
         kAB,
         {"set", "--at", "before-last", kFile, "X=y"},
         0,
         "",
         "A=1\r\nB=2\r\nSET X=y\r\n\x1a"},
        {"--at after-last",
         "A=1\r\nSET =Q\r\nB=2\r\n\x1a",
         {"set", "--at", "after-last", kFile, "X=y"},
         0,
         "",
         "A=1\r\nSET =Q\r\nSET X=y\r\nB=2\r\n\x1a"},
        {"--at line:2",
         kAB,
         {"set", "--at", "line:2", kFile, "X=y"},
         0,
         "",
         "A=1\r\nSET X=y\r\nB=2\r\n\x1a"},
        {"--at line:1",
         kAB,
         {"set", "--at", "line:1", kFile, "X=y"},
         0,
         "",
         "SET X=y\r\nA=1\r\nB=2\r\n\x1a"},
        {"--at line:N one past the last line: the end",
         "A=1\r\nB=2\x1a",
         {"set", "--at", "line:3", kFile, "X=y"},
         0,
         "",
         "A=1\r\nB=2\r\nSET X=y\r\n\x1a"},
        {"--at line:N, the marker's line",
         kAB,
         {"set", "--at", "line:3", kFile, "X=y"},
         0,
         "",
         "A=1\r\nB=2\r\nSET X=y\r\n\x1a"},
        {"--at line:N beyond", kAB, {"set", "--at", "line:4", kFile, "X=y"}, 2, "", "="},
        {"--at line:N, lines split after CR alone as after LF",
         "A\rB\nC\n",
         {"set", "--at", "line:2", kFile, "X=y"},
         0,
         "",
         "A\rSET X=y\r\nB\nC\n"},
        {"--at line:N, CR LF one line end",
         "A\r\nB\r\nC\r\n",
         {"set", "--at", "line:3", kFile, "X=y"},
         0,
         "",
         "A\r\nB\r\nSET X=y\r\nC\r\n"},
        {"--at line:N counts empty lines",
         "A\n\nB\n",
         {"set", "--at", "line:3", kFile, "X=y"},
         0,
         "",
         "A\n\nSET X=y\nB\n"},
        {"several, in the order given, at the end",
         kAB,
         {"set", kFile, "X=1", "A=changed", "Y=2"},
         0,
         "",
         "A=1\r\nB=2\r\nSET X=1\r\nSET A=changed\r\nSET Y=2\r\n\x1a"},
        {"several at the end, one of them existing",
         "SET A=1\r\nB\r\n\x1a",
         {"set", kFile, "X=1", "A=2", "Y=2"},
         0,
         "",
         "SET A=2\r\nB\r\nSET X=1\r\nSET Y=2\r\n\x1a"},
        {"several, in the order given, at the start",
         "SET B=0\r\nA=1\r\n\x1a",
         {"set", "--at", "start", kFile, "X=1", "B=22", "Y=2"},
         0,
         "",
         "SET X=1\r\nSET Y=2\r\nSET B=22\r\nA=1\r\n\x1a"},
        {"several, in the order given, after the last",
         "SET =Q\r\nSET C=1\r\nB=2\r\n\x1a",
         {"set", "--at", "after-last", kFile, "X=1", "C=3333", "Y=2"},
         0,
         "",
         "SET =Q\r\nSET X=1\r\nSET Y=2\r\nSET C=3333\r\nB=2\r\n\x1a"},
        {"several before line N, an earlier line changed",
         "SET A=1\r\nB\r\nC\r\n\x1a",
         {"set", "--at", "line:3", kFile, "X=1", "A=long value", "Y=2"},
         0,
         "",
         "SET A=long value\r\nB\r\nSET X=1\r\nSET Y=2\r\nC\r\n\x1a"},
        {"the same name twice: the later wins",
         kAB,
         {"set", kFile, "X=1", "x=2"},
         0,
         "",
         "A=1\r\nB=2\r\nSET X=2\r\n\x1a"},
        {"value with '=' and blanks",
         kAB,
         {"set", kFile, "X= a=b "},
         0,
         "",
         "A=1\r\nB=2\r\nSET X= a=b \r\n\x1a"},
        {"empty value", kAB, {"set", kFile, "X="}, 0, "", "A=1\r\nB=2\r\nSET X=\r\n\x1a"},
        {"no marker: none added, LF as the file has",
         "A=1\nB=2\n",
         {"set", kFile, "X=y"},
         0,
         "",
         "A=1\nB=2\nSET X=y\n"},
        {"no marker, no line end, no CR", "A=1", {"set", kFile, "X=y"}, 0, "", "A=1\nSET X=y\n"},
        {"a CR anywhere: CR LF",
         "A=1\nB\r\n",
         {"set", kFile, "X=y"},
         0,
         "",
         "A=1\nB\r\nSET X=y\r\n"},
        {"a CR after the marker does not count",
         "A=1\n\x1a\r\n",
         {"set", kFile, "X=y"},
         0,
         "",
         "A=1\nSET X=y\n\x1a\r\n"},
        {"empty file", "", {"set", kFile, "X=y"}, 0, "", "SET X=y\n"},
        {"only the marker", "\x1a", {"set", kFile, "X=y"}, 0, "", "SET X=y\n\x1a"},
        {"bytes after the marker kept",
         "A\r\n\x1aSET X=old\r\n",
         {"set", kFile, "X=y"},
         0,
         "",
         "A\r\nSET X=y\r\n\x1aSET X=old\r\n"},
        {"already so", kSys, {"set", kFile, "qornls=ENABLE"}, 0, "", "="},
        {"a value with high bytes",
         kAB,
         {"set", kFile, "X=\xe4\xff\\"},
         0,
         "",
         "A=1\r\nB=2\r\nSET X=\xe4\xff\\\r\n\x1a"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(CsysHelpAdd, AddsPathsUnlessListed)
{
    const Case cases[] = {
        {"at the end of the list",
         "SET HELP=C:\\A;C:\\B\r\nX=1\r\n\x1a",
         {"help-add", kFile, "D:\\NEW", "D:\\TWO"},
         0,
         "",
         "SET HELP=C:\\A;C:\\B;D:\\NEW;D:\\TWO\r\nX=1\r\n\x1a"},
        {"a list that ended with ';' still does",
         "SET HELP=C:\\A;\r\n\x1a",
         {"help-add", kFile, "D:\\NEW"},
         0,
         "",
         "SET HELP=C:\\A;D:\\NEW;\r\n\x1a"},
        {"at the start, in the order given",
         "SET HELP=C:\\A\r\n\x1a",
         {"help-add", "--at", "start", kFile, "D:\\1", "D:\\2"},
         0,
         "",
         "SET HELP=D:\\1;D:\\2;C:\\A\r\n\x1a"},
        {"listed, in any case, with a trailing backslash",
         "SET HELP=c:\\a\\;d:\\new\r\n\x1a",
         {"help-add", kFile, "C:\\A", "D:\\NEW"},
         0,
         "",
         "="},
        {"whole elements: a longer path does not list a shorter one",
         "SET HELP=C:\\OS2\\HELP\\TUTORIAL\r\n\x1a",
         {"help-add", kFile, "C:\\OS2\\HELP"},
         0,
         "",
         "SET HELP=C:\\OS2\\HELP\\TUTORIAL;C:\\OS2\\HELP\r\n\x1a"},
        {"a path given twice is added once",
         "SET HELP=C:\\A;\r\n\x1a",
         {"help-add", kFile, "D:\\N", "d:\\n"},
         0,
         "",
         "SET HELP=C:\\A;D:\\N;\r\n\x1a"},
        {"no SET HELP: one at the end",
         "X=1\r\n\x1a",
         {"help-add", kFile, "D:\\NEW"},
         0,
         "",
         "X=1\r\nSET HELP=D:\\NEW;\r\n\x1a"},
        {"no SET HELP, --at start",
         "X=1\r\n\x1a",
         {"help-add", "--at", "start", kFile, "D:\\1", "D:\\2"},
         0,
         "",
         "X=1\r\nSET HELP=D:\\1;D:\\2;\r\n\x1a"},
        {"trailing blanks stay behind",
         "SET HELP=C:\\A; \t\r\n\x1a",
         {"help-add", kFile, "D:\\N"},
         0,
         "",
         "SET HELP=C:\\A;D:\\N; \t\r\n\x1a"},
        {"a list longer than a work buffer",
         "SET HELP=" + std::string(1100, 'h') + "\r\n\x1a",
         {"help-add", kFile, "D:\\N"},
         0,
         "",
         "SET HELP=" + std::string(1100, 'h') + ";D:\\N\r\n\x1a"},
        {"a path longer than a work buffer: paths of any length, as the engine takes them",
         "SET HELP=C:\\A\r\n\x1a",
         {"help-add", kFile, "C:\\" + std::string(1100, 'p')},
         0,
         "",
         "SET HELP=C:\\A;C:\\" + std::string(1100, 'p') + "\r\n\x1a"},
        {"before an element",
         "SET HELP=C:\\A;C:\\B;\r\n\x1a",
         {"help-add", "--at", "before:c:\\b\\", kFile, "D:\\1", "D:\\2"},
         0,
         "",
         "SET HELP=C:\\A;D:\\1;D:\\2;C:\\B;\r\n\x1a"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(CsysDiff, ShowsTheChangeByteForByte)
{
    std::string big;
    for (int i = 1; i <= 20; i++)
        big += "REM " + std::to_string(i) + "\r\n";
    big += "SET A=1\r\n\x1a";
    const Case cases[] = {
        {"a value in the middle",
         kSys,
         {"set", "--diff=visible", kFile, "QORNLS=DISABLE"},
         0,
         "--- @\n+++ @\n@@ -1,5 +1,5 @@\n REM boot\\r\\n\n SET PATH=C:\\\\OS2\\r\\n\n"
         "-SET QORNLS=ENABLE\\r\\n\n+SET QORNLS=DISABLE\\r\\n\n FILES=20\\r\\n\n \\x1a\n",
         "REM boot\r\nSET PATH=C:\\OS2\r\nSET QORNLS=DISABLE\r\nFILES=20\r\n\x1a"},
        {"a line end added before the marker",
         "A=1\x1a",
         {"set", "--diff=visible", kFile, "X=y"},
         0,
         "--- @\n+++ @\n@@ -1 +1,3 @@\n-A=1\\x1a\n+A=1\\n\n+SET X=y\\n\n+\\x1a\n",
         "A=1\nSET X=y\n\x1a"},
        {"an empty file",
         "",
         {"set", "--diff=visible", kFile, "X=y"},
         0,
         "--- @\n+++ @\n@@ -0,0 +1 @@\n+SET X=y\\n\n",
         "SET X=y\n"},
        {"no line end at the end of the file",
         "A=1\nB=2",
         {"set", "--diff=visible", kFile, "X=y"},
         0,
         "--- @\n+++ @\n@@ -1,2 +1,3 @@\n A=1\\n\n-B=2\n+B=2\\n\n+SET X=y\\n\n",
         "A=1\nB=2\nSET X=y\n"},
        {"two hunks",
         big,
         {"set", "--diff=visible", "--at", "start", kFile, "A=2", "N=1"},
         0,
         "--- @\n+++ @\n@@ -1,3 +1,4 @@\n+SET N=1\\r\\n\n REM 1\\r\\n\n REM 2\\r\\n\n REM 3\\r\\n\n"
         "@@ -18,5 +19,5 @@\n REM 18\\r\\n\n REM 19\\r\\n\n REM 20\\r\\n\n-SET A=1\\r\\n\n"
         "+SET A=2\\r\\n\n \\x1a\n",
         "SET N=1\r\n" + big.substr(0, big.size() - 10) + "SET A=2\r\n\x1a"},
        {"every byte visible",
         "SET A=x\r\n\x1a",
         {"set", "--diff=visible", kFile, "A=\t\xe4\\\x7f"},
         0,
         "--- @\n+++ @\n@@ -1,2 +1,2 @@\n-SET A=x\\r\\n\n+SET A=\\t\\xe4\\\\\\x7f\\r\\n\n "
         "\\x1a\n",
         "SET A=\t\xe4\\\x7f\r\n\x1a"},
        {"nothing to change: no diff",
         kSys,
         {"set", "--diff=visible", kFile, "PATH=C:\\OS2"},
         0,
         "",
         "="},
        {"help-add",
         "SET HELP=C:\\A\r\n\x1a",
         {"help-add", "--diff=visible", kFile, "D:\\N"},
         0,
         "--- @\n+++ @\n@@ -1,2 +1,2 @@\n-SET HELP=C:\\\\A\\r\\n\n+SET "
         "HELP=C:\\\\A;D:\\\\N\\r\\n\n"
         " \\x1a\n",
         "SET HELP=C:\\A;D:\\N\r\n\x1a"},
        {"plain: the bytes as they are, backslashes single",
         kSys,
         {"set", "--diff", kFile, "QORNLS=DISABLE"},
         0,
         "--- @\n+++ @\n@@ -1,5 +1,5 @@\n REM boot\r\n SET PATH=C:\\OS2\r\n"
         "-SET QORNLS=ENABLE\r\n+SET QORNLS=DISABLE\r\n FILES=20\r\n \x1a\n"
         "\\ No newline at end of file\n",
         "REM boot\r\nSET PATH=C:\\OS2\r\nSET QORNLS=DISABLE\r\nFILES=20\r\n\x1a"},
        {"plain: a last line without LF changed",
         "A=1\nB=2",
         {"set", "--diff=plain", kFile, "X=y"},
         0,
         "--- @\n+++ @\n@@ -1,2 +1,3 @@\n A=1\n-B=2\n\\ No newline at end of file\n+B=2\n"
         "+SET X=y\n",
         "A=1\nB=2\nSET X=y\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "CONFIG.SYS";
        WriteFile(file, c.before);
        RunResult r = Csys(With(c.args, file));
        std::string out = c.out; // the header names the file as given
        if (out.compare(0, 12, "--- @\n+++ @\n") == 0)
            out = "--- " + file + "\n+++ " + file + "\n" + out.substr(12);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Show(r.out), Show(out));
        EXPECT_EQ(Show(ReadFile(file)), Show(c.after == "=" ? c.before : c.after));
    }
}

// --check and --dry-run write nothing; --check says whether a change is due.
TEST(CsysCheck, ExitStatusSaysWhetherAChangeIsDue)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        bool diff;
        std::string err{}; // kFile for the file's path
    } cases[] = {
        {"set, due", {"set", "--check", kFile, "QORNLS=DISABLE"}, 1, false},
        {"set, already so", {"set", "--check", kFile, "qornls=ENABLE", "PATH=C:\\OS2"}, 0, false},
        {"set, one of two due", {"set", kFile, "--check", "QORNLS=ENABLE", "NEW=1"}, 1, false},
        {"set, due, with the diff", {"set", "--check", "--diff", kFile, "NEW=1"}, 1, true},
        {"help-add, due", {"help-add", "--check", kFile, "C:\\H"}, 1, false},
        {"dry run", {"set", "--dry-run", kFile, "QORNLS=DISABLE"}, 0, false},
        {"dry run with the diff", {"set", "--dry-run", "--diff", kFile, "QORNLS=DISABLE"}, 0, true},
        {"options after the operands", {"set", kFile, "NEW=1", "--dry-run"}, 0, false},
        {"unset, due", {"unset", "--check", kFile, "PATH"}, 1, false},
        {"unset, none",
         {"unset", "--check", kFile, "NONE"},
         0,
         false,
         "csys: @: no SET statement of NONE\n"},
        {"path-add, due", {"path-add", kFile, "--check", "PATH", "D:\\"}, 1, false},
        {"path-add, listed", {"path-add", "--check", kFile, "PATH", "c:\\os2\\"}, 0, false},
        {"path-remove, due", {"path-remove", "--check", kFile, "PATH", "C:\\OS2"}, 1, false},
        {"line-add, due", {"line-add", "--check", kFile, "BASEDEV=X.ADD"}, 1, false},
        {"line-remove, none",
         {"line-remove", "--check", kFile, "BASEDEV=X.ADD"},
         0,
         false,
         "csys: @: no BASEDEV line is X.ADD\n"},
        {"rem, dry run with the diff", {"rem", "--dry-run", "--diff", kFile, "FILES"}, 0, true},
        {"unrem, none",
         {"unrem", "--check", kFile, "FILES"},
         0,
         false,
         "csys: @: no remarked FILES line; FILES is at line 4\n"},
        {"--backup makes nothing without a write",
         {"set", "--backup", "--dry-run", kFile, "QORNLS=DISABLE"},
         0,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "CONFIG.SYS";
        WriteFile(file, kSys);
        FileState before = StateOf(file);
        RunResult r = Csys(With(c.args, file));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, WithPath(c.err, file));
        EXPECT_EQ(r.out.empty(), !c.diff) << r.out;
        EXPECT_EQ(ReadFile(file), kSys);
        ExpectNotRewritten(before, file);
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"CONFIG.SYS"});
    }
}

// A second identical set finds nothing to do and leaves the file alone.
TEST(CsysSet, IsIdempotent)
{
    const std::vector<std::vector<std::string>> edits = {
        {"set", kFile, "QORNLS=DISABLE", "NEW=1"},
        {"set", "--at", "start", kFile, "A=1", "B=2"},
        {"set", "--at", "line:2", kFile, "C=3"},
        {"help-add", "--at", "start", kFile, "D:\\A", "D:\\B"},
    };
    for (const auto &args : edits) {
        SCOPED_TRACE(args[1] + " " + args.back());
        TempDir dir;
        const std::string file = dir / "CONFIG.SYS";
        WriteFile(file, kSys);
        FileState first = StateOf(file);
        ASSERT_EQ(Csys(With(args, file)).status, 0);
        const std::string once = ReadFile(file);
        EXPECT_NE(once, kSys);
        EXPECT_NE(StateOf(file).ino, first.ino); // replaced, not written in place
        FileState before = StateOf(file);
        RunResult r = Csys(With(args, file));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(file), once);
        ExpectNotRewritten(before, file);
        std::vector<std::string> check = args;
        check.insert(check.begin() + 1, "--check");
        EXPECT_EQ(Csys(With(check, file)).status, 0);
    }
}

// OS/2 names lead through OS2_DRIVES, in any case; the message names the file as given.
TEST(CsysOs2Path, ResolvesThroughTheDrives)
{
    TempDir root;
    MakeTree(root.Path(), {{"c:/config.sys", kSys}, {"D:/OS2/CONFIG.SYS", "SET A=d\r\n\x1a"}});
    const Env env{{"OS2_DRIVES", root.Path()}};

    RunResult r = Csys({"get", "C:\\CONFIG.SYS", "PATH"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "C:\\OS2\n");
    r = Csys({"set", "c:\\Config.Sys", "QORNLS=DISABLE"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Csys({"get", "C:\\CONFIG.SYS", "QORNLS"}, env).out, "DISABLE\n");
    r = Csys({"list", "d:\\os2\\config.sys"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A=d\n");
    EXPECT_EQ(ListDir(root / "c:"), std::vector<std::string>{"config.sys"});

    const struct {
        const char *name;
        Env env;
        std::string file, err;
    } failures[] = {
        {"no such file", env, "C:\\NONE.SYS", "csys: 'C:\\NONE.SYS': "},
        {"no such drive", env, "E:\\CONFIG.SYS", "csys: 'E:\\CONFIG.SYS': "},
        {"OS2_DRIVES unset",
         {},
         "C:\\CONFIG.SYS",
         "csys: 'C:\\CONFIG.SYS': OS2_DRIVES is not set\n"},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.name);
        r = Csys({"get", f.file, "PATH"}, f.env);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.compare(0, f.err.size(), f.err), 0) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Names, values and paths that would break the file are refused before it is read.
TEST(CsysBadInput, IsRefusedAndTheFileStays)
{
    const std::string name59(59, 'N');
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string err; // after "csys: FILE: "
    } cases[] = {
        {"name with a blank", {"set", kFile, "A B=1"}, "\"A B\": the name holds a blank or a tab"},
        {"name with a tab", {"set", kFile, "A\tB=1"}, "\"A\\tB\": the name holds a blank or a tab"},
        {"name with a CR",
         {"set", kFile, "A\rB=1"},
         "\"A\\rB\": the name holds a CR, an LF or the end-of-file marker"},
        {"name with an LF",
         {"set", kFile, "A\nB=1"},
         "\"A\\nB\": the name holds a CR, an LF or the end-of-file marker"},
        {"name with the marker",
         {"set", kFile, "A\x1a=1"},
         "\"A\\x1a\": the name holds a CR, an LF or the end-of-file marker"},
        {"empty name", {"set", kFile, "=1"}, "\"\": the name is missing"},
        {"name too long",
         {"set", kFile, name59 + "=1"},
         "\"" + name59.substr(0, 59) + "\": the name is longer than 58 bytes"},
        {"a bad name after good ones",
         {"set", kFile, "A=1", "B C=2"},
         "\"B C\": the name holds a blank or a tab"},
        {"value with a CR",
         {"set", kFile, "A=1\r"},
         "\"A=1\\r\": the value holds a CR, an LF or the end-of-file marker"},
        {"value with an LF",
         {"set", kFile, "A=1\n2"},
         "\"A=1\\n2\": the value holds a CR, an LF or the end-of-file marker"},
        {"value with the marker",
         {"set", kFile, "A=\x1a"},
         "\"A=\\x1a\": the value holds a CR, an LF or the end-of-file marker"},
        {"get: name with '='",
         {"get", kFile, "A=B"},
         "\"A=B\": the keyword is none of the statement table"},
        {"get: name with a blank",
         {"get", kFile, "A B"},
         "\"A B\": the name holds a blank or a tab"},
        {"get: empty name", {"get", kFile, ""}, "\"\": the name is missing"},
        {"path with a CR",
         {"help-add", kFile, "C:\\A\r"},
         "\"C:\\A\\r\": the path holds a CR, an LF or the end-of-file marker"},
        {"path with an LF",
         {"help-add", kFile, "C:\\A\n"},
         "\"C:\\A\\n\": the path holds a CR, an LF or the end-of-file marker"},
        {"path with the marker",
         {"help-add", kFile, "\x1a"},
         "\"\\x1a\": the path holds a CR, an LF or the end-of-file marker"},
        {"path with ';'",
         {"help-add", kFile, "C:\\A;C:\\B"},
         "\"C:\\A;C:\\B\": the path holds ';' (give each path as a word of its own)"},
        {"empty path", {"help-add", kFile, ""}, "\"\": the path is empty"},
        {"line beyond the text",
         {"set", "--at", "line:6", kFile, "A=1"},
         "--at line:6: the text has 4 lines"},
        {"set of many of a kind",
         {"set", kFile, "A=1", "basedev=X.ADD"},
         "\"basedev\": the keyword is one of many lines, not of one value: add it with line-add"},
        {"a remark is no selector", {"unset", kFile, "REM"}, "\"REM\": a remark is no statement"},
        {"SET without a name", {"rem", kFile, "SET"}, "\"SET\": the name is missing"},
        {"SET NAME with a bad name",
         {"get", kFile, "SET A B"},
         "\"SET A B\": the name holds a blank or a tab"},
        {"a key of a keyword of one value",
         {"unrem", kFile, "LIBPATH=X"},
         "\"LIBPATH=X\": a keyword of one value takes no key"},
        {"an empty key", {"get", kFile, "DEVICE="}, "\"DEVICE=\": the key is empty"},
        {"line-add of one value",
         {"line-add", kFile, "LIBPATH=.;C:\\"},
         "\"LIBPATH=.;C:\\\": the line is a statement of one value: give it to set"},
        {"line-add of a line whose key is empty",
         {"line-add", kFile, "DEVICE=C:\\OS2\\"},
         "\"DEVICE=C:\\OS2\\\": the key is empty"},
        {"set of SET without a name", {"set", kFile, "SET =1"}, "\"SET \": the name is missing"},
        {"path-remove: a path the engine refuses",
         {"path-remove", kFile, "PATH", " C:\\A"},
         "\" C:\\A\": the path begins or ends with a blank"},
        {"unset of a key with a line end",
         {"unset", kFile, "DEVICE=A\rB"},
         "\"DEVICE=A\\rB\": the key holds a CR, an LF or the end-of-file marker"},
        {"line-add of a remark",
         {"line-add", kFile, "REM DEVICE=X.SYS"},
         "\"REM DEVICE=X.SYS\": a remark is no statement"},
        {"line-add of no keyword",
         {"line-add", kFile, "FOO=X"},
         "\"FOO=X\": the line begins with no keyword of many lines"},
        {"line-add with a line end",
         {"line-add", kFile, "RUN=X\n"},
         "\"RUN=X\\n\": the line holds a CR, an LF or the end-of-file marker"},
        {"line-remove of a whole keyword",
         {"line-remove", kFile, "FILES=20"},
         "\"FILES=20\": a keyword of one value takes no key"},
        {"path-add to no list",
         {"path-add", kFile, "FILES", "C:\\"},
         "\"FILES\": the statement holds no path list (LIBPATH or a SET name)"},
        {"a path with a blank at its end",
         {"path-add", kFile, "PATH", "C:\\ "},
         "\"C:\\ \": the path begins or ends with a blank"},
        {"an anchor with ';'",
         {"path-add", "--at", "after:A;B", kFile, "PATH", "C:\\"},
         "\"A;B\": the anchor holds ';' (give each path as a word of its own)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file;
        RunResult r = RunRefused(c.args, kSys, &file);
        EXPECT_EQ(Show(r.err), Show("csys: " + file + ": " + c.err + "\n"));
    }
}

// Malformed command lines: exit 2, the reason in one line and where help is.
TEST(CsysUsage, ErrorsPrintTheUsage)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string err; // the first line
    } cases[] = {
        {"nothing", {}, "a subcommand is missing"},
        {"no such subcommand", {"frob", "F"}, "no such subcommand: frob"},
        {"option first", {"--diff", "set", "F", "A=1"}, "an option before the subcommand: --diff"},
        {"no such option", {"set", "-x", "F", "A=1"}, "no such option: -x"},
        {"no such long option", {"set", "--frob=1", "F", "A=1"}, "no such option: --frob"},
        {"a value where none is taken", {"set", "--check=1", "F", "A=1"}, "--check takes no value"},
        {"no such diff",
         {"set", "--diff=color", "F", "A=1"},
         "--diff is plain or visible, not color"},
        {"an empty backup suffix",
         {"set", "--backup=", "F", "A=1"},
         "a backup suffix is not empty and holds no '/': "},
        {"a backup suffix with '/'",
         {"set", "--backup=/x", "F", "A=1"},
         "a backup suffix is not empty and holds no '/': /x"},
        {"--json is not for undo", {"undo", "--json", "F", "L"}, "no such option here: --json"},
        {"--undo-file is not for looking",
         {"get", "--undo-file=L", "F", "A"},
         "no such option here: --undo-file"},
        {"undo without a record", {"undo", "F"}, "LOG is missing"},
        {"apply of two scripts", {"apply", "F", "S1", "S2"}, "apply takes FILE and one SCRIPT"},
        {"--all is for list", {"get", "--all", "F", "A"}, "no such option here: --all"},
        {"-v is for edits", {"list", "-v", "F"}, "no such option here: -v"},
        {"--diff of standard input writes the text",
         {"set", "--diff", "-", "A=1"},
         "--diff with - as FILE needs --dry-run or --check: the new text goes to standard output"},
        {"no backup of standard input",
         {"set", "--backup", "-", "A=1"},
         "--backup needs a file, not -"},
        {"line-add, a keyword of one value",
         {"line-add", "--at", "before:X", "F", "RUN=X"},
         "no such placement here: before:X"},
        {"path-add without a path", {"path-add", "F", "PATH"}, "PATH is missing"},
        {"path-add without a list", {"path-add", "F"}, "LIST is missing"},
        {"line-remove without '='",
         {"line-remove", "F", "BASEDEV"},
         "KEYWORD=... expected: BASEDEV"},
        {"rem without a selector", {"rem", "F"}, "SELECTOR is missing"},
        {"option of another subcommand",
         {"get", "--diff", "F", "A"},
         "no such option here: --diff"},
        {"list takes no --at", {"list", "--at", "end", "F"}, "no such option here: --at"},
        {"no placement", {"set", "F", "A=1", "--at"}, "--at needs a value"},
        {"no such placement",
         {"set", "--at", "middle", "F", "A=1"},
         "no such placement here: middle"},
        {"line 0", {"set", "--at", "line:0", "F", "A=1"}, "no such placement here: line:0"},
        {"line without a number",
         {"set", "--at=line:", "F", "A=1"},
         "no such placement here: line:"},
        {"line not a number",
         {"set", "--at", "line:2x", "F", "A=1"},
         "no such placement here: line:2x"},
        {"line too large",
         {"set", "--at", "line:99999999999", "F", "A=1"},
         "no such placement here: line:99999999999"},
        {"help-add after the last",
         {"help-add", "--at", "after-last", "F", "P"},
         "no such placement here: after-last"},
        {"help-add before a line",
         {"help-add", "--at", "line:1", "F", "P"},
         "no such placement here: line:1"},
        {"set before an element",
         {"set", "--at", "before:X", "F", "A=1"},
         "no such placement here: before:X"},
        {"no file", {"list"}, "FILE is missing"},
        {"get without a name", {"get", "F"}, "NAME is missing"},
        {"get with two names", {"get", "F", "A", "B"}, "one NAME only"},
        {"list with more", {"list", "F", "A"}, "list takes FILE only"},
        {"set without assignments", {"set", "F"}, "NAME=VALUE is missing"},
        {"set without '='", {"set", "F", "A=1", "B"}, "NAME=VALUE expected: B"},
        {"help-add without paths", {"help-add", "F"}, "PATH is missing"},
        {"an option after --", {"set", "F", "--", "--diff"}, "NAME=VALUE expected: --diff"},
        {"an image timeout of 0",
         {"get", "--image-timeout=0", "F", "A"},
         "--image-timeout is 1 to 86400 seconds, not 0"},
        {"an image timeout past a day",
         {"set", "--image-timeout=86401", "F", "A=1"},
         "--image-timeout is 1 to 86400 seconds, not 86401"},
        {"an image timeout that is no number",
         {"drives", "--image-timeout", "2m", "-a", "I"},
         "--image-timeout is 1 to 86400 seconds, not 2m"},
        {"an image timeout far too large",
         {"get", "--image-timeout=99999999999999", "F", "A"},
         "--image-timeout is 1 to 86400 seconds, not 99999999999999"},
        {"an empty image timeout",
         {"list", "--image-timeout=", "F"},
         "--image-timeout is 1 to 86400 seconds, not "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = Csys(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "csys: " + c.err + "\nTry 'csys --help' for more information.\n");
    }
}

TEST(CsysUsage, HelpAndVersion)
{
    for (const auto &args : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}}) {
        RunResult r = Csys(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.compare(0, 49, "usage: csys get [-a IMAGE]... [--json] FILE NAME\n"), 0)
            << r.out;
        EXPECT_NE(r.out.find("--check"), std::string::npos);
        EXPECT_NE(r.out.find("       csys drives [--json] [--format=FORMAT] -a IMAGE...\n"),
                  std::string::npos);
    }
    RunResult r = Csys({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "csys " CSYSCMD_VERSION "\n");
}

// The "--" ends the options: a file or path may begin with '-'.
TEST(CsysUsage, DoubleDashEndsTheOptions)
{
    TempDir dir;
    WriteFile(dir / "-c.sys", kSys);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    RunResult r = Csys({"get", "--", "-c.sys", "PATH"});
    RunResult r2 = Csys({"help-add", "--", "-c.sys", "-P"});
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "C:\\OS2\n");
    EXPECT_EQ(r2.status, 0) << r2.err;
    EXPECT_NE(ReadFile(dir / "-c.sys").find("SET HELP=-P;\r\n"), std::string::npos);
}

// What the reader and writer refuse reaches the user as one line, and the
// file stays as it was.
class CsysRefusal : public ::testing::Test {
  protected:
    // Runs a set (and for reads, get and list too) and checks the refusal.
    void ExpectRefused(const std::string &name, const std::string &reason, const Env &env,
                       const RunOptions &extra = {}, bool readToo = true)
    {
        std::vector<std::vector<std::string>> runs = {{"set", name, "QORNLS=DISABLE"}};
        if (readToo) {
            runs.push_back({"get", name, "QORNLS"});
            runs.push_back({"list", name});
        }
        for (const auto &args : runs) {
            SCOPED_TRACE(args[0]);
            RunOptions options = extra;
            options.args = args;
            const Files before = Collect(m_root.Path());
            RunResult r = fixture::Run(kCsys, env, options);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(Show(r.err), Show("csys: " + Named(name) + ": " + reason + "\n"));
            EXPECT_EQ(Collect(m_root.Path()), before);
        }
    }
    TempDir m_root;
};

TEST_F(CsysRefusal, ReaderAndWriterRefusalsAreReported)
{
    const std::string nul("SET A=1\r\n\0SET QORNLS=X\r\n\x1a", 26);
    TempDir elsewhere;
    WriteFile(elsewhere / "real.sys", kSys);
    MakeTree(m_root.Path(), {{"c:/NUL.SYS", nul}, {"c:/RO.SYS", kSys}, {"c:/DIR/X", ""}});
    ASSERT_EQ(chmod((m_root / "c:/RO.SYS").c_str(), 0444), 0);
    ASSERT_EQ(symlink((elsewhere / "real.sys").c_str(), (m_root / "c:/OUT.SYS").c_str()), 0);
    const Env env{{"OS2_DRIVES", m_root.Path()}};

    ExpectRefused("C:\\NUL.SYS", "holds a NUL byte: its text would end there", env);
    ExpectRefused(m_root / "c:/NUL.SYS", "holds a NUL byte: its text would end there", {});
    ExpectRefused("C:\\OUT.SYS", "a symlink leads out of the drive", env);
    ExpectRefused("C:\\RO.SYS", "read-only: no write permission bit is set", env, {}, false);
    ExpectRefused("C:\\DIR", "Is a directory", env);
    ExpectRefused("C:\\NONE.SYS", "No such file or directory", env);
    EXPECT_EQ(ReadFile(elsewhere / "real.sys"), kSys);

    // A read-only file can still be read, and previewed.
    RunResult r = Csys({"get", "C:\\RO.SYS", "QORNLS"}, env);
    EXPECT_EQ(r.out, "ENABLE\n");
    r = Csys({"set", "--check", "C:\\RO.SYS", "QORNLS=DISABLE"}, env);
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST_F(CsysRefusal, FileSizeLimitKeepsTheOldFile)
{
    const std::string big = BigConfig(4000); // larger than the message, which the limit binds too
    MakeTree(m_root.Path(), {{"c:/CONFIG.SYS", big}});
    RunOptions limit;
    limit.fsizeLimit = (long)big.size(); // the new file is longer
    ExpectRefused(m_root / "c:/CONFIG.SYS", "File too large", {}, limit, false);
}

TEST_F(CsysRefusal, FullDiskKeepsTheOldFile)
{
    const std::string drive = m_root / "c:";
    MakeDir(drive);
    if (mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=64k") != 0)
        CSYS_SKIP_NEEDS("cannot mount a tmpfs here: " << strerror(errno));
    WriteFile(drive + "/CONFIG.SYS", kSys);
    { // fill what is left
        int fd = open((drive + "/FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        std::string chunk(4096, 'x');
        while (write(fd, chunk.data(), chunk.size()) > 0)
            ;
        while (write(fd, "x", 1) > 0)
            ;
        close(fd);
    }
    ExpectRefused("C:\\CONFIG.SYS", "No space left on device", {{"OS2_DRIVES", m_root.Path()}}, {},
                  false);
    umount2(drive.c_str(), MNT_DETACH);
}

// The headroom is grown before every update: many long values in one call.
TEST(CsysSet, ManyLongValuesInOneCall)
{
    TempDir dir;
    const std::string file = dir / "CONFIG.SYS";
    WriteFile(file, kSys);
    std::vector<std::string> args = {"set", file};
    std::string expected = kSys.substr(0, kSys.size() - 1);
    for (int i = 0; i < 40; i++) {
        std::string name = "V" + std::to_string(i), value(5000 + i, (char)('a' + i % 26));
        args.push_back(name + "=" + value);
        expected += "SET " + name + "=" + value + "\r\n";
    }
    args.push_back("PATH=" + std::string(20000, 'p'));
    expected.replace(expected.find("C:\\OS2"), 6, std::string(20000, 'p'));
    RunResult r = Csys(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(file), expected + "\x1a");
}

TEST(CsysList, OutputThatCannotBeWrittenIsTrouble)
{
    TempDir dir;
    WriteFile(dir / "CONFIG.SYS", kSys);
    RunResult r = fixture::Run(
        "/bin/sh", {}, {{"-c", "exec \"$0\" list \"$1\" >/dev/full", kCsys, dir / "CONFIG.SYS"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "csys: standard output: write error\n");
}

// csys SUB --help (-h, anywhere after SUB) prints that subcommand's usage and the options it
// takes, no other's; every usage line that takes disk images shows [-a IMAGE]...
TEST(CsysUsage, SubcommandHelpIsItsOwn)
{
    const char *const kCommands[] = {
        "get",      "list",        "set", "unset", "path-add", "path-remove", "help-add",
        "line-add", "line-remove", "rem", "unrem", "apply",    "undo",        "drives"};
    const struct {
        const char *command;
        std::vector<std::string> has, lacks;
    } cases[] = {
        {"get", {"--json", "-a IMAGE"}, {"--at", "--all", "--dry-run", "--strict", "--backup"}},
        {"list", {"--all", "--json"}, {"--at", "--check", "--undo-file"}},
        {"set",
         {"--at PLACE", "--strict", "create no SET statement", "-n, --dry-run",
          "--backup[=CONTROL]", "--suffix=SUFFIX", "--undo-file=LOG"},
         {"--at WHERE", "--all", "selects nothing"}},
        {"path-add", {"--at WHERE", "--strict"}, {"--at PLACE", "--all"}},
        {"rem", {"--strict", "selects nothing", "--diff"}, {"--at", "create no SET statement"}},
        {"line-add", {"--at PLACE", "--check"}, {"--strict", "--at WHERE"}},
        {"undo", {"--backup", "-v, --verbose"}, {"--undo-file", "--json", "--at", "--strict"}},
        {"drives", {"--json", "--format=FORMAT", "-a IMAGE"}, {"--dry-run", "--follow-symlinks"}},
    };
    for (const auto &c : cases) {
        for (const auto &args : std::vector<std::vector<std::string>>{
                 {c.command, "--help"}, {c.command, "F", "X", "-h"}}) {
            SCOPED_TRACE(args[0] + " " + args.back());
            RunResult r = Csys(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            const std::string usage = std::string("usage: csys ") + c.command + " ";
            EXPECT_EQ(r.out.compare(0, usage.size(), usage), 0) << r.out;
            for (const char *other : kCommands)
                if (strcmp(other, c.command) != 0) {
                    EXPECT_EQ(r.out.find(std::string("csys ") + other + " "), std::string::npos)
                        << other;
                }
            for (const auto &word : c.has)
                EXPECT_NE(r.out.find(word), std::string::npos) << word << "\n" << r.out;
            for (const auto &word : c.lacks)
                EXPECT_EQ(r.out.find(word), std::string::npos) << word << "\n" << r.out;
        }
    }
    RunResult r = Csys({"--help"});
    for (const char *command : kCommands) {
        SCOPED_TRACE(command);
        size_t at = r.out.find(std::string("csys ") + command + " ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(r.out.compare(at + 6 + strlen(command), 13,
                                strcmp(command, "drives") == 0 ? "[--json] [--f" : "[-a IMAGE]..."),
                  0)
            << r.out.substr(at, 80);
    }
}

// -n is --dry-run; --backup takes coreutils' CONTROL words (a value that is none is a suffix)
// and --suffix, which implies it.
TEST(CsysBackup, ControlWordsAsCoreutilsTakesThem)
{
    const struct {
        const char *name;
        std::vector<std::vector<std::string>> runs; // each run's options; each changes the file
        std::vector<std::string> files;             // the directory afterwards
    } cases[] = {
        {"-n writes nothing", {{"-n"}, {"-n", "--backup"}}, {"CONFIG.SYS"}},
        {"numbered counts up",
         {{"--backup=numbered"}, {"--backup=numbered"}, {"--backup=t"}},
         {"CONFIG.SYS", "CONFIG.SYS.~1~", "CONFIG.SYS.~2~", "CONFIG.SYS.~3~"}},
        {"a unique prefix", {{"--backup=nu"}}, {"CONFIG.SYS", "CONFIG.SYS.~1~"}},
        {"existing: simple until one is numbered",
         {{"--backup=existing"}, {"--backup=numbered"}, {"--backup=nil"}},
         {"CONFIG.SYS", "CONFIG.SYS.bak", "CONFIG.SYS.~1~", "CONFIG.SYS.~2~"}},
        {"simple and never",
         {{"--backup=simple"}, {"--backup=never", "--suffix=~"}},
         {"CONFIG.SYS", "CONFIG.SYS.bak", "CONFIG.SYS~"}},
        {"a value that is no CONTROL word is a suffix",
         {{"--backup=.sav"}, {"--backup=bak"}},
         {"CONFIG.SYS", "CONFIG.SYS.sav", "CONFIG.SYSbak"}},
        {"--suffix implies --backup", {{"--suffix=.old"}}, {"CONFIG.SYS", "CONFIG.SYS.old"}},
        {"none and off whatever else",
         {{"--backup=none", "--suffix=.x"}, {"--backup", "--backup=off"}},
         {"CONFIG.SYS"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "CONFIG.SYS";
        WriteFile(file, "SET A=0\r\n");
        int i = 0;
        for (auto args : c.runs) {
            args.insert(args.begin(), "set");
            args.push_back(file);
            args.push_back("A=" + std::to_string(++i));
            RunResult r = Csys(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(ListDir(dir.Path()), c.files);
        if (c.files.size() > 1) { // the last backup holds the file as the last run found it
            EXPECT_EQ(ReadFile(dir / c.files.back()), "SET A=" + std::to_string(i - 1) + "\r\n");
        }
    }
    TempDir dir;
    const std::string file = dir / "CONFIG.SYS";
    WriteFile(file, "SET A=0\r\n");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refusals[] = {
        {{"set", "--backup=n", file, "A=1"}, "ambiguous --backup CONTROL: n"},
        {{"set", "--backup", "numbered", file, "A=1"},
         "--backup takes its CONTROL after '=': --backup=numbered"},
        {{"set", "--suffix=", file, "A=1"}, "a backup suffix is not empty and holds no '/': "},
        {{"get", "-n", file, "A"}, "no such option here: -n"},
    };
    for (const auto &c : refusals) {
        RunResult r = Csys(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "csys: " + c.err + "\nTry 'csys --help' for more information.\n");
    }
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"CONFIG.SYS"});
}

// The bash completion offers the subcommands, placements and the file's names.
TEST(CsysCompletion, OffersWordsAndNames)
{
    if (!Exists("/bin/bash"))
        CSYS_SKIP_NEEDS("no /bin/bash");
    TempDir dir;
    WriteFile(dir / "C.SYS", "SET PATH=x\r\nset qornls=1\r\nREM\r\n\x1a");
    WriteFile(dir / "U.SYS", "REM DEVICE=C:\\X\\A.SYS /Q\r\nREM SET B=1\r\nrem libpath=.\r\n"
                             "DEVICE=C:\\B.SYS\r\nSET P=C:\\A;D:\\B\r\nSET HELP=H1;H2\r\n\x1a");
    const struct {
        std::string words, reply;
        int cword = -1; // the word completed; -1: the last
    } cases[] = {
        {"csys ''",
         "get list set unset path-add path-remove help-add line-add line-remove rem unrem "
         "apply undo drives --help --version"},
        {"csys set --undo", "--undo-file="},
        {"csys apply --j", "--json"},
        {"csys undo --j", ""},
        {"csys undo C.SYS ''", "C.SYS U.SYS"},
        {"csys he", "help-add"},
        {"csys set --at ''", "end start before-last after-last line:"},
        {"csys help-add --at ''", "end start before: after:"},
        {"csys path-add --at af", "after:"},
        {"csys line-add --at ''", "end start before-last after-last line:"},
        {"csys unrem U.SYS ''", "DEVICE=A.SYS LIBPATH B"}, // the REM'd lines only
        {"csys rem U.SYS DEVICE=", "DEVICE=B.SYS"},
        {"csys path-add U.SYS P --at before:", "before:C:\\\\A before:D:\\\\B"},
        {"csys path-add --at after:D U.SYS P X", "after:D:\\\\B", 3}, // FILE after the cursor
        {"csys path-add U.SYS P --at=after:", "--at=after:C:\\\\A --at=after:D:\\\\B"},
        {"csys help-add U.SYS --at before:H", "before:H1 before:H2"},
        {"csys set --st", "--strict"},
        {"csys line-add C.SYS DEV", "DEVICE= DEVICEHIGH= DEVINFO="},
        {"csys set C.SYS LIB", "LIBPATH="},
        {"csys path-add C.SYS ''", "PATH QORNLS LIBPATH"},
        {"csys path-remove C.SYS PATH ''", "x"},
        {"csys set --at=a", "--at=after-last"},
        {"csys set --dr", "--dry-run"},
        {"csys set --backup=nu", "--backup=numbered"},
        {"csys set --backup=n", "--backup=none --backup=numbered --backup=nil --backup=never"},
        {"csys set --su", "--suffix="},
        {"csys set --suffix .old C.SYS Q", "QORNLS="}, // the suffix is no operand
        {"csys rem --st", "--strict"},
        {"csys get C.SYS Q", "QORNLS"}, // the file's names and the table's keywords
        {"csys get C.SYS PR", "PRINTMONBUFSIZE PRIORITY PRIORITY_DISK_IO PROTECTONLY PROTSHELL"},
        {"csys get C.SYS PA", "PATH PAUSEONERROR"},
        {"csys set --diff C.SYS X=1 Q", "QORNLS="},
        {"csys get C.SYS PATH ''", ""},
        {"csys drives --f", "--format"}, // disk images: no look inside, which would start one
        {"csys get --format=q", "--format=qcow2"},
        {"csys get -a disk.img --format vd", "vdi"},
        {"csys get -a disk.img C.SYS QO", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words);
        const std::string script = // the program as typed is the one asked for names
            "cd \"$1\" && . \"$2\" && COMP_WORDS=(\"$3\" " + c.words.substr(5) +
            ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && " +
            (c.cword >= 0 ? "COMP_CWORD=" + std::to_string(c.cword) + " && " : "") +
            "_csys 2>/dev/null; echo "
            "\"${COMPREPLY[*]}\"";
        RunResult r = fixture::Run("/bin/bash", {},
                                   {{"-c", script, "bash", dir.Path(), CSYS_COMPLETION, kCsys}});
        EXPECT_EQ(r.out, c.reply + "\n") << r.err;
    }
}

} // namespace
