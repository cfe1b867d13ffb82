// The real csys command on every kind of statement: keywords of one value,
// lines of many of a kind, path lists, removal and remarks, a table per subcommand.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csystest.h"

using namespace csystest;

namespace {

// Runs the real csys command on small CONFIG.SYS texts and checks its exit status, its messages
// and the file it leaves. Tables of Case go through RunCases, which gives each case a fresh
// directory and compares the whole file; the tests of selectors that match nothing and the random
// round trip call csys themselves. Expected files are mostly built from kSt with StWith and
// StPlus, so that a case shows just the line that changes. Messages quote line numbers of the
// starting text, so adding or moving lines in kSt or kRescue means correcting those numbers too.
const std::string kSt = "REM boot\r\n"
                        "LIBPATH=.;C:\\OS2\\DLL;\r\n"
                        "SET PATH=C:\\OS2;C:\\OS2\\SYSTEM\r\n"
                        "BASEDEV=IBM1S506.ADD /V\r\n"
                        "DEVICE=C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)\r\n"
                        "REM DEVICE=C:\\OLD\\COM.SYS\r\n"
                        "RUN=C:\\OS2\\EPWDD.EXE\r\n"
                        "FILES=20\r\n"
                        "\x1a";

// kSt with the line that begins with `from` replaced by `to` ("" removes it with its CR LF).
std::string StWith(const std::string &from, const std::string &to)
{
    // Works on a copy, since kSt is shared by all the tables.
    std::string s = kSt;
    size_t at = s.find(from);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so can't be
    // used in a function that returns a string.
    EXPECT_NE(at, std::string::npos) << from;
    // The 2 takes in the CR LF itself, so an empty `to` removes the line without leaving a blank
    // one behind.
    size_t end = s.find("\r\n", at) + 2;
    s.replace(at, end - at, to.empty() ? "" : to + "\r\n");
    return s;
}

// kSt with `line` and CR LF inserted before the line that begins with `before` ("\x1a": the end).
std::string StPlus(const std::string &before, const std::string &line)
{
    // `line` may hold a CR LF of its own to insert two lines at once, as the LineAdd table does
    // with two BASEDEV lines.
    std::string s = kSt;
    // `before` must occur in kSt, as insert throws on npos. With "\x1a" the new line goes ahead of
    // the end-of-file character, which so stays the last byte of the file.
    s.insert(s.find(before), line + "\r\n");
    return s;
}

// A lookup that finds nothing exits with 1 and says nothing: RunCases compares stderr whenever the
// status is not 2, and the err left out of these cases means empty. Status 2 is for a request that
// is refused, such as REM as a keyword. The "=" at the end of each case holds get to leaving the
// file as it was.
TEST(CsysStatements, Get)
{
    // The value is the text after '=' with its blanks: " files = 30" gives " 30", not "30".
    // KEYWORD=FILE-NAME compares the last part of the path without regard to case, so
    // device=com.sys selects C:\OS2\BOOT\COM.SYS (1,3F8,4), arguments and all. LIBPATH and SET
    // LIBPATH are two different statements, and neither stands in for the other.
    const Case cases[] = {
        {"a keyword of one value", kSt, {"get", kFile, "LIBPATH"}, 0, ".;C:\\OS2\\DLL;\n", "="},
        {"in any case", kSt, {"get", kFile, "libpath"}, 0, ".;C:\\OS2\\DLL;\n", "="},
        {"the last one in force",
         "FILES=20\r\n files = 30\r\n\x1a",
         {"get", kFile, "FILES"},
         0,
         " 30\n",
         "="},
        {"many of a kind: each active line, in file order",
         "BASEDEV=A.ADD\r\nREM BASEDEV=R.ADD\r\nX=1\r\nbasedev=C:\\B.ADD /V\r\n\x1a",
         {"get", kFile, "BASEDEV"},
         0,
         "A.ADD\nC:\\B.ADD /V\n",
         "="},
        {"a remark is no statement",
         kSt,
         {"get", kFile, "DEVICE"},
         0,
         "C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)\n",
         "="},
        {"KEYWORD=FILE-NAME",
         kSt,
         {"get", kFile, "device=com.sys"},
         0,
         "C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)\n",
         "="},
        {"KEYWORD=FILE-NAME, none", kSt, {"get", kFile, "DEVICE=NONE.SYS"}, 1, "", "="},
        {"a keyword, none", kSt, {"get", kFile, "IFS"}, 1, "", "="},
        {"SET NAME where NAME is a keyword",
         "LIBPATH=k\r\nSET LIBPATH=s\r\n\x1a",
         {"get", kFile, "SET LIBPATH"},
         0,
         "s\n",
         "="},
        {"the keyword is not its SET",
         "SET LIBPATH=s\r\n\x1a",
         {"get", kFile, "LIBPATH"},
         1,
         "",
         "="},
        {"a SET name that is no keyword",
         kSt,
         {"get", kFile, "PATH"},
         0,
         "C:\\OS2;C:\\OS2\\SYSTEM\n",
         "="},
        {"REM is no statement", kSt, {"get", kFile, "REM"}, 2, "", "="},
    };
    // The count has to be taken here, where cases is still an array; RunCases receives a pointer,
    // whose sizeof would say nothing of the length.
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

// A name that is a keyword is written as KEYWORD=VALUE and another name as SET NAME=VALUE; "SET
// FILES" asks for the variable in spite of the keyword. Keywords that may have many lines are
// refused with 2, since set could not tell which line is meant. One refused operand stops the
// whole command, so A=1 is not written beside DEVICE=X.SYS.
TEST(CsysStatements, Set)
{
    // An existing statement keeps everything up to its '=': "files = 30" set to 40 becomes "files
    // =40". A created one has its keyword in capitals, goes before the "\x1a" and takes the line
    // end the file uses, LF where there is no CR. --at start places just the new statements:
    // BUFFERS and LANG go to the top in the order given, while PATH is changed on its own line.
    const Case cases[] = {
        {"a keyword: the last statement's value",
         kSt,
         {"set", kFile, "LIBPATH=.;D:\\DLL"},
         0,
         "",
         StWith("LIBPATH", "LIBPATH=.;D:\\DLL")},
        {"only the last of several",
         "FILES=20\r\nfiles = 30\r\n\x1a",
         {"set", kFile, "FILES=40"},
         0,
         "",
         "FILES=20\r\nfiles =40\r\n\x1a"},
        {"a keyword, created as KEYWORD=VALUE",
         "X=1\r\n\x1a",
         {"set", kFile, "libpath=.;C:\\OS2\\DLL;"},
         0,
         "",
         "X=1\r\nLIBPATH=.;C:\\OS2\\DLL;\r\n\x1a"},
        {"never a SET of a keyword",
         kSt,
         {"set", kFile, "FILES=30"},
         0,
         "",
         StWith("FILES", "FILES=30")},
        {"SET NAME where NAME is a keyword",
         kSt,
         {"set", kFile, "SET FILES=3"},
         0,
         "",
         StPlus("\x1a", "SET FILES=3")},
        {"many of a kind is refused", kSt, {"set", kFile, "BASEDEV=X.ADD"}, 2, "", "="},
        {"refused whole: nothing of the others",
         kSt,
         {"set", kFile, "A=1", "DEVICE=X.SYS"},
         2,
         "",
         "="},
        {"a keyword and SET names together, the new ones in order",
         kSt,
         {"set", "--at", "start", kFile, "BUFFERS=90", "PATH=C:\\", "LANG=de"},
         0,
         "",
         "BUFFERS=90\r\nSET LANG=de\r\n" + StWith("SET PATH", "SET PATH=C:\\")},
        {"a file without CR: LF",
         "FILES=20\n",
         {"set", kFile, "BUFFERS=90", "A=1"},
         0,
         "",
         "FILES=20\nBUFFERS=90\nSET A=1\n"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

// Selecting nothing is not an error here: the status stays 0, the file is unchanged and stderr has
// one message for each operand without a match. The wording depends on the kind of name, "no SET
// statement of NONE" for a variable and "no IFS line" for a keyword.
TEST(CsysStatements, Unset)
{
    // Blanks matter to what counts as a statement. "set  A=1" and "SET B =2" are both recognized,
    // but "SET  C =3", with extra blanks in both places, is not, so it stays and is reported as
    // missing. A blank within a word, as in "SE T" or "DEV ICE", makes the line no statement of
    // that name at all.
    const Case cases[] = {
        {"a SET", kSt, {"unset", kFile, "PATH"}, 0, "", StWith("SET PATH", "")},
        {"every line of a keyword",
         "FILES=20\r\nX\r\n files = 30\r\n\x1a",
         {"unset", kFile, "files"},
         0,
         "",
         "X\r\n\x1a"},
        {"many of a kind: every active line, the remark stays",
         kSt,
         {"unset", kFile, "DEVICE"},
         0,
         "",
         StWith("DEVICE", "")},
        {"one line of many",
         kSt,
         {"unset", kFile, "BASEDEV=ibm1s506.add"},
         0,
         "",
         StWith("BASEDEV", "")},
        {"several in one write",
         kSt,
         {"unset", kFile, "PATH", "FILES", "RUN"},
         0,
         "",
         "REM boot\r\nLIBPATH=.;C:\\OS2\\DLL;\r\nBASEDEV=IBM1S506.ADD /V\r\n"
         "DEVICE=C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)\r\nREM DEVICE=C:\\OLD\\COM.SYS\r\n\x1a"},
        {"the last line without a line end",
         "A=1\r\nSET X=1",
         {"unset", kFile, "X"},
         0,
         "",
         "A=1\r\n"},
        {"LF lines", "SET X=1\nA=1\n", {"unset", kFile, "X"}, 0, "", "A=1\n"},
        {"none: nothing written, each said",
         kSt,
         {"unset", kFile, "NONE", "IFS"},
         0,
         "",
         "=",
         "csys: @: no SET statement of NONE\ncsys: @: no IFS line\n"},
        {"a blank inside a word makes no statement of the word without it",
         "SE T A=1\r\nSET A B=2\r\nDEV ICE=X.SYS\r\nS ET DEVICE=3\r\n\x1a",
         {"unset", kFile, "A", "AB", "DEVICE", "SET DEVICE"},
         0,
         "",
         "=",
         // SET A B=2 is a statement of no name: no name selects it, nor points to it
         "csys: @: no SET statement of A\ncsys: @: no SET statement of AB\n"
         "csys: @: no DEVICE line\ncsys: @: no SET statement of DEVICE\n"},
        {"blanks after SET and before '=' stand where stored files have them",
         "set  A=1\r\nSET B =2\r\nDEVICE =X.SYS\r\n  libpath = .;\r\nSET  C =3\r\n\x1a",
         {"unset", kFile, "A", "B", "DEVICE", "LIBPATH", "C"},
         0,
         "",
         "SET  C =3\r\n\x1a", // not both runs
         "csys: @: no SET statement of C\n"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(CsysStatements, PathAdd)
{
    // The end of the list keeps its form: LIBPATH ended with ';' and still does, PATH did not and
    // gets none. A list that is new or empty does get one, so adding C to "SET PATH=" gives "SET
    // PATH=C;". Trailing blanks stay behind the new element: "A;;B  " becomes "A;;B;C  ". An --at
    // before: whose element is absent falls back to the end of the list.
    const Case cases[] = {
        {"LIBPATH, which ends with ';' and still does",
         kSt,
         {"path-add", kFile, "LIBPATH", "D:\\APP\\DLL"},
         0,
         "",
         StWith("LIBPATH", "LIBPATH=.;C:\\OS2\\DLL;D:\\APP\\DLL;")},
        {"listed: case, blanks and a trailing backslash",
         kSt,
         {"path-add", kFile, "LIBPATH", "c:\\os2\\dll\\"},
         0,
         "",
         "="},
        {"a SET list",
         kSt,
         {"path-add", kFile, "PATH", "D:\\X", "D:\\Y"},
         0,
         "",
         StWith("SET PATH", "SET PATH=C:\\OS2;C:\\OS2\\SYSTEM;D:\\X;D:\\Y")},
        {"at the start, in the order given",
         kSt,
         {"path-add", "--at", "start", kFile, "PATH", "D:\\1", "D:\\2"},
         0,
         "",
         StWith("SET PATH", "SET PATH=D:\\1;D:\\2;C:\\OS2;C:\\OS2\\SYSTEM")},
        {"after an element",
         kSt,
         {"path-add", "--at=after:c:\\os2", kFile, "PATH", "D:\\1", "D:\\2"},
         0,
         "",
         StWith("SET PATH", "SET PATH=C:\\OS2;D:\\1;D:\\2;C:\\OS2\\SYSTEM")},
        {"before an element",
         kSt,
         {"path-add", "--at", "before:C:\\OS2\\SYSTEM\\", kFile, "PATH", "D:\\1"},
         0,
         "",
         StWith("SET PATH", "SET PATH=C:\\OS2;D:\\1;C:\\OS2\\SYSTEM")},
        {"before an element that is not there: the end",
         kSt,
         {"path-add", "--at", "before:E:\\", kFile, "PATH", "D:\\1"},
         0,
         "",
         StWith("SET PATH", "SET PATH=C:\\OS2;C:\\OS2\\SYSTEM;D:\\1")},
        {"a new SET list",
         kSt,
         {"path-add", kFile, "DPATH", "D:\\1"},
         0,
         "",
         StPlus("\x1a", "SET DPATH=D:\\1;")},
        {"a new LIBPATH",
         "X\r\n\x1a",
         {"path-add", kFile, "LIBPATH", "D:\\1"},
         0,
         "",
         "X\r\nLIBPATH=D:\\1;\r\n\x1a"},
        {"C:\\ is not C:",
         "SET PATH=C:\r\n\x1a",
         {"path-add", kFile, "PATH", "C:\\"},
         0,
         "",
         "SET PATH=C:;C:\\\r\n\x1a"},
        {"a path given twice, added once",
         "SET PATH=A\r\n\x1a",
         {"path-add", kFile, "PATH", "B", "b"},
         0,
         "",
         "SET PATH=A;B\r\n\x1a"},
        {"empty elements and trailing blanks stay",
         "SET PATH=A;;B  \r\n\x1a",
         {"path-add", kFile, "PATH", "C"},
         0,
         "",
         "SET PATH=A;;B;C  \r\n\x1a"},
        {"an empty list takes no ';' before",
         "SET PATH=\r\n\x1a",
         {"path-add", kFile, "PATH", "C"},
         0,
         "",
         "SET PATH=C;\r\n\x1a"},
        {"a file without CR", "A\n", {"path-add", kFile, "PATH", "C"}, 0, "", "A\nSET PATH=C;\n"},
        {"not a list", kSt, {"path-add", kFile, "FILES", "C"}, 2, "", "="},
        {"a path with ';'", kSt, {"path-add", kFile, "PATH", "C;D"}, 2, "", "="},
        {"a path with a blank around it", kSt, {"path-add", kFile, "PATH", "C "}, 2, "", "="},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(CsysStatements, PathRemove)
{
    const Case cases[] = {
        {"one element",
         kSt,
         {"path-remove", kFile, "PATH", "c:\\os2\\system\\"},
         0,
         "",
         StWith("SET PATH", "SET PATH=C:\\OS2")},
        {"from LIBPATH, the first",
         kSt,
         {"path-remove", kFile, "LIBPATH", "."},
         0,
         "",
         StWith("LIBPATH", "LIBPATH=C:\\OS2\\DLL;")},
        {"every element that matches",
         "SET PATH=A;B;a ;C\r\n\x1a",
         {"path-remove", kFile, "PATH", "A"},
         0,
         "",
         "SET PATH=B;C\r\n\x1a"},
        {"several",
         "SET PATH=A;B;C;\r\n\x1a",
         {"path-remove", kFile, "PATH", "C", "A"},
         0,
         "",
         "SET PATH=B;\r\n\x1a"},
        {"none matches",
         kSt,
         {"path-remove", kFile, "PATH", "D:\\"},
         0,
         "",
         "=",
         "csys: @: no element of SET PATH (line 3) is D:\\\n"},
        {"no such list",
         kSt,
         {"path-remove", kFile, "DPATH", "D:\\"},
         0,
         "",
         "=",
         "csys: @: no SET statement of DPATH; SET PATH is at line 3\n"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(CsysStatements, LineAdd)
{
    const Case cases[] = {
        {"the same key: its text where it stands",
         kSt,
         {"line-add", kFile, "BASEDEV=IBM1S506.ADD /A"},
         0,
         "",
         StWith("BASEDEV", "BASEDEV=IBM1S506.ADD /A")},
        {"the same file name by another path",
         kSt,
         {"line-add", kFile, "DEVICE=D:\\NEW\\com.sys (2)"},
         0,
         "",
         StWith("DEVICE", "DEVICE=D:\\NEW\\com.sys (2)")},
        {"a new key: after the last of its keyword",
         kSt,
         {"line-add", kFile, "BASEDEV=DANIS506.ADD", "BASEDEV=OS2DASD.DMD"},
         0,
         "",
         StPlus("DEVICE=", "BASEDEV=DANIS506.ADD\r\nBASEDEV=OS2DASD.DMD")},
        {"a keyword without lines: at the end",
         kSt,
         {"line-add", kFile, "IFS=C:\\OS2\\HPFS.IFS /CACHE:2048"},
         0,
         "",
         StPlus("\x1a", "IFS=C:\\OS2\\HPFS.IFS /CACHE:2048")},
        {"--at start, in the order given",
         kSt,
         {"line-add", "--at", "start", kFile, "RUN=X.EXE", "CALL=Y.EXE"},
         0,
         "",
         "RUN=X.EXE\r\nCALL=Y.EXE\r\n" + kSt},
        {"--at line:N",
         kSt,
         {"line-add", "--at", "line:2", kFile, "DEVICE=X.SYS"},
         0,
         "",
         StPlus("LIBPATH", "DEVICE=X.SYS")},
        {"--at end",
         kSt,
         {"line-add", "--at", "end", kFile, "BASEDEV=N.ADD"},
         0,
         "",
         StPlus("\x1a", "BASEDEV=N.ADD")},
        {"already so: nothing written",
         kSt,
         {"line-add", kFile, "RUN=C:\\OS2\\EPWDD.EXE"},
         0,
         "",
         "="},
        {"a file without CR",
         "BASEDEV=A.ADD\nX\n",
         {"line-add", kFile, "BASEDEV=B.ADD"},
         0,
         "",
         "BASEDEV=A.ADD\nBASEDEV=B.ADD\nX\n"},
        {"a keyword of one value", kSt, {"line-add", kFile, "LIBPATH=X"}, 2, "", "="},
        {"no keyword", kSt, {"line-add", kFile, "FOO=X"}, 2, "", "="},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(CsysStatements, LineRemove)
{
    const Case cases[] = {
        {"by file name",
         kSt,
         {"line-remove", kFile, "BASEDEV=IBM1S506.ADD"},
         0,
         "",
         StWith("BASEDEV", "")},
        {"the remark stays",
         kSt,
         {"line-remove", kFile, "device=com.sys"},
         0,
         "",
         StWith("DEVICE", "")},
        {"every line of the key",
         "RUN=A.EXE\r\nRUN=C:\\A.EXE x\r\nRUN=B.EXE\r\n\x1a",
         {"line-remove", kFile, "RUN=a.exe"},
         0,
         "",
         "RUN=B.EXE\r\n\x1a"},
        {"none",
         kSt,
         {"line-remove", kFile, "BASEDEV=NONE.ADD"},
         0,
         "",
         "=",
         "csys: @: no BASEDEV line is NONE.ADD\n"},
        {"a keyword of one value", kSt, {"line-remove", kFile, "LIBPATH=X"}, 2, "", "="},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

// rem looks at active lines only and unrem at remarked ones only. In kSt both an active line and a
// remark name COM.SYS, so unrem of DEVICE=COM.SYS opens the remark and leaves two active lines.
TEST(CsysStatements, RemAndUnrem)
{
    // REM goes after the leading blanks, not in front of them, and unrem takes out the word with
    // the blanks that follow it: "rem   RUN=X.EXE" becomes "RUN=X.EXE". A remark of plain words
    // such as "REM boot" is not selected.
    const Case cases[] = {
        {"rem a line",
         kSt,
         {"rem", kFile, "DEVICE=COM.SYS"},
         0,
         "",
         StWith("DEVICE", "REM DEVICE=C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)")},
        {"rem a SET",
         kSt,
         {"rem", kFile, "PATH"},
         0,
         "",
         StWith("SET PATH", "REM SET PATH=C:\\OS2;C:\\OS2\\SYSTEM")},
        {"rem every line of a keyword, after the leading blanks",
         "  BASEDEV=A.ADD\r\nBASEDEV=B.ADD\r\n\x1a",
         {"rem", kFile, "BASEDEV"},
         0,
         "",
         "  REM BASEDEV=A.ADD\r\nREM BASEDEV=B.ADD\r\n\x1a"},
        {"rem nothing", kSt, {"rem", kFile, "IFS"}, 0, "", "=", "csys: @: no IFS line\n"},
        {"unrem a remark",
         kSt,
         {"unrem", kFile, "DEVICE=COM.SYS"},
         0,
         "",
         StWith("REM DEVICE", "DEVICE=C:\\OLD\\COM.SYS")},
        {"unrem takes REM and its blanks",
         "rem   RUN=X.EXE\r\nREM RUN=Y.EXE\r\nREM boot\r\n\x1a",
         {"unrem", kFile, "RUN=X.EXE"},
         0,
         "",
         "RUN=X.EXE\r\nREM RUN=Y.EXE\r\nREM boot\r\n\x1a"},
        {"unrem nothing",
         kSt,
         {"unrem", kFile, "PATH"},
         0,
         "",
         "=",
         "csys: @: no remarked SET statement of PATH; SET PATH is at line 3\n"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

// An edit that selects nothing says so with the nearest line or element the file has; exit 0
// as before, and --strict makes it exit 2 with nothing written (on the command line and in a
// script alike).  The statement a misspelt SET name would create beside the one meant is
// refused; "SET NAME" creates it.
const std::string kRescue = "SET PATH=C:\\OS2;C:\\APP\\BIN;D:\\TOOLS\r\n"
                            "LIBPATH=.;C:\\OS2\\DLL;\r\n"
                            "BASEDEV=DANIS506.ADD /V\r\n"
                            "REM BASEDEV=IBM1S506.ADD\r\n"
                            "DEVICE=C:\\OS2\\BOOT\\COM.SYS\r\n"
                            "SET R100=1\r\n"
                            "\x1a";

// Nearness serves two purposes with different limits. As a hint it only adds to a message, and the
// PathRemove table has DPATH pointing to PATH; as a reason to refuse a new SET it is narrower, so
// DPATH is created while PAHT and PATHH are not. Names that differ in a number, R100 and R101, are
// taken as a series and bring neither hint nor refusal.
TEST(CsysNothingSelected, SaidWithTheNearestLine)
{
    // A table of its own, because RunCases does not compare stderr when the status is 2, and here
    // that text is the point. `after` is also different: unless it is "=", it is a piece that the
    // file must contain, not the whole file. For unset of R100 the piece joins the DEVICE line to
    // "\x1a", which can only match once the line between them is gone.
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string err; // kFile for the path
        std::string after;
    } cases[] = {
        {"rem without the .ADD",
         {"rem", kFile, "BASEDEV=DANIS506"},
         0,
         "csys: @: no BASEDEV line is DANIS506; BASEDEV=DANIS506.ADD is at line 3\n",
         "="},
        {"rem of a line remarked already",
         {"rem", kFile, "BASEDEV=IBM1S506.ADD"},
         0,
         "csys: @: no BASEDEV line is IBM1S506.ADD; REM BASEDEV=IBM1S506.ADD is at line 4\n",
         "="},
        {"unrem of an active line",
         {"unrem", kFile, "BASEDEV=DANIS506.ADD"},
         0,
         "csys: @: no remarked BASEDEV line is DANIS506.ADD; BASEDEV=DANIS506.ADD is at line 3\n",
         "="},
        {"unrem, one byte off",
         {"unrem", kFile, "BASEDEV=IBM1S506.AD"},
         0,
         "csys: @: no remarked BASEDEV line is IBM1S506.AD; REM BASEDEV=IBM1S506.ADD is at line "
         "4\n",
         "="},
        {"line-remove, a path counts by its last part",
         {"line-remove", kFile, "DEVICE=D:\\COMM.SYS"},
         0,
         "csys: @: no DEVICE line is D:\\COMM.SYS; DEVICE=COM.SYS is at line 5\n",
         "="},
        {"unset, a swap",
         {"unset", kFile, "PAHT"},
         0,
         "csys: @: no SET statement of PAHT; SET PATH is at line 1\n",
         "="},
        {"unset, nothing near",
         {"unset", kFile, "XYZZY", "IFS"},
         0,
         "csys: @: no SET statement of XYZZY\ncsys: @: no IFS line\n",
         "="},
        {"path-remove, one byte off",
         {"path-remove", kFile, "PATH", "C:\\APP\\BIM"},
         0,
         "csys: @: no element of SET PATH (line 1) is C:\\APP\\BIM; C:\\APP\\BIN is\n",
         "="},
        {"path-remove of a list the file lacks",
         {"path-remove", kFile, "PAHT", "C:\\APP"},
         0,
         "csys: @: no SET statement of PAHT; SET PATH is at line 1\n",
         "="},
        {"what matched is not said",
         {"path-remove", kFile, "PATH", "c:\\app\\bin\\"},
         0,
         "",
         "SET PATH=C:\\OS2;D:\\TOOLS\r\n"},
        {"--strict: exit 2, nothing written",
         {"rem", "--strict", kFile, "BASEDEV=DANIS506"},
         2,
         "csys: @: no BASEDEV line is DANIS506; BASEDEV=DANIS506.ADD is at line 3 (--strict: "
         "nothing was written)\n",
         "="},
        {"--strict: one operand of two selects nothing",
         {"unset", "--strict", kFile, "R100", "R101"},
         2,
         "csys: @: no SET statement of R101 (--strict: nothing was written)\n",
         "="},
        {"--strict with everything selected",
         {"unset", kFile, "--strict", "R100"},
         0,
         "",
         "DEVICE=C:\\OS2\\BOOT\\COM.SYS\r\n\x1a"},
        {"path-add of a misspelt list",
         {"path-add", kFile, "PAHT", "C:\\APP"},
         2,
         "csys: @: did you mean PATH? (SET PATH is at line 1; write \"SET PAHT\" as the name to "
         "make SET PAHT)\n",
         "="},
        {"set of a misspelt name",
         {"set", kFile, "PATHH=C:\\OS2"},
         2,
         "csys: @: did you mean PATH? (SET PATH is at line 1; write \"SET PATHH\" as the name to "
         "make SET PATHH)\n",
         "="},
        {"\"SET NAME\" creates it",
         {"path-add", kFile, "SET PAHT", "C:\\APP"},
         0,
         "",
         "SET PAHT=C:\\APP;\r\n\x1a"},
        {"DPATH is no misspelling of PATH",
         {"path-add", kFile, "DPATH", "C:\\APP"},
         0,
         "",
         "SET DPATH=C:\\APP;\r\n\x1a"},
        {"names of a series", {"set", kFile, "R101=1"}, 0, "", "SET R101=1\r\n\x1a"},
        {"a keyword's misspelling as before",
         {"set", kFile, "PROTSHEL=X"},
         2,
         "csys: @: did you mean PROTSHELL? (write SET PROTSHEL=... to make a SET variable)\n",
         "="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "CONFIG.SYS";
        WriteFile(file, kRescue);
        // Taken before the run, so that inode and modification time can show afterwards whether
        // the file was written again.
        FileState before = StateOf(file);
        RunResult r = Csys(With(c.args, file));
        EXPECT_EQ(r.status, c.status) << r.err;
        // Compared for every status, 2 included, with each "@" in the expected text turned into
        // the path of this case's file.
        EXPECT_EQ(r.err, WithPath(c.err, file));
        if (c.after == "=") {
            EXPECT_EQ(ReadFile(file), kRescue);
            // Equal content is not enough: a command that wrote the same bytes back would pass the
            // comparison above, but not this one.
            ExpectNotRewritten(before, file);
        } else {
            EXPECT_NE(ReadFile(file).find(c.after), std::string::npos) << Show(ReadFile(file));
        }
    }
}

TEST(CsysNothingSelected, StrictInAScriptWritesNothing)
{
    TempDir dir;
    const std::string file = dir / "CONFIG.SYS", script = dir / "s.csys";
    WriteFile(file, kRescue);
    // --strict stands on one line of the script here, after the operand, and still decides for the
    // whole run.
    WriteFile(script, "path-add PATH C:\\NEW\nrem BASEDEV=DANIS506 --strict\n");
    RunResult r = Csys({"apply", file, script});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "csys: " + script +
                         ":2: no BASEDEV line is DANIS506; BASEDEV=DANIS506.ADD is at "
                         "line 3 (--strict: nothing was written)\n"
                         "csys: " +
                         file + ": the edit of line 2 was refused: nothing was written\n");
    EXPECT_EQ(ReadFile(file), kRescue);
    WriteFile(script, "path-add PATH C:\\NEW\nrem BASEDEV=DANIS506\n"); // without: said, made
    r = Csys({"apply", file, script});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "csys: " + script +
                         ":2: no BASEDEV line is DANIS506; BASEDEV=DANIS506.ADD is at line 3\n");
    // The path-add took effect although the next edit selected nothing; kRescue has no C:\NEW, so
    // finding it proves the write.
    EXPECT_NE(ReadFile(file).find("C:\\NEW"), std::string::npos);
}

// Without --all the output is NAME=VALUE of the SET statements, without the word SET; with it,
// other statements are listed as well and SET is shown. Remarks appear in neither.
TEST(CsysStatements, ListAll)
{
    const Case cases[] = {
        {"SET names only without --all",
         kSt,
         {"list", kFile},
         0,
         "PATH=C:\\OS2;C:\\OS2\\SYSTEM\n",
         "="},
        {"every statement in force, as written",
         kSt,
         {"list", "--all", kFile},
         0,
         "LIBPATH=.;C:\\OS2\\DLL;\nSET PATH=C:\\OS2;C:\\OS2\\SYSTEM\nBASEDEV=IBM1S506.ADD /V\n"
         "DEVICE=C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)\nRUN=C:\\OS2\\EPWDD.EXE\nFILES=20\n",
         "="},
        {"of one value the last, of many each",
         "FILES=20\r\nRUN=A\r\nfiles = 30\r\nRUN=B\r\nSET A=1\r\nSET A=2\r\n\x1a",
         {"list", "--all", kFile},
         0,
         "RUN=A\nFILES= 30\nRUN=B\nSET A=2\n",
         "="},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

// rem and then unrem of the same selector give the file back byte for byte.
TEST(CsysStatements, UnremAfterRemGivesTheFileBack)
{
    // No remark of a selector before: unrem would take that one's REM too.
    const char *const pieces[] = {
        "DEVICE=C:\\A\\X.SYS /Q\r\n", "  basedev = Y.ADD\r\n", "RUN=X.SYS\n", "REM boot\r\n",
        "SET PATH=C:\\\r\n",          "\tDEVICE=d:x.sys",      "\r\n",        "LIBPATH=.\r"};
    // The selectors cover a single key, whole keywords and a SET name. A text may have no line for
    // the one chosen; then both commands must succeed and leave it alone.
    const char *const selectors[] = {"DEVICE=x.sys", "BASEDEV", "PATH", "LIBPATH", "RUN=X.SYS"};
    // A fixed seed gives the same sequence in each run, so a failing round can be repeated.
    std::mt19937 rng(777);
    TempDir dir;
    const std::string file = dir / "CONFIG.SYS";
    for (int round = 0; round < 40; round++) {
        std::string text;
        // From 0 to 7 pieces, so an empty file is among the cases. Pieces are joined as they are:
        // one without a line end runs into the next, and "LIBPATH=.\r" followed by "\r\n" leaves
        // an extra CR before the line end.
        for (size_t i = 0, n = rng() % 8; i < n; i++)
            text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        // About half the texts end with the end-of-file character; in the others the last line may
        // have no line end at all.
        if (rng() % 2)
            text += "\x1a";
        const std::string selector = selectors[rng() % (sizeof selectors / sizeof selectors[0])];
        // Puts the text and the selector into a failure message, which is enough to repeat the
        // round by hand.
        SCOPED_TRACE(Show(text) + " " + selector);
        WriteFile(file, text);
        RunResult r = Csys({"rem", file, selector});
        // ASSERT ends the test here, as the comparison after unrem would mean nothing if rem had
        // failed.
        ASSERT_EQ(r.status, 0) << r.err;
        r = Csys({"unrem", file, selector});
        ASSERT_EQ(r.status, 0) << r.err;
        // Compares with the text from before both commands, so a blank, a line end or a letter's
        // case changed by either one fails the round.
        EXPECT_EQ(Show(ReadFile(file)), Show(text));
    }
}

} // namespace
