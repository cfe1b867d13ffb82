// Every statement: the keyword table, lookups by keyword and key, one-value statements, removal,
// many-of-a-kind lines and remarks.  Each edit runs in a buffer of exactly the text and its
// growth bound, and is held both to the bytes the row expects and to the reference (stmtref.h).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csys.h"
#include "fixture.h"
#include "spancheck.h"
#include "stmtcheck.h"
#include "stmtref.h"
#include "textbuf.h"

using fixture::Show;
using stmtcheck::Expect;
using stmtcheck::PlaceOf;

namespace {

// Runs the statement calls of csys.h over tables of small texts and compares each outcome with
// ref, a second implementation of the same rules. An edit row is copied into a TextBuf, edited
// there, and handed to Expect with the return code, the change count, the reference's result for
// the same arguments and the text the row spells out. Lookups are compared by line offset, since a
// pointer means something in its own buffer only. The span rows at the end run an edit twice, with
// and without a log, and let spancheck replay what the log gathered. Tests share nothing but
// constant data, so they can run in any order.
const ULONG LF = CSYS_NL_LF, CRLF = CSYS_NL_CRLF;

// Goes at the table from both sides: names written out here must get the right kind, and then the
// names the table itself lists must get the kind it lists them with.
TEST(Keywords, TableKindsAndOrder)
{
    // These 28 names, the five load keywords, DEVINFO, SET and REM make the 36 that the lower
    // bound further down asks for.
    const char *one[] = {
        "LIBPATH",         "PROTSHELL",   "SHELL",    "SWAPPATH",       "BUFFERS",
        "THREADS",         "MAXWAIT",     "MEMMAN",   "PRIORITY",       "PRIORITY_DISK_IO",
        "DISKCACHE",       "CODEPAGE",    "COUNTRY",  "IOPL",           "PAUSEONERROR",
        "AUTOFAIL",        "BREAK",       "RMSIZE",   "PROTECTONLY",    "TIMESLICE",
        "PRINTMONBUFSIZE", "DUMPPROCESS", "TRAPDUMP", "SUPPRESSPOPUPS", "FCBS",
        "FILES",           "LASTDRIVE",   "DOS"};
    for (const char *kw : one)
        EXPECT_EQ(CsysKeywordKind(kw), CSYS_KW_ONE) << kw;
    for (const char *kw : {"DEVICE", "BASEDEV", "IFS", "RUN", "CALL"})
        EXPECT_EQ(CsysKeywordKind(kw), CSYS_KW_LOAD) << kw;
    EXPECT_EQ(CsysKeywordKind("DEVINFO"), CSYS_KW_DEVINFO);
    EXPECT_EQ(CsysKeywordKind("set"), CSYS_KW_SET);
    EXPECT_EQ(CsysKeywordKind("Rem"), CSYS_KW_REM);
    EXPECT_EQ(CsysKeywordKind("libPath"), CSYS_KW_ONE);
    // Near misses show that the whole word has to match: one letter more, one less, the empty
    // string, and the keyword with a '=' or a blank still attached all give CSYS_KW_NONE.
    for (const char *kw : {"LIBPATHX", "LIBPAT", "", "PATH", "HELP", "LIBPATH=", " LIBPATH"})
        EXPECT_EQ(CsysKeywordKind(kw), CSYS_KW_NONE) << kw;
    // A null keyword is an allowed argument and counts as no keyword.
    EXPECT_EQ(CsysKeywordKind(nullptr), CSYS_KW_NONE);

    // Starting from the empty string makes the first comparison in the loop demand a name that is
    // not empty.
    std::string prev;
    ULONG n = 0;
    USHORT kind = 0;
    // The index runs until the table returns null, so n holds the number of entries afterwards.
    for (const char *kw; (kw = CsysKeywordAt(n, &kind)) != nullptr; n++) {
        EXPECT_LT(prev, kw); // ASCII order, each once
        // Strictly less, so that a buffer of CSYS_CCH_KEYWORD bytes has room for the longest name
        // and its NUL.
        EXPECT_LT(strlen(kw), (size_t)CSYS_CCH_KEYWORD);
        EXPECT_EQ(CsysKeywordKind(kw), kind) << kw;
        // Names are held in upper case. The edits below rely on it when they create a line:
        // "Threads" is asked for and "THREADS=256" is written.
        EXPECT_EQ(ref::Upper(kw), kw);
        prev = kw;
    }
    // A lower bound and not an exact count, so the table may grow without touching this test. It
    // already holds names missing from the lists above, such as DEVICEHIGH and
    // VIRTUALADDRESSLIMIT, which the walk test uses.
    EXPECT_GE(n, 36u);
    // n is now one past the last entry. The call must still return null there, and must accept a
    // null pointer for the kind.
    EXPECT_EQ(CsysKeywordAt(n, nullptr), nullptr);
}

// The bash completion's keyword lists are the table's, kind by kind.
TEST(Keywords, CompletionListsAreTheTable)
{
    FILE *f = fopen(CSYS_COMPLETION, "r");
    // Stops the test here, because reading from a null FILE would crash instead of reporting the
    // path that failed.
    ASSERT_NE(f, nullptr) << CSYS_COMPLETION;
    std::string one, many;
    // fgets splits a line longer than 4095 bytes. A keyword list that outgrew this would be read
    // cut off and no longer equal the table's, so enlarge the buffer if the lists ever come near
    // that.
    char line[4096];
    while (fgets(line, sizeof line, f) != nullptr) {
        std::string l = line;
        // A list is taken from a line that begins with the prefix at column 0, up to the next
        // quote. For _csys_one='AUTOFAIL BREAK' the prefix is 11 bytes and the closing quote is at
        // 25, so 14 bytes are copied. Should the prefix occur on two lines, the later one wins.
        for (auto [prefix, out] :
             {std::pair<std::string, std::string *>{"_csys_one='", &one}, {"_csys_many='", &many}})
            if (l.compare(0, prefix.size(), prefix) == 0)
                *out = l.substr(prefix.size(), l.find('\'', prefix.size()) - prefix.size());
    }
    fclose(f);
    std::string tableOne, tableMany;
    USHORT kind;
    for (ULONG i = 0; const char *kw = CsysKeywordAt(i, &kind); i++) {
        // One-value keywords go to one list, load keywords and DEVINFO to the other. SET and REM
        // belong to neither and get a null target, which the check below skips.
        std::string *out = kind == CSYS_KW_ONE                               ? &tableOne
                           : kind == CSYS_KW_LOAD || kind == CSYS_KW_DEVINFO ? &tableMany
                                                                             : nullptr;
        // Joins with a single blank and in table order. The comparison is of whole strings, so the
        // completion script must keep the same order and spacing, not just the same set of words.
        if (out != nullptr)
            *out += (out->empty() ? "" : " ") + std::string(kw);
    }
    EXPECT_EQ(one, tableOne);
    EXPECT_EQ(many, tableMany);
}

// A CR anywhere before the marker makes the answer CR LF, and a text without one gets LF.
TEST(Keywords, NewlineOfTheText)
{
    EXPECT_EQ(CsysNewlineOf("A=1\nB=2\n\x1a"), LF);
    EXPECT_EQ(CsysNewlineOf("\x1a"), LF);
    // Mixed line ends: the one CR decides, although the last line ends in LF alone.
    EXPECT_EQ(CsysNewlineOf("A=1\r\nB=2\n\x1a"), CRLF);
    EXPECT_EQ(CsysNewlineOf("A=1\nB=2\n\x1a\r\n"), LF); // a CR after the marker is no text's
    // The CR need not be followed by LF to count.
    EXPECT_EQ(CsysNewlineOf("A=1\rB=2\n\x1a\r\n"), CRLF);
    EXPECT_EQ(CsysNewlineOf(""), LF);
    // Null and the empty text differ: no text at all gives CR LF, an empty one gives LF.
    EXPECT_EQ(CsysNewlineOf(nullptr), CRLF);
    // nothing past the marker is read: a text that ends there without a NUL, in a heap block
    // of exactly its bytes (AddressSanitizer sees a read beyond)
    const char kBytes[] = {'A', '\n', '\x1a'};
    // The three bytes are copied to the heap without a NUL, so the marker is the one thing that
    // can stop the scan. A string literal would hide an overrun behind its terminator.
    std::vector<char> exact(kBytes, kBytes + sizeof kBytes);
    EXPECT_EQ(CsysNewlineOf(exact.data()), LF);
}

// A CONFIG.SYS with real lines: odd blanks, mixed case, remarks, arguments.
const std::string kConfig = "REM DEVICE=C:\\OS2\\BOOT\\COM.SYS\r\n"
                            "  basedev = IBM1S506.ADD /A:0 /!DM\r\n"
                            "DEVICE=C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)\r\n"
                            "LIBPATH=.;C:\\OS2\\DLL;\r\n"
                            "\r\n"
                            "  set path =C:\\OS2\r\n"
                            "DEVINFO=SCR,VGA,C:\\OS2\\BOOT\\VIOTBL.DCP\r\n"
                            "SET LIBPATH=NOT.THE.LIBPATH\r\n"
                            "PATH=NOT A STATEMENT OF THE TABLE\r\n"
                            "libpath = X\r\n"
                            "RUN=C:\\OS2\\SYSTEM\\LOGDAEM.EXE\r\n"
                            "BASEDEV=OS2DASD.DMD\x1a"
                            "BASEDEV=AFTER.MARKER\r\n";

// Walks kConfig from top to bottom. Of its lines the walk must pass over the remark, the empty
// line, the PATH= line and what follows the marker, which leaves the nine statements listed here.
TEST(Statements, StepsThroughEveryStatementInFileOrder)
{
    TextBuf buf(kConfig);
    // The keyword is expected in the table's spelling, while key and value are the text's own
    // bytes. "  set path =C:\OS2" gives SET but "path", and "libpath = X" gives the value " X",
    // its blank included.
    const struct {
        USHORT kind;
        const char *keyword, *key, *value;
    } expect[] = {
        {CSYS_KW_LOAD, "BASEDEV", "IBM1S506.ADD", " IBM1S506.ADD /A:0 /!DM"},
        {CSYS_KW_LOAD, "DEVICE", "COM.SYS", "C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)"},
        {CSYS_KW_ONE, "LIBPATH", "", ".;C:\\OS2\\DLL;"},
        {CSYS_KW_SET, "SET", "path", "C:\\OS2"},
        {CSYS_KW_DEVINFO, "DEVINFO", "SCR", "SCR,VGA,C:\\OS2\\BOOT\\VIOTBL.DCP"},
        {CSYS_KW_SET, "SET", "LIBPATH", "NOT.THE.LIBPATH"},
        {CSYS_KW_ONE, "LIBPATH", "", " X"},
        {CSYS_KW_LOAD, "RUN", "LOGDAEM.EXE", "C:\\OS2\\SYSTEM\\LOGDAEM.EXE"},
        {CSYS_KW_LOAD, "BASEDEV", "OS2DASD.DMD", "OS2DASD.DMD"},
    };
    CSYSSTMT st;
    PSZ psz = nullptr;
    std::vector<size_t> lines;
    for (const auto &e : expect) {
        SCOPED_TRACE(e.value);
        // A null position starts the walk, and the line just returned is handed back to get the
        // one after it. Null for both keyword and key selects statements of any kind.
        psz = CsysNextStatement(buf.Ptr(), psz, nullptr, nullptr, &st);
        // Has to stop the test: st describes nothing usable without a line, and a null position
        // would start the walk over.
        ASSERT_NE(psz, nullptr);
        EXPECT_EQ(st.pszLine, psz);
        EXPECT_EQ(st.usKind, e.kind);
        EXPECT_STREQ(st.pszKeyword, e.keyword);
        // Key and value are a pointer and a length into the text, with no NUL behind them, so they
        // must be built into strings by count. The keyword is a terminated string and can be
        // compared directly.
        EXPECT_EQ(std::string(st.pchKey, st.cchKey), e.key);
        EXPECT_EQ(std::string(st.pchValue, st.cchValue), e.value);
        EXPECT_EQ(ref::KindOfLine(ref::LineAt(kConfig, (size_t)buf.IndexOf(psz))), e.kind);
        lines.push_back((size_t)buf.IndexOf(psz));
    }
    // With no line end to step over, the next line starts right at the marker, and that is what
    // ends the walk in the following call.
    EXPECT_EQ(st.pchNext, buf.At(kConfig.find('\x1a'))); // the last line has no line end
    EXPECT_EQ(CsysNextStatement(buf.Ptr(), psz, nullptr, nullptr, &st), nullptr);
    // the reference sees the same statements
    std::vector<size_t> refLines;
    // The reference classifies line by line without any walk, so equal offset lists show that the
    // walk neither skipped nor repeated a statement.
    for (size_t l : ref::Lines(kConfig))
        if (ref::KindOfLine(ref::LineAt(kConfig, l)) != CSYS_KW_NONE)
            refLines.push_back(l);
    EXPECT_EQ(lines, refLines);
    // Reading must leave the text untouched, including the bytes after the marker.
    EXPECT_EQ(Show(buf.Str()), Show(kConfig));
}

// The same selectors go to the count, to the find and to the reference. A refused selector and one
// that matches nothing look alike here: a count of 0 and a null line.
TEST(Statements, SelectorsFindAndCount)
{
    TextBuf buf(kConfig);
    const struct {
        const char *keyword, *key;
        ULONG count;
        const char *lastValue; // nullptr: none
    } cases[] = {
        {"BASEDEV", nullptr, 2, "OS2DASD.DMD"},
        {"basedev", "ibm1s506.add", 1, " IBM1S506.ADD /A:0 /!DM"},
        {"BASEDEV", "D:\\OTHER\\IBM1S506.ADD /V", 1, " IBM1S506.ADD /A:0 /!DM"}, // reduced
        {"DEVICE", "COM.SYS", 1, "C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)"},            // not the remark
        {"LIBPATH", nullptr, 2, " X"},                                           // the one in force
        {"SET", "PATH", 1, "C:\\OS2"},
        {"SET", "libpath", 1, "NOT.THE.LIBPATH"},
        {"SET", nullptr, 0, nullptr}, // refused: SET without a name finds and counts nothing
        {"set", "", 0, nullptr},
        {"DEVINFO", "SCR,EGA", 1, "SCR,VGA,C:\\OS2\\BOOT\\VIOTBL.DCP"},
        {"DEVINFO", "KBD", 0, nullptr},
        {"IFS", nullptr, 0, nullptr},
        {"BASEDEV", "AFTER.MARKER", 0, nullptr}, // after the marker: never seen
        {"PATH", nullptr, 0, nullptr},           // refused: no keyword of the table
        {"REM", nullptr, 0, nullptr},
        {"LIBPATH", "X", 0, nullptr},   // refused: a key for a one-value keyword
        {"DEVICE", "C:\\", 0, nullptr}, // refused: a key that names no file
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " " + (c.key ? c.key : "(null)"));
        CSYSSTMT st;
        EXPECT_EQ(CsysCountStatements(buf.Ptr(), c.keyword, c.key), c.count);
        PSZ psz = CsysFindStatement(buf.Ptr(), c.keyword, c.key, &st);
        ref::Sel sel = ref::Resolve(c.keyword, c.key);
        // A selector the reference refuses must not reach Selected, so it is turned into an empty
        // list, which then has to match a count of 0.
        std::vector<size_t> v = sel.ok ? ref::Selected(kConfig, sel) : std::vector<size_t>();
        EXPECT_EQ(v.size(), c.count);
        if (c.lastValue == nullptr) {
            EXPECT_EQ(psz, nullptr);
            continue;
        }
        ASSERT_NE(psz, nullptr);
        // Find returns the last match, not the first. For LIBPATH that is the "libpath = X" line,
        // because a later line overrides an earlier one.
        EXPECT_EQ((size_t)buf.IndexOf(psz), v.back());
        EXPECT_EQ(std::string(st.pchValue, st.cchValue), c.lastValue);
    }
}

// The walk of every statement takes a line's keyword from its first word, whatever its case,
// when the formatted form goes on with '=' (blanks before it dropped), and its key from the
// value's first word: the last of its components, or for DEVINFO its first field.  Each line
// alone, then all of them in one text.
TEST(Statements, WalkTakesEachLinesKeywordFromItsFirstWord)
{
    // Not being a statement and having no key are separate outcomes. "BASEDEV=C:\" names no file,
    // yet it is still yielded with an empty key, while "FILES 20" is not yielded at all.
    const struct {
        const char *line;
        const char *keyword; // nullptr: no statement
        const char *key;
        const char *value;
    } rows[] = {
        {"FILES=20", "FILES", "", "20"},
        {"  files \t =20", "FILES", "", "20"}, // the blanks before '=' dropped
        {"FILES 20", nullptr, "", ""},         // no '='
        {"FILES X=20", nullptr, "", ""},       // a run that no '=' ends stays
        {"FILESX=20", nullptr, "", ""},        // a longer word
        {"FILE=20", nullptr, "", ""},          // a shorter one
        {"VIRTUALADDRESSLIMIT=3072", "VIRTUALADDRESSLIMIT", "", "3072"}, // the longest keyword
        {"VIRTUALADDRESSLIMITS=1", nullptr, "", ""},
        {"=5", nullptr, "", ""}, // no word
        {"REM=1", nullptr, "", ""},
        {"DEVICE=C:\\OS2\\A.SYS /P", "DEVICE", "A.SYS", "C:\\OS2\\A.SYS /P"},
        {"DEVICEHIGH=B.SYS", "DEVICEHIGH", "B.SYS", "B.SYS"},
        {"RUN=C:/OS2/LOG.EXE", "RUN", "LOG.EXE", "C:/OS2/LOG.EXE"},
        {"run=D:X.EXE", "RUN", "X.EXE", "D:X.EXE"},
        {"BASEDEV=  DASD.DMD\tx", "BASEDEV", "DASD.DMD", "  DASD.DMD\tx"},
        {"BASEDEV=C:\\", "BASEDEV", "", "C:\\"}, // a word that names no file
        {"DEVINFO=KBD,US,C:\\OS2\\K.DCP", "DEVINFO", "KBD", "KBD,US,C:\\OS2\\K.DCP"},
        {"DEVINFO=SCR", "DEVINFO", "SCR", "SCR"},
        {"IFS=", "IFS", "", ""},
    };
    // The rows are also gathered into one text, with the start of each noted in offs, so the
    // second half can walk past the non-statements in between.
    std::string text;
    std::vector<size_t> offs;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        // Must come before the append, while the size is still the offset where this row begins.
        // It is pushed for rows without a statement too, so that offs and rows share an index.
        offs.push_back(text.size());
        text += std::string(r.line) + "\r\n";
        TextBuf one(std::string(r.line) + "\r\n\x1a");
        CSYSSTMT st;
        PSZ psz = CsysNextStatement(one.Ptr(), nullptr, nullptr, nullptr, &st);
        if (r.keyword == nullptr) {
            EXPECT_EQ(psz, nullptr);
            continue;
        }
        ASSERT_EQ(psz, one.Ptr());
        EXPECT_STREQ(st.pszKeyword, r.keyword);
        EXPECT_EQ(std::string(st.pchKey, st.cchKey), r.key);
        EXPECT_EQ(std::string(st.pchValue, st.cchValue), r.value);
        // The next line begins behind the line's own bytes and the two of its CR LF.
        EXPECT_EQ(st.pchNext, one.Ptr() + strlen(r.line) + 2);
    }
    TextBuf buf(text + "\x1a");
    PSZ psz = nullptr;
    CSYSSTMT st;
    // Rows without a keyword are passed over without calling the walk. The next call must then
    // jump over those lines by itself to land on the offset of the next statement.
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        if (rows[i].keyword == nullptr)
            continue;
        SCOPED_TRACE(rows[i].line);
        psz = CsysNextStatement(buf.Ptr(), psz, nullptr, nullptr, &st);
        ASSERT_EQ(buf.IndexOf(psz), (long)offs[i]);
        EXPECT_STREQ(st.pszKeyword, rows[i].keyword);
    }
    // The last row, "IFS=", is a statement, so psz stands on it and nothing may follow.
    EXPECT_EQ(CsysNextStatement(buf.Ptr(), psz, nullptr, nullptr, &st), nullptr);
}

// The walk of every statement yields a SET line only as the statement of its name: each one it
// yields is the last of its name's selector where it is the last, and a line no name selects is
// passed over, as are the lines after the marker.
TEST(Statements, WalkYieldsSetLinesOnlyAsStatementsOfTheirNames)
{
    // At most one run of blanks is dropped after the indentation, either the one after SET or the
    // one before '='. A second run stays in the line, and with it the line no longer reads as SET,
    // a name and '='.
    const struct {
        const char *line;
        const char *key; // nullptr: no statement
    } rows[] = {
        {"SET A=1", "A"},           {"  set  b=2", "b"}, // leading blanks, and the run after SET
        {"  set  b =2", nullptr},                        // and a second run before '=', which stays
        {"SET C =3", "C"},                               // the run before '='
        {"SET  PATH = x", nullptr}, // two runs: the second stays, so no SET PATH= line
        {"SET A B=2", nullptr},     // a blank inside the name
        {"SET =5", nullptr},        // no name
        {"SET  =6", nullptr},       // no name, blanks
        {"SET D", nullptr},         // no '='
        {"SET\tE=7", nullptr},      // a tab after SET: no "SET " in the formatted form
        {"SETX=8", nullptr},        // no keyword
        {"REM SET F=9", nullptr},   // a remark
        {"SET G==10", "G"},         // the value begins with '='
        {"LIBPATH=C:\\", ""},       // not SET: the walk yields it as before
    };
    std::string text;
    for (const auto &r : rows)
        text += std::string(r.line) + "\r\n";
    // One character over the longest name allowed. No selector can ask for such a name, so the
    // walk must not yield the line either.
    std::string longName = "SET " + std::string(CSYS_MAX_NAME + 1, 'N') + "=1";
    // The SET line behind the marker checks that both the walk and the count stop at the marker,
    // and not at the NUL.
    text += longName + "\r\n\x1aSET AFTER=MARKER\r\n";
    TextBuf buf(text);
    PSZ psz = nullptr;
    CSYSSTMT st;
    size_t off = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        // The row's start is saved and the running offset moved on before any row is skipped.
        // Moving it after the skip would put every later offset short by the skipped lines.
        size_t offLine = off;
        off += strlen(r.line) + 2;
        if (r.key == nullptr)
            continue;
        psz = CsysNextStatement(buf.Ptr(), psz, nullptr, nullptr, &st);
        ASSERT_EQ(buf.IndexOf(psz), (long)offLine);
        EXPECT_EQ(std::string(st.pchKey, st.cchKey), r.key);
        // The LIBPATH row ends here: its key is empty, and the lookup below is for SET names.
        if (st.usKind != CSYS_KW_SET)
            continue;
        // the key the walk gives selects this very line
        std::string key(st.pchKey, st.cchKey);
        // The key is copied first because the find wants a terminated string. Each name stands in
        // one statement only, so the find must return this same line and the count must be 1, even
        // for "b", where "  set  b =2" looks like a second one.
        EXPECT_EQ(CsysFindStatement(buf.Ptr(), "SET", key.c_str(), nullptr), psz);
        EXPECT_EQ(CsysCountStatements(buf.Ptr(), "SET", key.c_str()), 1u);
    }
    EXPECT_EQ(CsysNextStatement(buf.Ptr(), psz, nullptr, nullptr, &st), nullptr); // the long name
    // Null for both counts what the walk yields: A, b, C, G and LIBPATH.
    EXPECT_EQ(CsysCountStatements(buf.Ptr(), nullptr, nullptr), 5u);
    EXPECT_EQ(Show(buf.Str()), Show(text));
}

// Uses a line of about 5000 bytes, so that anything copied through a work buffer of fixed size
// would come out short.
TEST(Statements, LongLinesAreReadInFull)
{
    std::string value = std::string(3000, 'v') + "\\DRV.SYS";
    std::string text = "DEVICE=" + std::string(2000, 'x') + "\\" + value + " /A\r\n\x1a";
    TextBuf buf(text);
    CSYSSTMT st;
    ASSERT_NE(CsysFindStatement(buf.Ptr(), "DEVICE", nullptr, &st), nullptr);
    // The ten bytes that are not value are "DEVICE=" in front, which is 7, and CR, LF and the
    // marker behind, which are 3. The text has 5022 bytes and the value 5012, blank and "/A"
    // included.
    EXPECT_EQ(st.cchValue, text.size() - 10);
    // The key starts after the last backslash, some 5000 bytes into the line, and ends at the
    // blank before "/A".
    EXPECT_EQ(std::string(st.pchKey, st.cchKey), "DRV.SYS");
    EXPECT_EQ(CsysCountStatements(buf.Ptr(), "DEVICE", "drv.sys"), 1u);
}

// One CsysSetStatement case: the text, the arguments, and the text and change count to expect.
struct SetRow {
    const char *name;
    std::string before;
    const char *keyword, *key, *value;
    ref::Place place;
    // A byte offset into before, which counts for rows placed with ref::POS; the others give 0. In
    // "A=1\r\nB=2\r\n" the offset 5 is the start of "B=2".
    size_t pos;
    // The line end to write. It matters when a line is created or the last one has to be ended
    // first.
    ULONG fl;
    const char *after; // nullptr: refused
    unsigned long changed;
};

// On a change, the line keeps its bytes up to and including '=' and gets a new value: "set qornls
// = 1" becomes "set qornls =DISABLE". A created line is written afresh in upper case, without
// blanks around '='.
TEST(SetStatement, ReplacesTheLastOrCreatesKeywordEqualsValue)
{
    // When the last line has no line end, creating a line at the end first supplies one: "A=1" and
    // BUFFERS=90 grow by 2 + 10 + 2 = 14 bytes. Changing the value of such a last line adds no
    // line end.
    const SetRow rows[] = {
        {"keyword: the last one changes", "LIBPATH=A\r\nX=1\r\nLIBPATH=B\r\n\x1a", "LIBPATH",
         nullptr, ".;C:\\OS2\\DLL;", ref::END, 0, CRLF,
         "LIBPATH=A\r\nX=1\r\nLIBPATH=.;C:\\OS2\\DLL;\r\n\x1a", 1},
        {"keyword: odd blanks and case, kept", "  libpath  =A  \r\n\x1a", "LIBPATH", nullptr, "B",
         ref::END, 0, CRLF, "  libpath  =B\r\n\x1a", 1},
        {"keyword: the same value changes nothing", "BUFFERS=90\r\n\x1a", "buffers", nullptr, "90",
         ref::END, 0, CRLF, "BUFFERS=90\r\n\x1a", 0},
        {"keyword: created at the end", "A=1\r\n\x1a", "PROTSHELL", nullptr, "C:\\OS2\\PMSHELL.EXE",
         ref::END, 0, CRLF, "A=1\r\nPROTSHELL=C:\\OS2\\PMSHELL.EXE\r\n\x1a", 1},
        {"keyword: created after a last line without end", "A=1\x1a", "BUFFERS", nullptr, "90",
         ref::END, 0, CRLF, "A=1\r\nBUFFERS=90\r\n\x1a", 1},
        {"keyword: LF file", "A=1\nB=2\x1a", "Threads", nullptr, "256", ref::END, 0, LF,
         "A=1\nB=2\nTHREADS=256\n\x1a", 1},
        {"keyword: at the start", "A=1\r\n\x1a", "SWAPPATH", nullptr, "C:\\ 2048 4096", ref::START,
         0, CRLF, "SWAPPATH=C:\\ 2048 4096\r\nA=1\r\n\x1a", 1},
        {"keyword: at a position", "A=1\r\nB=2\r\n\x1a", "IOPL", nullptr, "YES", ref::POS, 5, CRLF,
         "A=1\r\nIOPL=YES\r\nB=2\r\n\x1a", 1},
        {"keyword: at the marker's position", "A=1\x1a", "IOPL", nullptr, "YES", ref::POS, 3, CRLF,
         "A=1\r\nIOPL=YES\r\n\x1a", 1},
        {"keyword: after last goes to the end", "A=1\r\nB=2\r\n\x1a", "IOPL", nullptr, "YES",
         ref::AFTER_LAST, 0, CRLF, "A=1\r\nB=2\r\nIOPL=YES\r\n\x1a", 1},
        {"SET LIBPATH is no LIBPATH", "SET LIBPATH=X\r\n\x1a", "LIBPATH", nullptr, "Y", ref::END, 0,
         CRLF, "SET LIBPATH=X\r\nLIBPATH=Y\r\n\x1a", 1},
        {"a remark is no statement", "REM LIBPATH=X\r\n\x1a", "LIBPATH", nullptr, "Y", ref::END, 0,
         CRLF, "REM LIBPATH=X\r\nLIBPATH=Y\r\n\x1a", 1},
        {"the statement on the last line without end", "A=1\r\nLIBPATH=X\x1a", "LIBPATH", nullptr,
         "Y", ref::END, 0, CRLF, "A=1\r\nLIBPATH=Y\x1a", 1},
        {"a line longer than the work buffers", "LIBPATH=" + std::string(2000, 'a') + "\r\n\x1a",
         "LIBPATH", nullptr, "B", ref::END, 0, CRLF, "LIBPATH=B\r\n\x1a", 1},
        {"SET: as CsysUpdate, in an LF file", "A=1\n\x1a", "SET", "qornls", "DISABLE", ref::END, 0,
         LF, "A=1\nSET QORNLS=DISABLE\n\x1a", 1},
        {"SET: replaced", "set qornls = 1\r\n\x1a", "SET", "QORNLS", "DISABLE", ref::END, 0, CRLF,
         "set qornls =DISABLE\r\n\x1a", 1},
        {"bytes after the marker kept", "A=1\x1aLIBPATH=Z", "LIBPATH", nullptr, "Y", ref::END, 0,
         CRLF, "A=1\r\nLIBPATH=Y\r\n\x1aLIBPATH=Z", 1},
        {"refused: a many-of-a-kind keyword", "A=1\r\n\x1a", "DEVICE", nullptr, "C:\\X.SYS",
         ref::END, 0, CRLF, nullptr, 0},
        {"refused: a remark", "A=1\r\n\x1a", "REM", nullptr, "X", ref::END, 0, CRLF, nullptr, 0},
        {"refused: no keyword of the table", "A=1\r\n\x1a", "PATH", nullptr, "X", ref::END, 0, CRLF,
         nullptr, 0},
        {"refused: a key for a one-value keyword", "A=1\r\n\x1a", "LIBPATH", "X", "X", ref::END, 0,
         CRLF, nullptr, 0},
        {"refused: SET without a name", "A=1\r\n\x1a", "SET", nullptr, "X", ref::END, 0, CRLF,
         nullptr, 0},
        {"refused: a value with a line end", "A=1\r\n\x1a", "BUFFERS", nullptr, "1\r\nRUN=X",
         ref::END, 0, CRLF, nullptr, 0},
        {"refused: a value with a marker", "A=1\r\n\x1a", "BUFFERS", nullptr, "1\x1a", ref::END, 0,
         CRLF, nullptr, 0},
        {"refused: a position past the marker", "A=1\x1a\r\n", "BUFFERS", nullptr, "1", ref::POS, 5,
         CRLF, nullptr, 0},
    };
    for (const SetRow &c : rows) {
        SCOPED_TRACE(c.name);
        // The growth bound counts the name for SET and the keyword for the rest. The refused row
        // with SET and a null key falls back to the keyword's length, since strlen must not be
        // given null.
        size_t cchName =
            CsysKeywordKind(c.keyword) == CSYS_KW_SET && c.key ? strlen(c.key) : strlen(c.keyword);
        TextBuf buf(c.before, CSYS_CB_SET_GROWTH(cchName, strlen(c.value)));
        // No row expects 99, so a count the call failed to write cannot pass for a right one.
        ULONG cChanged = 99;
        PSZ pszLine = nullptr;
        // The place is worked out against this buffer, because ref::POS has to become a pointer
        // into the very text that is edited.
        APIRET rc = CsysSetStatement(buf.Ptr(), c.keyword, c.key, c.value,
                                     PlaceOf(buf, c.place, c.pos), c.fl, &pszLine, &cChanged);
        // The reference works from the untouched text, so the order of the two calls does not
        // matter.
        ref::Result r = ref::Set(c.before, c.keyword, c.key, c.value, c.place, c.pos, c.fl);
        Expect(c.before, rc, buf, cChanged, r, c.after, c.changed);
        // A refused call has no line to report, so the line is compared for successful rows only.
        if (c.after != nullptr) {
            EXPECT_EQ((size_t)buf.IndexOf(pszLine), r.line);
        }
    }
}

// CsysSetStatement with SET and CR LF makes exactly what CsysUpdate's CSYS_SET makes.
void ExpectAsCsysUpdate(const std::string &t, size_t p)
{
    // The four named places answer to p from 0 to 3. Any higher p means a position, namely the end
    // of the text, worked out for each buffer separately.
    static PSZ const places[] = {CSYS_AT_END, CSYS_AT_START, CSYS_BEFORE_LAST, CSYS_AFTER_LAST};
    size_t end = ref::End(t);
    // 6 and 7 are the lengths of "QORNLS" and "DISABLE". Keep them in step if the name or value
    // changes, or the second buffer gets the wrong room.
    TextBuf a(t, GrowthOf("QORNLS", "DISABLE")), b(t, CSYS_CB_SET_GROWTH(6, 7));
    PSZ pszA = CsysUpdate(a.Ptr(), CSYS_SET, "QORNLS", "DISABLE", p < 4 ? places[p] : a.At(end));
    PSZ pszB = nullptr;
    // Also shows that the change count may be asked for with a null pointer. A failed ASSERT in a
    // helper leaves the helper only, and the caller goes on with its next text and placement.
    ASSERT_EQ(CsysSetStatement(b.Ptr(), "SET", "QORNLS", "DISABLE", p < 4 ? places[p] : b.At(end),
                               CRLF, &pszB, nullptr),
              (APIRET)NO_ERROR);
    EXPECT_EQ(Show(b.Str()), Show(a.Str()));
    // Two buffers have different addresses, so the returned lines are compared as offsets.
    EXPECT_EQ(b.IndexOf(pszB), a.IndexOf(pszA));
}

// Nine texts by five placements. The texts vary what the placements depend on: whether the last
// line is ended, and by what, an empty text, SET lines without a name, an existing statement to
// replace, and a tab after SET.
TEST(SetStatement, SetIsCsysUpdateByteForByte)
{
    const char *const texts[] = {"A=1\r\n\x1a",
                                 "A=1\x1a",
                                 "A=1\r\x1a",
                                 "",
                                 "\x1a",
                                 "SET =Q\r\nB=2\r\n\x1a",
                                 "SET QORNLS=1\r\nset qornls = 2\r\n\x1a",
                                 "SET\tQORNLS=X\r\n\x1a",
                                 "A=1\r\nSET =Q\x1a"};
    for (const char *pszText : texts) {
        // The bound of 5 is the four named places and the position at the end; it must follow the
        // places array in ExpectAsCsysUpdate.
        for (size_t p = 0; p < 5; p++) {
            SCOPED_TRACE(Show(pszText) + " placement " + std::to_string(p));
            ExpectAsCsysUpdate(pszText, p);
        }
    }
}

// One CsysRemoveStatement case. A null after means the call is refused, and changed is the number
// of lines taken out.
struct RemoveRow {
    const char *name;
    std::string before;
    const char *keyword, *key;
    const char *after;
    unsigned long changed;
};

// A line goes together with the one line end behind it. From "RUN=A.EXE\r\n\r\n\r\nX=1\r\n" that
// leaves both empty lines. A last line without an end takes nothing from the line before, which
// keeps its own CR LF.
TEST(RemoveStatement, EveryLineWithItsLineEnd)
{
    // A key is reduced like the value it is compared with, so "D:\ELSEWHERE\com.sys" removes a
    // COM.SYS loaded from another directory. Case and arguments play no part.
    const RemoveRow rows[] = {
        {"SET: every statement of the name",
         "SET PATH=A\r\nX=1\r\nset path = B\r\nSET PATHX=C\r\n\x1a", "SET", "PATH",
         "X=1\r\nSET PATHX=C\r\n\x1a", 2},
        {"keyword: every LIBPATH line, LF ends", "LIBPATH=A\nX=1\nLIBPATH=B\n\x1a", "LIBPATH",
         nullptr, "X=1\n\x1a", 2},
        {"driver by file name, arguments and case",
         "BASEDEV=IBM1S506.ADD /A:0 /!DM\r\nbasedev = ibm1s506.add\r\nBASEDEV=OS2DASD.DMD\r\n\x1a",
         "BASEDEV", "IBM1S506.ADD", "BASEDEV=OS2DASD.DMD\r\n\x1a", 2},
        {"the key given as a path", "DEVICE=C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)\r\n\x1a", "DEVICE",
         "D:\\ELSEWHERE\\com.sys", "\x1a", 1},
        {"a key with '/' and ':' in the word",
         "RUN=C:/OS2/SYSTEM/LOGDAEM.EXE\r\nRUN=D:LOGDAEM.EXE\r\n\x1a", "RUN", "LOGDAEM.EXE", "\x1a",
         2},
        {"the last line without end", "A=1\r\nIFS=C:\\OS2\\HPFS.IFS /CACHE:2048\x1a", "IFS",
         "HPFS.IFS", "A=1\r\n\x1a", 1},
        {"one line end only: empty lines stay", "RUN=A.EXE\r\n\r\n\r\nX=1\r\n\x1a", "RUN", nullptr,
         "\r\n\r\nX=1\r\n\x1a", 1},
        {"a CR alone", "RUN=A.EXE\rX=1\r\x1a", "RUN", nullptr, "X=1\r\x1a", 1},
        {"adjacent lines", "RUN=A.EXE\r\nRUN=B.EXE\r\nRUN=C.EXE\x1a", "RUN", nullptr, "\x1a", 3},
        {"a remark that holds the statement stays",
         "REM BASEDEV=IBM1S506.ADD\r\nBASEDEV=IBM1S506.ADD\r\n\x1a", "BASEDEV", "IBM1S506.ADD",
         "REM BASEDEV=IBM1S506.ADD\r\n\x1a", 1},
        {"DEVINFO by its first field",
         "DEVINFO=KBD,US,C:\\OS2\\KEYBOARD.DCP\r\nDEVINFO=SCR,VGA,X\r\n\x1a", "DEVINFO", "kbd",
         "DEVINFO=SCR,VGA,X\r\n\x1a", 1},
        {"nothing matches", "A=1\r\n\x1a", "DEVICE", "COM.SYS", "A=1\r\n\x1a", 0},
        {"bytes after the marker kept", "RUN=A\r\n\x1aRUN=A\r\n", "RUN", "A", "\x1aRUN=A\r\n", 1},
        {"refused: a key that names no file", "DEVICE=C:\\X.SYS\r\n\x1a", "DEVICE", "C:\\", nullptr,
         0},
        {"refused: no keyword", "PATH=1\r\n\x1a", "PATH", nullptr, nullptr, 0},
    };
    for (const RemoveRow &c : rows) {
        SCOPED_TRACE(c.name);
        // No growth is given, since removing can only shorten the text.
        TextBuf buf(c.before);
        ULONG cChanged = 99;
        APIRET rc = CsysRemoveStatement(buf.Ptr(), c.keyword, c.key, &cChanged);
        Expect(c.before, rc, buf, cChanged, ref::Remove(c.before, c.keyword, c.key), c.after,
               c.changed);
    }
}

// One CsysLineAdd case. The line is given whole, and the call takes keyword and key out of it.
struct LineRow {
    const char *name;
    std::string before;
    const char *line;
    ref::Place place;
    size_t pos;
    ULONG fl;
    // Null where the line or the place is refused.
    const char *after;
    unsigned long changed;
};

// An existing line with the same keyword and key is replaced where it stands, whatever the place
// says; the place is for a line that has to be inserted.
TEST(LineAdd, SameKeyChangesElseAfterTheLastOfTheKeyword)
{
    // Unlike a set, a replacement keeps nothing of the old line: "  basedev=ibm1s506.add" loses
    // its indentation and its case. The new line goes in exactly as given, so "  device =
    // c:\b.sys" keeps its own blanks.
    const LineRow rows[] = {
        {"the same key: the last one's text",
         "BASEDEV=IBM1S506.ADD /A:0\r\nX=1\r\n  basedev=ibm1s506.add\r\n\x1a",
         "BASEDEV=IBM1S506.ADD /V", ref::AFTER_LAST, 0, CRLF,
         "BASEDEV=IBM1S506.ADD /A:0\r\nX=1\r\nBASEDEV=IBM1S506.ADD /V\r\n\x1a", 1},
        {"the same text changes nothing", "DEVICE=C:\\OS2\\COM.SYS\r\n\x1a",
         "DEVICE=C:\\OS2\\COM.SYS", ref::AFTER_LAST, 0, CRLF, "DEVICE=C:\\OS2\\COM.SYS\r\n\x1a", 0},
        {"after the last line of the keyword",
         "BASEDEV=A.ADD\r\nX=1\r\nBASEDEV=B.ADD\r\n\r\nY=2\r\n\x1a", "BASEDEV=C.ADD",
         ref::AFTER_LAST, 0, CRLF,
         "BASEDEV=A.ADD\r\nX=1\r\nBASEDEV=B.ADD\r\nBASEDEV=C.ADD\r\n\r\nY=2\r\n\x1a", 1},
        {"after a last line without end", "BASEDEV=A.ADD\x1a", "BASEDEV=C.ADD", ref::AFTER_LAST, 0,
         CRLF, "BASEDEV=A.ADD\r\nBASEDEV=C.ADD\r\n\x1a", 1},
        {"no line of the keyword: the end", "X=1\r\n\x1a", "IFS=C:\\OS2\\HPFS.IFS /CACHE:2048",
         ref::AFTER_LAST, 0, CRLF, "X=1\r\nIFS=C:\\OS2\\HPFS.IFS /CACHE:2048\r\n\x1a", 1},
        {"LF file", "RUN=A.EXE\nX=1\n\x1a", "RUN=C:\\B.EXE", ref::AFTER_LAST, 0, LF,
         "RUN=A.EXE\nRUN=C:\\B.EXE\nX=1\n\x1a", 1},
        {"a remark with the key is no line of it", "REM DEVICE=C:\\X\\COM.SYS\r\n\x1a",
         "DEVICE=C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)", ref::AFTER_LAST, 0, CRLF,
         "REM DEVICE=C:\\X\\COM.SYS\r\nDEVICE=C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)\r\n\x1a", 1},
        {"DEVINFO keyed by the first field", "DEVINFO=KBD,US,C:\\OS2\\KEYBOARD.DCP\r\n\x1a",
         "DEVINFO=KBD,GR,C:\\OS2\\KEYBOARD.DCP", ref::AFTER_LAST, 0, CRLF,
         "DEVINFO=KBD,GR,C:\\OS2\\KEYBOARD.DCP\r\n\x1a", 1},
        {"DEVINFO of another field", "DEVINFO=KBD,US,C:\\OS2\\KEYBOARD.DCP\r\nX=1\r\n\x1a",
         "DEVINFO=SCR,VGA,C:\\OS2\\BOOT\\VIOTBL.DCP", ref::AFTER_LAST, 0, CRLF,
         "DEVINFO=KBD,US,C:\\OS2\\KEYBOARD.DCP\r\nDEVINFO=SCR,VGA,C:\\OS2\\BOOT\\VIOTBL.DCP\r\nX="
         "1\r\n\x1a",
         1},
        {"before the last of the keyword", "RUN=A.EXE\r\nRUN=B.EXE\r\n\x1a", "RUN=C.EXE",
         ref::BEFORE_LAST, 0, CRLF, "RUN=A.EXE\r\nRUN=C.EXE\r\nRUN=B.EXE\r\n\x1a", 1},
        {"at the start", "RUN=A.EXE\r\n\x1a", "CALL=C:\\OS2\\CMD.EXE /Q /C X.CMD", ref::START, 0,
         CRLF, "CALL=C:\\OS2\\CMD.EXE /Q /C X.CMD\r\nRUN=A.EXE\r\n\x1a", 1},
        {"at the end, though lines of the keyword exist", "RUN=A.EXE\r\nX=1\x1a", "RUN=B.EXE",
         ref::END, 0, CRLF, "RUN=A.EXE\r\nX=1\r\nRUN=B.EXE\r\n\x1a", 1},
        {"at a line's start", "A=1\r\nB=2\r\n\x1a", "DEVICE=X.SYS", ref::POS, 5, CRLF,
         "A=1\r\nDEVICE=X.SYS\r\nB=2\r\n\x1a", 1},
        {"at the marker's position: readied", "A=1\x1a", "DEVICE=X.SYS", ref::POS, 3, CRLF,
         "A=1\r\nDEVICE=X.SYS\r\n\x1a", 1},
        {"odd blanks and case in the line", "DEVICE=A.SYS\r\n\x1a", "  device = c:\\b.sys",
         ref::AFTER_LAST, 0, CRLF, "DEVICE=A.SYS\r\n  device = c:\\b.sys\r\n\x1a", 1},
        {"refused: a one-value keyword", "A=1\r\n\x1a", "LIBPATH=X", ref::AFTER_LAST, 0, CRLF,
         nullptr, 0},
        {"refused: a SET statement", "A=1\r\n\x1a", "SET DEVICE=X", ref::AFTER_LAST, 0, CRLF,
         nullptr, 0},
        {"refused: a remark", "A=1\r\n\x1a", "REM DEVICE=X.SYS", ref::AFTER_LAST, 0, CRLF, nullptr,
         0},
        {"refused: no file", "A=1\r\n\x1a", "DEVICE=C:\\OS2\\ /X", ref::AFTER_LAST, 0, CRLF,
         nullptr, 0},
        {"refused: a line end in the line", "A=1\r\n\x1a", "RUN=A.EXE\r\nRUN=B.EXE",
         ref::AFTER_LAST, 0, CRLF, nullptr, 0},
        {"refused: a position inside a line", "A=1\r\n\x1a", "RUN=A.EXE", ref::POS, 1, CRLF,
         nullptr, 0},
    };
    for (const LineRow &c : rows) {
        SCOPED_TRACE(c.name);
        // The bound depends on the length of the line alone. At worst the whole line is added with
        // its own line end and one more for an unended last line.
        TextBuf buf(c.before, CSYS_CB_LINE_GROWTH(strlen(c.line)));
        ULONG cChanged = 99;
        PSZ pszLine = nullptr;
        APIRET rc =
            CsysLineAdd(buf.Ptr(), c.line, PlaceOf(buf, c.place, c.pos), c.fl, &pszLine, &cChanged);
        ref::Result r = ref::LineAdd(c.before, c.line, c.place, c.pos, c.fl);
        Expect(c.before, rc, buf, cChanged, r, c.after, c.changed);
        if (c.after != nullptr) {
            // The line reported is the one changed or inserted, as an offset. In the row that
            // changes nothing it is still checked against the reference's line.
            EXPECT_EQ((size_t)buf.IndexOf(pszLine), r.line);
        }
    }
}

// One remark case, shared by the test that goes there and back and by the one for CsysUnrem alone.
struct RemRow {
    const char *name;
    std::string before;
    const char *keyword, *key;
    // The text the first call of the test should leave: with REM put in for the first table, with
    // REM taken off for the second, and null where the call is refused.
    const char *remmed;
    unsigned long changed;
};

// "REM " goes in after the indentation, so "  BASEDEV=..." becomes "  REM BASEDEV=...". Taking it
// off again finds the same lines, because none of these texts held a matching remark beforehand.
TEST(Rem, RemAndUnremGiveTheTextBack)
{
    const RemRow rows[] = {
        {"a driver with arguments, indented",
         "  BASEDEV=IBM1S506.ADD /A:0 /!DM\r\nBASEDEV=OS2DASD.DMD\r\n\x1a", "BASEDEV",
         "ibm1s506.add", "  REM BASEDEV=IBM1S506.ADD /A:0 /!DM\r\nBASEDEV=OS2DASD.DMD\r\n\x1a", 1},
        {"every line of a keyword", "DEVICE=A.SYS\nX=1\ndevice = B.SYS\n\x1a", "DEVICE", nullptr,
         "REM DEVICE=A.SYS\nX=1\nREM device = B.SYS\n\x1a", 2},
        {"a SET statement", "SET PATH=C:\\OS2\r\nSET PATHX=1\r\n\x1a", "SET", "PATH",
         "REM SET PATH=C:\\OS2\r\nSET PATHX=1\r\n\x1a", 1},
        {"a one-value keyword on the last line without end", "X=1\r\nLIBPATH=.;C:\\OS2\\DLL;\x1a",
         "LIBPATH", nullptr, "X=1\r\nREM LIBPATH=.;C:\\OS2\\DLL;\x1a", 1},
        {"nothing matches", "X=1\r\n\x1a", "RUN", nullptr, "X=1\r\n\x1a", 0},
        {"bytes after the marker kept", "RUN=A\x1aRUN=A", "RUN", nullptr, "REM RUN=A\x1aRUN=A", 1},
    };
    for (const RemRow &c : rows) {
        SCOPED_TRACE(c.name);
        // The growth depends on how many lines will be changed, so they are counted first, in a
        // temporary buffer that lives until the end of this statement.
        ULONG cLines = CsysCountStatements(TextBuf(c.before).Ptr(), c.keyword, c.key);
        TextBuf buf(c.before, CSYS_CB_REM_GROWTH(cLines));
        ULONG cChanged = 99;
        APIRET rc = CsysRem(buf.Ptr(), c.keyword, c.key, &cChanged);
        Expect(c.before, rc, buf, cChanged, ref::Rem(c.before, c.keyword, c.key), c.remmed,
               c.changed);
        // Works on the buffer CsysRem has just edited. So the starting text handed to Expect is
        // c.remmed, the text to arrive at is c.before, and the count must be the same as on the
        // way in.
        rc = CsysUnrem(buf.Ptr(), c.keyword, c.key, &cChanged);
        Expect(c.remmed, rc, buf, cChanged, ref::Unrem(c.remmed, c.keyword, c.key),
               c.before.c_str(), c.changed);
    }
}

// The one exception csys.h states: a remark of the statements that stood before the rem is
// taken off by the unrem too, so the text does not come back.
TEST(Rem, UnremAfterRemTakesOffARemarkThatWasThereBefore)
{
    const std::string before = "REM DEVICE=X.SYS\r\nDEVICE=Y.SYS\r\n\x1a";
    // Room for one REM is enough: a single active DEVICE line exists, and the line that is already
    // a remark is not touched.
    TextBuf buf(before, CSYS_CB_REM_GROWTH(1));
    ULONG cChanged = 0;
    ASSERT_EQ(CsysRem(buf.Ptr(), "DEVICE", nullptr, &cChanged), NO_ERROR);
    EXPECT_EQ(cChanged, 1u);
    ASSERT_EQ(CsysUnrem(buf.Ptr(), "DEVICE", nullptr, &cChanged), NO_ERROR);
    // Two and not one: after the rem, both DEVICE lines are remarks that match, and nothing in the
    // text tells the old one from the new.
    EXPECT_EQ(cChanged, 2u);
    EXPECT_EQ(Show(buf.Str()), Show("DEVICE=X.SYS\r\nDEVICE=Y.SYS\r\n\x1a"));
}

// Removes REM and the blanks or tabs behind it, but not the indentation before it: "  REM   set
// path" becomes "  set path".
TEST(Rem, UnremTakesRemAndItsBlanksOffMatchingRemarks)
{
    // What stands behind the REM must itself be a selected statement. In "REM REM RUN=A.EXE" that
    // is another remark, so the line stays whole instead of losing one REM at a time.
    const RemRow rows[] = {
        {"a tab and blanks after REM", "rem\t DEVICE=C:\\OS2\\BOOT\\COM.SYS\r\n\x1a", "DEVICE",
         "COM.SYS", "DEVICE=C:\\OS2\\BOOT\\COM.SYS\r\n\x1a", 1},
        {"a remark of another file stays", "REM DEVICE=C:\\X.SYS\r\nREM DEVICE=C:\\COM.SYS\r\n\x1a",
         "DEVICE", "COM.SYS", "REM DEVICE=C:\\X.SYS\r\nDEVICE=C:\\COM.SYS\r\n\x1a", 1},
        {"a plain remark stays", "REM Install this later\r\nREM\r\n\x1a", "DEVICE", nullptr,
         "REM Install this later\r\nREM\r\n\x1a", 0},
        {"REM REM stays a remark", "REM REM RUN=A.EXE\r\n\x1a", "RUN", nullptr,
         "REM REM RUN=A.EXE\r\n\x1a", 0},
        {"SET in a remark", "  REM   set path = C:\\OS2\r\n\x1a", "SET", "PATH",
         "  set path = C:\\OS2\r\n\x1a", 1},
        {"no REM without its blank", "REMRUN=A.EXE\r\n\x1a", "RUN", nullptr, "REMRUN=A.EXE\r\n\x1a",
         0},
        {"an active line is left alone", "RUN=A.EXE\r\n\x1a", "RUN", nullptr, "RUN=A.EXE\r\n\x1a",
         0},
        {"refused: no keyword", "REM PATH=1\r\n\x1a", "PATH", nullptr, nullptr, 0},
    };
    for (const RemRow &c : rows) {
        SCOPED_TRACE(c.name);
        // Taking REM off only shortens the text, so no growth is given.
        TextBuf buf(c.before);
        ULONG cChanged = 99;
        APIRET rc = CsysUnrem(buf.Ptr(), c.keyword, c.key, &cChanged);
        Expect(c.before, rc, buf, cChanged, ref::Unrem(c.before, c.keyword, c.key), c.remmed,
               c.changed);
    }
}

// Every edit that tells its spans makes the text and result its ...Ex form makes, and its spans,
// replayed on a copy of the old text, make the new one (and undone, give the old back).
struct SpanRow {
    const char *name;
    std::string before;
    // the edit, telling its spans to the log (nullptr: the ...Ex form)
    APIRET (*edit)(PSZ, PCSYSRESULT, spancheck::Log *);
    // In order: offset, bytes removed, bytes inserted. Offsets are those of the new text, so a
    // later span is shifted by the growth before it. In the row "rem: every line" the second
    // DEVICE is at 17 in the old text, but 4 bytes went in earlier, so its span is at 21.
    std::vector<CSYSSPAN> spans; // as told
};

// Wraps a call in a lambda, and the call must use the names p, pr, pfn and pl. The lambda captures
// nothing, so it converts to the plain function pointer in SpanRow. Without a log the callback is
// null as well, which is the plain form to compare with. The commas do no harm to the macro, as
// they stand inside the call's parentheses.
#define SPAN_EDIT(call)                                                                            \
    [](PSZ p, PCSYSRESULT pr, spancheck::Log *pl) -> APIRET {                                      \
        PCSYSSPANFN pfn = pl != nullptr ? spancheck::Log::Add : nullptr;                           \
        (void)pfn;                                                                                 \
        return call;                                                                               \
    }

// Stands at namespace scope because the lambdas in the rows capture nothing and could not use a
// local. Each path takes 5 bytes with its ';', hence the 10 bytes inserted in two of the path-add
// rows.
const PCSZ kTwoPaths[] = {"C:\\X", "C:\\Y"};

// Neighbouring changes come as one span, separate ones apart. For "A=1" without a line end, 11
// bytes go in at 3: CR LF, "SET Q=D", CR LF. In "SET =Q\r\nB=2" the new line goes in at 8 with 9
// bytes, and the missing line end at 11 + 9 = 20. Where a text is split in two literals after
// \x1a, the split keeps a following D from being read as part of the hex escape.
const SpanRow kSpanRows[] = {
    {"set: the value replaced",
     "A=1\r\nLIBPATH=.;\r\nB=2\r\n\x1a",
     SPAN_EDIT(
         CsysSetStatementSpans(p, "LIBPATH", nullptr, "C:\\OS2", CSYS_AT_END, 0, pr, pfn, pl)),
     {{13, 2, 6}}},
    {"set: the same value, no span",
     "LIBPATH=.;\r\n\x1a",
     SPAN_EDIT(CsysSetStatementSpans(p, "LIBPATH", nullptr, ".;", CSYS_AT_END, 0, pr, pfn, pl)),
     {}},
    {"set: created at the end, readied first",
     "A=1\x1a",
     SPAN_EDIT(CsysSetStatementSpans(p, "SET", "Q", "D", CSYS_AT_END, 0, pr, pfn, pl)),
     {{3, 0, 11}}},
    {"set: created at the start",
     "A=1\r\n\x1a",
     SPAN_EDIT(CsysSetStatementSpans(p, "SET", "Q", "D", CSYS_AT_START, 0, pr, pfn, pl)),
     {{0, 0, 9}}},
    // after the last "SET =" line, and the end readied apart from it: two spans
    {"set: after last, end readied apart",
     "SET =Q\r\nB=2\x1a",
     SPAN_EDIT(CsysSetStatementSpans(p, "SET", "Q", "D", CSYS_AFTER_LAST, 0, pr, pfn, pl)),
     {{8, 0, 9}, {20, 0, 2}}},
    {"set: LF lines, a position",
     "A=1\nB=2\n\x1a",
     SPAN_EDIT(CsysSetStatementSpans(p, "BUFFERS", nullptr, "90", p + 4, CSYS_NL_LF, pr, pfn, pl)),
     {{4, 0, 11}}},
    {"set: refused, no span",
     "A=1\r\n\x1a",
     SPAN_EDIT(CsysSetStatementSpans(p, "SET", "A B", "1", CSYS_AT_END, 0, pr, pfn, pl)),
     {}},
    // lines removed next to each other are one span; the bytes after the marker are in none
    {"remove: lines next to each other join",
     "DEVICE=A\r\nDEVICE=B\r\nX=1\r\nDEVICE=C\x1a"
     "DEVICE=D",
     SPAN_EDIT(CsysRemoveStatementSpans(p, "DEVICE", nullptr, pr, pfn, pl)),
     {{0, 20, 0}, {5, 8, 0}}},
    {"remove: nothing selected",
     "X=1\r\n\x1a",
     SPAN_EDIT(CsysRemoveStatementSpans(p, "DEVICE", nullptr, pr, pfn, pl)),
     {}},
    {"line-add: the same key's line replaced",
     "DEVICE=C:\\A.SYS\r\n\x1a",
     SPAN_EDIT(CsysLineAddSpans(p, "DEVICE=D:\\A.SYS /V", CSYS_AT_END, 0, pr, pfn, pl)),
     {{0, 15, 18}}},
    {"line-add: after the keyword's last line",
     "DEVICE=B.SYS\r\nX=1\r\n\x1a",
     SPAN_EDIT(CsysLineAddSpans(p, "DEVICE=C.SYS", CSYS_AFTER_LAST, 0, pr, pfn, pl)),
     {{14, 0, 14}}},
    {"line-add: after a last line without line end",
     "DEVICE=B.SYS\x1a",
     SPAN_EDIT(CsysLineAddSpans(p, "DEVICE=C.SYS", CSYS_AFTER_LAST, 0, pr, pfn, pl)),
     {{12, 0, 16}}},
    {"path-add: two paths at the end",
     "LIBPATH=.;C:\\OS2\r\n\x1a",
     SPAN_EDIT(CsysPathAddSpans(p, "LIBPATH", nullptr, kTwoPaths, 2, CSYS_PATH_AT_END, nullptr, 0,
                                pr, pfn, pl)),
     {{16, 0, 10}}},
    {"path-add: the list created with its paths",
     "X=1\x1a",
     SPAN_EDIT(CsysPathAddSpans(p, "SET", "PATH", kTwoPaths, 2, CSYS_PATH_AT_START, nullptr, 0, pr,
                                pfn, pl)),
     {{3, 0, 23}}},
    {"path-add: before an anchor",
     "SET PATH=C:\\A;C:\\B;\r\n\x1a",
     SPAN_EDIT(CsysPathAddSpans(p, "SET", "PATH", kTwoPaths, 2, CSYS_PATH_BEFORE, "c:\\b", 0, pr,
                                pfn, pl)),
     {{14, 0, 10}}},
    // the last element takes the ';' before it: one span with the element dropped before
    {"path-remove: the last two elements",
     "SET PATH=X;A;A\r\n\x1a",
     SPAN_EDIT(CsysPathRemoveSpans(p, "SET", "PATH", "a", pr, pfn, pl)),
     {{10, 4, 0}}},
    {"path-remove: elements apart",
     "LIBPATH=A;B;A;C\r\n\x1a",
     SPAN_EDIT(CsysPathRemoveSpans(p, "LIBPATH", nullptr, "A", pr, pfn, pl)),
     {{8, 2, 0}, {10, 2, 0}}},
    {"rem: every line",
     "  DEVICE=A\r\nX=1\r\nDEVICE=B\r\n\x1a",
     SPAN_EDIT(CsysRemSpans(p, "DEVICE", nullptr, pr, pfn, pl)),
     {{2, 0, 4}, {21, 0, 4}}},
    {"unrem: every remark",
     "REM DEVICE=A\r\n  rem   DEVICE=B\r\nREM X=1\x1a",
     SPAN_EDIT(CsysUnremSpans(p, "DEVICE", nullptr, pr, pfn, pl)),
     {{0, 4, 0}, {12, 6, 0}}},
};

TEST(Spans, EveryEditTellsTheSpansThatTakeTheOldTextToTheNew)
{
    for (const SpanRow &r : kSpanRows) {
        SCOPED_TRACE(r.name);
        // Both runs need a buffer of their own, since the first edit changes its text. The room is
        // a round figure well above what any row adds, because exact growth is checked by the
        // tests before this one.
        TextBuf bufEx(r.before, 2048), buf(r.before, 2048);
        CSYSRESULT resultEx, result;
        spancheck::Log log;
        // The null log makes the macro pass a null callback, so this run tells nobody its spans
        // and sets the result the logged run must match.
        APIRET rcEx = r.edit(bufEx.Ptr(), &resultEx, nullptr);
        APIRET rc = r.edit(buf.Ptr(), &result, &log);
        EXPECT_EQ(rc, rcEx);
        EXPECT_EQ(Show(buf.Str()), Show(bufEx.Str()));
        EXPECT_EQ(result.cChanged, resultEx.cChanged);
        EXPECT_EQ(result.ulReason, resultEx.ulReason);
        EXPECT_EQ(buf.IndexOf(result.pszLine), bufEx.IndexOf(resultEx.pszLine));
        // Needs the old text from the row, as the buffer already holds the new one. It also
        // rejects spans that touch: after {0, 20, 0} the next may start at 1 at the earliest, so
        // an edit has to join neighbouring changes itself.
        EXPECT_EQ(spancheck::Disagreement(r.before, buf.Str(), log.spans), "");
        // Replaying accepts any split that gives the right text, so the exact spans are compared
        // too. A wrong number stops the test, because the loop below would index past the end of
        // the log.
        ASSERT_EQ(log.spans.size(), r.spans.size());
        for (size_t i = 0; i < r.spans.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(log.spans[i].offSpan, r.spans[i].offSpan);
            EXPECT_EQ(log.spans[i].cbRemoved, r.spans[i].cbRemoved);
            EXPECT_EQ(log.spans[i].cbInserted, r.spans[i].cbInserted);
        }
        // Holds both ways: an edit that changed the text has to report it, and one that was
        // refused or had nothing to do must not call the callback.
        EXPECT_EQ(log.spans.empty(), buf.Str() == r.before);
    }
}

} // namespace
