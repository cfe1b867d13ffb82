// Statement lookup and SET update: formatted lines, lookups, replacements.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "csys.h"
#include "csysint.h" // FormatLine, BuildAssignment: the engine's own names
#include "fixture.h"
#include "textbuf.h"

using fixture::Show;

namespace {

// Checks the engine directly on text in memory, from the form in which a line is matched, through
// the prefix built for a kind of statement, to looking up and changing a statement. Both CsysQuery
// and CsysUpdate return a pointer into the caller's text, which the tests turn into an index, with
// -1 for NULL. Updates work in place, so the TextBuf must be given room to grow beforehand. Whole
// buffers are compared afterwards, which also catches changes outside the statement and after the
// 0x1a marker.
TEST(FormatLine, NormalisesAsTheMatcherSeesIt)
{
    // Leading blanks go, letters become upper case and the text stops at the line end. Beyond that
    // a single run of blanks is shortened: in "  SET  QORNLS  = X" it is the one after SET, so the
    // blanks before = stay, while in "SET QORNLS =X" the single blank after SET needs nothing and
    // the one before = goes.
    const struct {
        const char *line, *formatted;
    } cases[] = {
        {"set qornls=disable", "SET QORNLS=DISABLE"},
        {"  SET  QORNLS  = X", "SET QORNLS  = X"}, // only the run after SET goes
        {"SET QORNLS =X", "SET QORNLS=X"},
        {"SET\tQORNLS=X", "SET\tQORNLS=X"},
        {"SETQORNLS=X", "SETQORNLS=X"},
        {"SET QORNLS= X", "SET QORNLS= X"},
        {"REM SET QORNLS=X", "REM SET QORNLS=X"}, // a run inside a word stays
        {"SET HELP = C:\\A;B", "SET HELP= C:\\A;B"},
        {"DEVICE = C:\\X.SYS", "DEVICE= C:\\X.SYS"},
        {"\t SET QORNLS=1", "SET QORNLS=1"},
        {"SET QORNLS", "SET QORNLS"},
        {"A B C=D E", "A B C=D E"},
        {"DEV ICE=X.SYS", "DEV ICE=X.SYS"},
        {"SE T A=1", "SE T A=1"},
        {"SET A B=2", "SET A B=2"},
        {"SET A B =2", "SET A B =2"}, // the first run decides: it stays, so the second does
        {"set\t qornls=1\r\nNEXT", "SET\tQORNLS=1"}, // the run after SET's tab
        {"SET =Q", "SET =Q"},
        {"x=\xe4\xf6", "X=\xe4\xf6"}, // ASCII letters only
        {"\r\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Show(c.line));
        char out[CSYS_CCH_WORK];
        FormatLine(c.line, out);
        EXPECT_STREQ(out, c.formatted);
    }
}

TEST(FormatLine, LongLineIsCutButFormattedInFull)
{
    // The long runs of blanks stand before the name, so cutting the input first could lose the
    // name. The output must start with SET, one tab and X=, which shows that the cut is made on
    // the formatted text.
    std::string line = std::string(1500, ' ') + "set" + std::string(1500, '\t') +
                       "x=" + std::string(3000, 'v') + "\r\n";
    char out[CSYS_CCH_WORK + 16];
    // The bytes beyond CSYS_CCH_WORK serve as a guard: the first of them must still be '#' after
    // the call, so neither text nor the closing NUL went past the size the function may use.
    memset(out, '#', sizeof out);
    FormatLine(line.c_str(), out);
    EXPECT_EQ(strlen(out), CSYS_CCH_WORK - 1u);
    EXPECT_EQ(std::string(out, 6), "SET\tX=");
    EXPECT_EQ(out[CSYS_CCH_WORK], '#');
}

TEST(BuildAssignment, PrefixPerKind)
{
    // The name counts for CSYS_SET alone, where NULL gives an empty name. SET HELP ignores it, and
    // a type that is neither, such as 7, yields a bare "=".
    const struct {
        USHORT type;
        const char *name, *prefix;
    } cases[] = {{CSYS_SET, "qornls", "SET QORNLS="},
                 {CSYS_SET, nullptr, "SET ="},
                 {CSYS_SET_HELP, "ignored", "SET HELP="},
                 {7, "x", "="}};
    for (const auto &c : cases) {
        char out[80];
        BuildAssignment(c.type, c.name, out);
        EXPECT_STREQ(out, c.prefix);
    }
}

// One lookup: the kind and name asked for in text, then the statement that must be found and the
// value copied out. opt may be NULL, and value is empty where nothing is found.
struct QueryCase {
    const char *name;
    std::string text;
    USHORT type;
    const char *opt;
    long line; // index of the result, -1 for NULL
    const char *value;
};

TEST(CsysQuery, FindsLastMatchingStatement)
{
    // The index is the start of the line: "SET QORNLS=A" and its CR LF take 14 bytes, so the
    // second statement is at 14. The value is what follows the first = in the original line, with
    // its blanks and case kept, although the name matches in any case.
    const QueryCase cases[] = {
        {"later match wins", "SET QORNLS=A\r\nSET QORNLS=B\r\n\x1a", CSYS_SET, "qornls", 14, "B"},
        {"value keeps blanks", "SET QORNLS = A  \r\n\x1a", CSYS_SET, "QORNLS", 0, " A  "},
        {"no match", "PATH=C:\\\r\n\x1a", CSYS_SET, "QORNLS", -1, ""},
        {"empty lines skipped", "A=1\n\nSET QORNLS=Q\n\r\n\x1a", CSYS_SET, "QORNLS", 5, "Q"},
        {"only the marker", "\x1a", CSYS_SET, "QORNLS", -1, ""},
        {"longer name is no match", "SET QORNLSX=1\r\n\x1a", CSYS_SET, "QORNLS", -1, ""},
        {"shorter name is a match of the prefix only", "SET QORNLS=1\r\n\x1a", CSYS_SET, "QORNL",
         -1, ""},
        {"NULL name", "A=1\r\nSET =Z\r\n\x1a", CSYS_SET, nullptr, 5, "Z"},
        {"other kind", "X\r\n=V\r\n\x1a", 7, "ignored", 3, "V"},
        {"SET HELP", "set help = c:\\a\r\n\x1a", CSYS_SET_HELP, nullptr, 0, " c:\\a"},
        {"tab after SET is not a SET", "SET\tQORNLS=1\r\n\x1a", CSYS_SET, "QORNLS", -1, ""},
        {"after the marker ignored", "A=1\r\n\x1aSET QORNLS=1\r\n", CSYS_SET, "QORNLS", -1, ""},
        {"last line without line end", "A=1\r\nSET QORNLS=E\x1a", CSYS_SET, "QORNLS", 5, "E"},
        {"CR alone", "A=1\rSET QORNLS=E\r\x1a", CSYS_SET, "QORNLS", 4, "E"},
        {"no marker: text ends at NUL", "SET QORNLS=N", CSYS_SET, "QORNLS", 0, "N"},
        {"value after the first =", "SET QORNLS=A=B\r\n\x1a", CSYS_SET, "QORNLS", 0, "A=B"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TextBuf buf(c.text);
        // Filled beforehand so that a lookup without a match has to empty it; leaving the caller's
        // old bytes there would fail the comparison.
        char value[CSYS_CCH_WORK] = "garbage";
        PSZ r = CsysQuery(buf.Ptr(), c.type, c.opt, value);
        EXPECT_EQ(buf.IndexOf(r), c.line);
        EXPECT_STREQ(value, c.value);
        EXPECT_EQ(buf.Str(), c.text); // a lookup changes nothing
    }
}

TEST(CsysQuery, LongValueIsCutForTheCaller)
{
    // The statement is still found and its start returned although the value does not fit. The
    // copy is one byte shorter than CSYS_CCH_WORK to leave room for the NUL, and the '#' behind it
    // shows that nothing was written further on.
    std::string text = "SET QORNLS=" + std::string(5000, 'v') + "\r\n\x1a";
    TextBuf buf(text);
    char value[CSYS_CCH_WORK + 8];
    memset(value, '#', sizeof value);
    EXPECT_EQ(CsysQuery(buf.Ptr(), CSYS_SET, "QORNLS", value), buf.Ptr());
    EXPECT_EQ(strlen(value), CSYS_CCH_WORK - 1u);
    EXPECT_EQ(value[CSYS_CCH_WORK], '#');
}

TEST(CsysQuery, NameLimit)
{
    // Both statements are in the text, so the NULL for 59 bytes comes from the limit and not from
    // a name that is not there. The output value must be emptied in that case too.
    std::string name58(58, 'N'), name59(59, 'N');
    std::string text = "SET " + name58 + "=1\r\nSET " + name59 + "=2\r\n\x1a";
    TextBuf buf(text);
    char value[CSYS_CCH_WORK];
    EXPECT_EQ(CsysQuery(buf.Ptr(), CSYS_SET, name58.c_str(), value), buf.Ptr());
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(CsysQuery(buf.Ptr(), CSYS_SET, name59.c_str(), value), nullptr);
    EXPECT_STREQ(value, "");
    // The name does not count for SET HELP.
    EXPECT_EQ(CsysQuery(buf.Ptr(), CSYS_SET_HELP, std::string(500, 'x').c_str(), value), nullptr);
}

// One update: the text before and after, and the index of the line returned. opt and value may be
// NULL, which means empty. Cases that leave out at get the end of the file as the place for a new
// statement.
struct UpdateCase {
    const char *name;
    std::string before;
    USHORT type;
    const char *opt;
    const char *value;
    std::string after;
    long line;
    PSZ at = CSYS_AT_END;
};

TEST(CsysUpdate, SetAtEnd)
{
    const std::string kNew = "SET QORNLS=DISABLE\r\n";
    // Replacing keeps the line up to its = as written, so "set qornls = 2" becomes "set qornls
    // =DISABLE". Appending first ends an open last line with CR LF. A CR alone does not count as
    // an end there: "A=1" and CR take 4 bytes, CR LF is added, and the new line starts at 6. A
    // lookup does take a CR alone as a line end.
    const UpdateCase cases[] = {
        {"append after CR LF", "A=1\r\n\x1a", CSYS_SET, "QORNLS", "DISABLE",
         "A=1\r\n" + kNew + "\x1a", 5},
        {"append without line end", "A=1\x1a", CSYS_SET, "QORNLS", "DISABLE",
         "A=1\r\n" + kNew + "\x1a", 5},
        {"append after LF", "A=1\n\x1a", CSYS_SET, "QORNLS", "DISABLE", "A=1\n" + kNew + "\x1a", 4},
        {"append after CR", "A=1\r\x1a", CSYS_SET, "QORNLS", "DISABLE", "A=1\r\r\n" + kNew + "\x1a",
         6},
        {"replace shorter", "SET QORNLS=ENABLE\r\nB=2\r\n\x1a", CSYS_SET, "QORNLS", "DISABLE",
         "SET QORNLS=DISABLE\r\nB=2\r\n\x1a", 0},
        {"replace longer", "SET QORNLS=ENABLED_ALWAYS\r\nB=2\r\n\x1a", CSYS_SET, "QORNLS",
         "DISABLE", "SET QORNLS=DISABLE\r\nB=2\r\n\x1a", 0},
        {"replace empty", "SET QORNLS=\r\nB=2\r\n\x1a", CSYS_SET, "QORNLS", "DISABLE",
         "SET QORNLS=DISABLE\r\nB=2\r\n\x1a", 0},
        {"only the last statement", "SET QORNLS=1\r\nX=2\r\nset qornls = 2\r\n\x1a", CSYS_SET,
         "QORNLS", "DISABLE", "SET QORNLS=1\r\nX=2\r\nset qornls =DISABLE\r\n\x1a", 19},
        {"other kind adds '=' line", "A=1\r\n\x1a", 7, "X", "V", "A=1\r\n=\r\n\x1a", 5},
        {"tab after SET not recognised", "SET\tQORNLS=X\r\n\x1a", CSYS_SET, "QORNLS", "DISABLE",
         "SET\tQORNLS=X\r\n" + kNew + "\x1a", 14},
        {"existing not moved by AT_START", "A=1\r\nSET QORNLS=X\r\n\x1a", CSYS_SET, "QORNLS",
         "DISABLE", "A=1\r\nSET QORNLS=DISABLE\r\n\x1a", 5, CSYS_AT_START},
        {"bytes after the marker kept", "A=1\r\n\x1aSET QORNLS=1\r\n", CSYS_SET, "QORNLS",
         "DISABLE", "A=1\r\n" + kNew + "\x1aSET QORNLS=1\r\n", 5},
        {"name upper-cased, value as passed", "\x1a", CSYS_SET, "qornls", "disAble",
         "SET QORNLS=disAble\r\n\x1a", 0},
        {"marker first: nothing before it to end", "\x1a", CSYS_SET, "QORNLS", "DISABLE",
         kNew + "\x1a", 0},
        {"last line is the statement without line end", "A=1\r\nSET QORNLS=ON\x1a", CSYS_SET,
         "QORNLS", "DISABLE", "A=1\r\nSET QORNLS=DISABLE\x1a", 5},
        {"value runs to CR alone", "SET QORNLS=ON\rB=2\r\x1a", CSYS_SET, "QORNLS", "DISABLE",
         "SET QORNLS=DISABLE\rB=2\r\x1a", 0},
        {"already DISABLE", "SET QORNLS=DISABLE\r\n\x1a", CSYS_SET, "QORNLS", "DISABLE",
         "SET QORNLS=DISABLE\r\n\x1a", 0},
        {"NULL name is the empty name", "A=1\r\n\x1a", CSYS_SET, nullptr, "V",
         "A=1\r\nSET =V\r\n\x1a", 5},
        {"NULL value is empty", "SET QORNLS=X\r\n\x1a", CSYS_SET, "QORNLS", nullptr,
         "SET QORNLS=\r\n\x1a", 0},
        {"no marker: appended at the NUL", "A=1\r\n", CSYS_SET, "QORNLS", "DISABLE",
         "A=1\r\n" + kNew, 5},
        {"QORNLSX is another variable", "SET QORNLSX=1\r\n\x1a", CSYS_SET, "QORNLS", "DISABLE",
         "SET QORNLSX=1\r\n" + kNew + "\x1a", 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // CsysUpdate is told no buffer size, so the caller has to provide the room. GrowthOf works
        // it out from the name and the value.
        TextBuf buf(c.before, GrowthOf(c.opt, c.value));
        PSZ r = CsysUpdate(buf.Ptr(), c.type, c.opt, c.value, c.at);
        EXPECT_EQ(Show(buf.Str()), Show(c.after));
        EXPECT_EQ(buf.IndexOf(r), c.line);
    }
}

TEST(CsysUpdate, LongLinesAreEditedInFull)
{
    // The long line in front is not the one being changed and must come through byte for byte; the
    // long old value must go completely, with no tail left after DISABLE.
    std::string longPath = "LIBPATH=" + std::string(3000, 'p') + "\r\n";
    std::string oldValue(2000, 'o');
    TextBuf buf(longPath + "SET QORNLS=" + oldValue + "\r\n\x1a", GrowthOf("QORNLS", "DISABLE"));
    EXPECT_EQ(buf.IndexOf(CsysUpdate(buf.Ptr(), CSYS_SET, "QORNLS", "DISABLE", CSYS_AT_END)),
              (long)longPath.size());
    EXPECT_EQ(buf.Str(), longPath + "SET QORNLS=DISABLE\r\n\x1a");
}

TEST(CsysUpdate, RefusesWhatDoesNotFit)
{
    // The text already holds a SET HELP statement, so the path that is too long is refused for an
    // existing statement and not just for a new one.
    const std::string text = "A=1\r\nSET HELP=C:\\A\r\n\x1a";
    // Each is one byte over its limit: 58 for a name, 1,021 for a help path.
    std::string name59(59, 'N'), path1022(1022, 'p');
    const struct {
        const char *name;
        USHORT type;
        const char *opt, *value;
        long at;     // position index, or -1 for CSYS_AT_END
        long offset; // added to the buffer start, for positions outside it
    } cases[] = {
        {"name over 58 bytes", CSYS_SET, name59.c_str(), "V", -1, 0},
        {"help path over 1,021 bytes", CSYS_SET_HELP, nullptr, path1022.c_str(), -1, 0},
        {"position before the buffer", CSYS_SET, "QORNLS", "V", 0, -1},
        {"position after the marker", CSYS_SET, "QORNLS", "V", (long)text.size(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TextBuf buf(text, GrowthOf(c.opt, c.value));
        // The sum is done on an integer because forming a pointer outside its array is undefined
        // in C++. Index 0 with offset -1 gives the byte before the buffer; text.size() gives the
        // byte just after the marker.
        PSZ at = c.at < 0 ? CSYS_AT_END : (PSZ)((uintptr_t)buf.At((size_t)c.at) + c.offset);
        EXPECT_EQ(CsysUpdate(buf.Ptr(), c.type, c.opt, c.value, at), nullptr);
        EXPECT_EQ(buf.Str(), text);
    }
    EXPECT_EQ(CsysUpdate(nullptr, CSYS_SET, "A", "B", CSYS_AT_END), nullptr);
}

// A name with a blank, '=' or a line end would make a statement that no later update finds:
// "A B" gives SET A B=2, whose form is SET AB=2, and the next update would add SET A B=3.
TEST(CsysUpdate, RefusesNamesThatCanNeverMatchTheirStatement)
{
    // Lines that a lookup of some of these names would otherwise take.
    const std::string text = "SET  A B=1\r\nSET A=B=2\r\n\x1a";
    // Without the check some of these would match: "SET  A B=1" is formatted as "SET A B=1", which
    // begins with the prefix for "A B", and "SET A=B=2" begins with the prefix for "A=B". Blanks
    // at either end, line ends and the marker inside a name are refused as well.
    const char *const names[] = {"A B", "A\tB", " A", "A ", "A=B", "=", "A\rB", "A\nB", "A\x1a"};
    PSZ const placements[] = {CSYS_AT_END, CSYS_AT_START, CSYS_BEFORE_LAST, CSYS_AFTER_LAST};
    for (const char *name : names) {
        SCOPED_TRACE(Show(name));
        for (PSZ at : placements) {
            TextBuf buf(text, GrowthOf(name, "V"));
            EXPECT_EQ(CsysUpdate(buf.Ptr(), CSYS_SET, name, "V", at), nullptr);
            EXPECT_EQ(buf.Str(), text);
        }
        TextBuf buf(text, GrowthOf(name, "V"));
        // An explicit position in the text is the one form of placement not in the list above,
        // since it needs the buffer to point into. The refusal leaves the buffer as it was, so the
        // lookup below can use it again.
        EXPECT_EQ(CsysUpdate(buf.Ptr(), CSYS_SET, name, "V", buf.At(0)), nullptr);
        EXPECT_EQ(buf.Str(), text);
        char value[CSYS_CCH_WORK] = "garbage";
        EXPECT_EQ(CsysQuery(buf.Ptr(), CSYS_SET, name, value), nullptr);
        EXPECT_STREQ(value, "");
    }
    // Only CSYS_SET uses the name.
    TextBuf buf("X=1\r\n\x1a", GrowthOf("A B", "D:\\X"));
    EXPECT_EQ(buf.IndexOf(CsysUpdate(buf.Ptr(), CSYS_SET_HELP, "A B", "D:\\X", CSYS_AT_END)), 5);
    // A new SET HELP statement gets a semicolon after the path, unlike the values of CSYS_SET,
    // which are written as passed.
    EXPECT_EQ(buf.Str(), "X=1\r\nSET HELP=D:\\X;\r\n\x1a");
}

TEST(CsysUpdate, NameOfFiftyEightBytesFits)
{
    // The longest name allowed, the counterpart of the 59 bytes refused above. The text is just
    // the marker, so the new statement starts at the first byte of the buffer.
    std::string name(58, 'n');
    TextBuf buf("\x1a", GrowthOf(name.c_str(), "v"));
    EXPECT_EQ(CsysUpdate(buf.Ptr(), CSYS_SET, name.c_str(), "v", CSYS_AT_END), buf.Ptr());
    EXPECT_EQ(buf.Str(), "SET " + std::string(58, 'N') + "=v\r\n\x1a");
}

} // namespace
