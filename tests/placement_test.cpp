// Where a missing statement goes, and how SET HELP's path list grows.
#include <string>

#include <gtest/gtest.h>

#include "csys.h"
#include "fixture.h"
#include "textbuf.h"

using fixture::Show;

namespace {

// A placement: one of the constants, or an index into the text.
enum : long { AT_END = -1, AT_START = -2, BEFORE_LAST = -3, AFTER_LAST = -4 };

// Turns a table's placement into the argument that CsysUpdate takes. The four named values are
// negative so that they cannot collide with an index, which starts at 0. An index becomes a
// pointer into buf, so buf must already hold the case's text, and the pointer has to be made anew
// for each buffer.
PSZ Placement(TextBuf &buf, long at)
{
    switch (at) {
    case AT_END:
        return CSYS_AT_END;
    case AT_START:
        return CSYS_AT_START;
    case BEFORE_LAST:
        return CSYS_BEFORE_LAST;
    case AFTER_LAST:
        return CSYS_AFTER_LAST;
    default:
        // Needs a non-negative index: the cast would turn a negative number not handled above into
        // a huge one. The index may be that of the marker, or the text's length where there is no
        // marker, as with 3 for "A=1".
        return buf.At((size_t)at);
    }
}

// One row of a table. The texts count CR, LF and the \x1a marker as one byte each. When adding
// rows, note that a hex escape in C++ takes in all hex digits that follow it: "\x1aSET" works
// because S is not one, but "\x1aA=1" would not give the marker and then A.
struct Case {
    const char *name;
    std::string before;
    // Counted in the text before the update, unlike line.
    long at;
    std::string after;
    // Counted in the text after the update. It is the start of the statement's line, leading
    // blanks included, even when the change was made further along in that line.
    long line; // index of the result
};

// Runs every row with the same type, opt and value. The count is passed separately because the
// array arrives as a bare pointer.
void RunCases(const Case *cases, size_t n, USHORT type, const char *opt, const char *value)
{
    for (size_t i = 0; i < n; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // A fresh buffer for each row, as the update edits the text in place. GrowthOf is given
        // the same opt and value as the update, so that the room added fits what may be inserted.
        TextBuf buf(c.before, GrowthOf(opt, value));
        PSZ r = CsysUpdate(buf.Ptr(), type, opt, value, Placement(buf, c.at));
        // EXPECT, not ASSERT, so that one failing row does not keep the later ones from running.
        EXPECT_EQ(Show(buf.Str()), Show(c.after));
        EXPECT_EQ(buf.IndexOf(r), c.line);
    }
}

// Ends in CR LF even where the text around it uses LF alone, as the "LF line ends" row shows. It
// is a std::string so that literals can be joined to it with +.
const std::string kNew = "SET QORNLS=DISABLE\r\n";

// Covers where a new line goes and which index comes back. In "before the last of several", "SET
// =1\r\n" is 8 bytes and "A=1\r\n" is 5, so the new line starts at 13. With no line of the kind,
// both "last" placements fall back to the end, before the marker. A last line without a line end
// gets CR LF even if the new line goes in earlier. Empty lines directly after the last line of the
// kind are passed over, and nothing after the marker is searched. A statement already there gets
// its new value in place, whatever the placement.
TEST(Placement, NewSetStatement)
{
    const Case cases[] = {
        {"start", "A=1\r\nB=2\r\n\x1a", AT_START, kNew + "A=1\r\nB=2\r\n\x1a", 0},
        {"before last, none of the kind", "A=1\r\nB=2\r\n\x1a", BEFORE_LAST,
         "A=1\r\nB=2\r\n" + kNew + "\x1a", 10},
        {"before last SET", "A=1\r\nSET =Q\r\nB=2\r\n\x1a", BEFORE_LAST,
         "A=1\r\n" + kNew + "SET =Q\r\nB=2\r\n\x1a", 5},
        {"before the last of several", "SET =1\r\nA=1\r\nSET =2\r\n\x1a", BEFORE_LAST,
         "SET =1\r\nA=1\r\n" + kNew + "SET =2\r\n\x1a", 13},
        {"before last, none, no line end", "A=1\x1a", BEFORE_LAST, "A=1\r\n" + kNew + "\x1a", 5},
        {"after last, none of the kind", "A=1\r\nB=2\r\n\x1a", AFTER_LAST,
         "A=1\r\nB=2\r\n" + kNew + "\x1a", 10},
        {"after last SET", "A=1\r\nSET =Q\r\nB=2\r\n\x1a", AFTER_LAST,
         "A=1\r\nSET =Q\r\n" + kNew + "B=2\r\n\x1a", 13},
        {"after last SET, the last line", "A=1\r\nSET =Q\r\n\x1a", AFTER_LAST,
         "A=1\r\nSET =Q\r\n" + kNew + "\x1a", 13},
        {"after last SET without line end", "A=1\r\nSET =Q\x1a", AFTER_LAST,
         "A=1\r\nSET =Q\r\n" + kNew + "\x1a", 13},
        {"after last SET, end readied anyway", "SET =Q\r\nB=2\x1a", AFTER_LAST,
         "SET =Q\r\n" + kNew + "B=2\r\n\x1a", 8},
        {"after last SET, empty lines after it", "SET =Q\n\n\nB=2\n\x1a", AFTER_LAST,
         "SET =Q\n\n\n" + kNew + "B=2\n\x1a", 9},
        {"after last SET, LF line ends", "SET =Q\nB=2\n\x1a", AFTER_LAST,
         "SET =Q\n" + kNew + "B=2\n\x1a", 7},
        // the kind's line is one of its prefix with no name: SET PATH= does not count
        {"before last, only SET PATH", "A=1\r\nSET PATH=C:\\\r\nB=2\r\n\x1a", BEFORE_LAST,
         "A=1\r\nSET PATH=C:\\\r\nB=2\r\n" + kNew + "\x1a", 24},
        {"after last, only SET PATH", "A=1\r\nSET PATH=C:\\\r\nB=2\r\n\x1a", AFTER_LAST,
         "A=1\r\nSET PATH=C:\\\r\nB=2\r\n" + kNew + "\x1a", 24},
        {"position: start of B=2", "A=1\r\nB=2\r\n\x1a", 5, "A=1\r\n" + kNew + "B=2\r\n\x1a", 5},
        {"position: the marker", "A=1\r\nB=2\r\n\x1a", 10, "A=1\r\nB=2\r\n" + kNew + "\x1a", 10},
        {"position: buffer start", "A=1\r\n\x1a", 0, kNew + "A=1\r\n\x1a", 0},
        // the marker's position readies the end as CSYS_AT_END does: no joined line
        {"position: the marker after a line without end", "A=1\x1a", 3, "A=1\r\n" + kNew + "\x1a",
         5},
        {"position: the marker after CR alone", "A=1\r\x1a", 4, "A=1\r\r\n" + kNew + "\x1a", 6},
        {"position: the end of a text without marker", "A=1", 3, "A=1\r\n" + kNew, 5},
        {"position: the marker of an empty text", "\x1a", 0, kNew + "\x1a", 0},
        {"existing statement stays where it is", "A=1\r\nSET QORNLS=1\r\n\x1a", AT_START,
         "A=1\r\nSET QORNLS=DISABLE\r\n\x1a", 5},
        {"existing statement, position elsewhere", "A=1\r\nSET QORNLS=1\r\n\x1a", 0,
         "A=1\r\nSET QORNLS=DISABLE\r\n\x1a", 5},
        {"bytes after the marker kept", "SET =Q\r\n\x1a\r\nSET =Z\r\n", AFTER_LAST,
         "SET =Q\r\n" + kNew + "\x1a\r\nSET =Z\r\n", 8},
    };
    RunCases(cases, sizeof cases / sizeof cases[0], CSYS_SET, "QORNLS", "DISABLE");
}

// With this type the new line is a bare "=", and neither opt nor value shows up in the text. An
// existing " =Q" keeps its blank and its Q, and its index 5 is that of the blank, not of the '='.
TEST(Placement, OtherKindMakesAnEqualLine)
{
    // A line that begins with '=' would already be the statement.
    const Case cases[] = {
        {"start", "A=1\r\n\x1a", AT_START, "=\r\nA=1\r\n\x1a", 0},
        {"before last, none", "A=1\r\n\x1a", BEFORE_LAST, "A=1\r\n=\r\n\x1a", 5},
        {"existing", "A=1\r\n =Q\r\n\x1a", AT_START, "A=1\r\n =Q\r\n\x1a", 5},
    };
    RunCases(cases, sizeof cases / sizeof cases[0], 7, "X", "V");
}

// The path goes in as "path;", with a ';' before it only when it follows an element that lacks
// one. Blanks and tabs that end the value stay behind it. A new statement goes at the end whatever
// the placement, and only then is a missing line end added: growing a list on an unfinished last
// line leaves it unfinished.
TEST(SetHelp, AddsPathUnlessListed)
{
    // "SET HELP=" is 9 bytes and "C:\\A" 4, so 13 is the end of a one-element value and 14 the
    // byte after it. What 14 means depends on that byte: after a ';' it begins an element and
    // takes the path there, but between CR and LF it does not, and the path is appended.
    const Case cases[] = {
        {"append to list", "SET HELP=C:\\A;C:\\B\r\nX=1\r\n\x1a", AT_END,
         "SET HELP=C:\\A;C:\\B;D:\\NEW;\r\nX=1\r\n\x1a", 0},
        {"list ends with ;", "SET HELP=C:\\A;\r\n\x1a", AT_END, "SET HELP=C:\\A;D:\\NEW;\r\n\x1a",
         0},
        {"trailing blanks stay behind", "SET HELP=C:\\A;  \r\n\x1a", AT_END,
         "SET HELP=C:\\A;D:\\NEW;  \r\n\x1a", 0},
        {"trailing tab and blank", "SET HELP=C:\\A\t \r\n\x1a", AT_END,
         "SET HELP=C:\\A;D:\\NEW;\t \r\n\x1a", 0},
        {"listed, ignoring case", "SET HELP=c:\\a;d:\\new\\help\r\n\x1a", AT_END,
         "SET HELP=c:\\a;d:\\new\\help\r\n\x1a", 0},
        {"listed, other case exactly", "SET HELP=d:\\new;\r\n\x1a", AT_END,
         "SET HELP=d:\\new;\r\n\x1a", 0},
        // a list made anew, or an empty one, takes no empty element before the path
        {"new statement", "X=1\r\n\x1a", AT_END, "X=1\r\nSET HELP=D:\\NEW;\r\n\x1a", 5},
        {"new statement, text without marker", "X=1", AT_END, "X=1\r\nSET HELP=D:\\NEW;\r\n", 5},
        {"empty value", "SET HELP=\r\n\x1a", AT_END, "SET HELP=D:\\NEW;\r\n\x1a", 0},
        {"blank value", "SET HELP=  \r\n\x1a", AT_END, "SET HELP=D:\\NEW;  \r\n\x1a", 0},
        {"empty value, start", "SET HELP=\r\n\x1a", AT_START, "SET HELP=D:\\NEW;\r\n\x1a", 0},
        {"start of list", "SET HELP=C:\\A\r\n\x1a", AT_START, "SET HELP=D:\\NEW;C:\\A\r\n\x1a", 0},
        {"new statement still at the end", "X=1\r\n\x1a", AT_START,
         "X=1\r\nSET HELP=D:\\NEW;\r\n\x1a", 5},
        {"new statement at the end, not before last", "SET HELX=1\r\nX=1\x1a", BEFORE_LAST,
         "SET HELX=1\r\nX=1\r\nSET HELP=D:\\NEW;\r\n\x1a", 17},
        {"before last appends to the list", "SET HELP=C:\\A;C:\\B\r\n\x1a", BEFORE_LAST,
         "SET HELP=C:\\A;C:\\B;D:\\NEW;\r\n\x1a", 0},
        {"after last appends to the list", "SET HELP=C:\\A\r\n\x1a", AFTER_LAST,
         "SET HELP=C:\\A;D:\\NEW;\r\n\x1a", 0},
        {"last line without line end", "X=1\r\nSET HELP=C:\\A\x1a", AT_END,
         "X=1\r\nSET HELP=C:\\A;D:\\NEW;\x1a", 5},
        {"LF line ends", "SET HELP=C:\\A\nX=1\n\x1a", AT_END, "SET HELP=C:\\A;D:\\NEW;\nX=1\n\x1a",
         0},
        {"CR line ends", "SET HELP=C:\\A\rX=1\r\x1a", AT_END, "SET HELP=C:\\A;D:\\NEW;\rX=1\r\x1a",
         0},
        {"formatted match", " set help = C:\\A\r\n\x1a", AT_END,
         " set help = C:\\A;D:\\NEW;\r\n\x1a", 0},
        {"only the last statement grows", "SET HELP=C:\\A\r\nSET HELP=C:\\B\r\n\x1a", AT_END,
         "SET HELP=C:\\A\r\nSET HELP=C:\\B;D:\\NEW;\r\n\x1a", 15},
        {"path listed in an earlier statement only", "SET HELP=D:\\NEW\r\nSET HELP=C:\\B\r\n\x1a",
         AT_END, "SET HELP=D:\\NEW\r\nSET HELP=C:\\B;D:\\NEW;\r\n\x1a", 17},
        // a position that begins an element of the list's value takes "path;" there
        {"position inside the list", "SET HELP=C:\\A;C:\\B\r\n\x1a", 14,
         "SET HELP=C:\\A;D:\\NEW;C:\\B\r\n\x1a", 0},
        {"position at the value's start", "SET HELP=C:\\A\r\n\x1a", 9,
         "SET HELP=D:\\NEW;C:\\A\r\n\x1a", 0},
        {"position after the last ';'", "SET HELP=C:\\A;\r\n\x1a", 14,
         "SET HELP=C:\\A;D:\\NEW;\r\n\x1a", 0},
        {"position in an empty value", "X=1\r\nSET HELP=\r\n\x1a", 14,
         "X=1\r\nSET HELP=D:\\NEW;\r\n\x1a", 5},
        // any other position puts the path at the list's end: never into another line
        {"position before the statement", "X=1\r\nSET HELP=C:\\A\r\n\x1a", 0,
         "X=1\r\nSET HELP=C:\\A;D:\\NEW;\r\n\x1a", 5},
        {"position inside another statement", "SET HELP=C:\\A\r\nX=12\r\n\x1a", 17,
         "SET HELP=C:\\A;D:\\NEW;\r\nX=12\r\n\x1a", 0},
        {"position between CR and LF", "SET HELP=C:\\A\r\nX=1\r\n\x1a", 14,
         "SET HELP=C:\\A;D:\\NEW;\r\nX=1\r\n\x1a", 0},
        {"position at the line's end", "SET HELP=C:\\A\r\nX=1\r\n\x1a", 13,
         "SET HELP=C:\\A;D:\\NEW;\r\nX=1\r\n\x1a", 0},
        {"position inside an element", "SET HELP=C:\\A;C:\\B\r\n\x1a", 11,
         "SET HELP=C:\\A;C:\\B;D:\\NEW;\r\n\x1a", 0},
        {"position in the keyword", "SET HELP=C:\\A\r\n\x1a", 2, "SET HELP=C:\\A;D:\\NEW;\r\n\x1a",
         0},
        {"position at the marker", "SET HELP=C:\\A\r\nX=1\r\n\x1a", 20,
         "SET HELP=C:\\A;D:\\NEW;\r\nX=1\r\n\x1a", 0},
        {"position at the marker right after the list", "SET HELP=C:\\A\x1a", 13,
         "SET HELP=C:\\A;D:\\NEW;\x1a", 0},
        {"position at the marker right after the list's ';'", "SET HELP=C:\\A;\x1a", 14,
         "SET HELP=C:\\A;D:\\NEW;\x1a", 0},
        {"position at the marker, bytes after it", "SET HELP=C:\\A\r\n\x1aSET HELP=Z\r\n", 15,
         "SET HELP=C:\\A;D:\\NEW;\r\n\x1aSET HELP=Z\r\n", 0},
        {"position at the end of a text without marker", "SET HELP=C:\\A\r\nX=1", 18,
         "SET HELP=C:\\A;D:\\NEW;\r\nX=1", 0},
        // without a statement the path goes into the new one, as at the end
        {"position at the marker, no statement", "X=1\x1a", 3, "X=1\r\nSET HELP=D:\\NEW;\r\n\x1a",
         5},
        {"position at the start, no statement", "X=1\r\n\x1a", 0,
         "X=1\r\nSET HELP=D:\\NEW;\r\n\x1a", 5},
    };
    // The path is in upper case while the "listed" rows hold it in lower case, which is what tests
    // that case is ignored.
    RunCases(cases, sizeof cases / sizeof cases[0], CSYS_SET_HELP, nullptr, "D:\\NEW");
}

// An existing list is left as it was, without an added ';', and a new statement stops right after
// its '='.
TEST(SetHelp, EmptyPathIsAlwaysListed)
{
    const Case cases[] = {
        {"existing", "SET HELP=C:\\A\r\n\x1a", AT_END, "SET HELP=C:\\A\r\n\x1a", 0},
        {"new statement has no value", "X=1\r\n\x1a", AT_END, "X=1\r\nSET HELP=\r\n\x1a", 5},
    };
    RunCases(cases, sizeof cases / sizeof cases[0], CSYS_SET_HELP, nullptr, "");
}

// A path that is the beginning of a listed one is therefore not added. The "listed, ignoring case"
// row above rests on the same rule, as it finds d:\new only within d:\new\help, so comparing whole
// elements would change both results.
TEST(SetHelp, SubstringTestIsNotAnElementTest)
{
    // C:\A occurs in C:\AB, so it counts as listed.
    TextBuf buf("SET HELP=C:\\AB\r\n\x1a", GrowthOf(nullptr, "c:\\a"));
    CsysUpdate(buf.Ptr(), CSYS_SET_HELP, nullptr, "c:\\a", CSYS_AT_END);
    EXPECT_EQ(buf.Str(), "SET HELP=C:\\AB\r\n\x1a");
}

// The path and the list's present value have separate limits. Neither the p's nor the v's contain
// the other text, so no path here counts as listed and each call has to try to add it.
TEST(SetHelp, LimitsOfTheWorkBuffers)
{
    // With a ';' on either side the path makes 1,023 characters, or 1,024 bytes with a closing
    // NUL.
    std::string path1021(1021, 'p');
    {
        TextBuf buf("SET HELP=C:\\A\r\n\x1a", GrowthOf(nullptr, path1021.c_str()));
        // The statement begins the text, so success returns the buffer's own start. ASSERT ends
        // the test here on failure, and the blocks below do not run.
        ASSERT_EQ(CsysUpdate(buf.Ptr(), CSYS_SET_HELP, nullptr, path1021.c_str(), CSYS_AT_END),
                  buf.Ptr());
        EXPECT_EQ(buf.Str(), "SET HELP=C:\\A;" + path1021 + ";\r\n\x1a");
    }
    // The two sides of the limit on the value. It applies to the value before it grows: 1,023
    // characters are accepted although ";X;" brings them to 1,026.
    std::string value1023(1023, 'v'), value1024(1024, 'v');
    {
        TextBuf buf("SET HELP=" + value1023 + "\r\n\x1a", GrowthOf(nullptr, "X"));
        EXPECT_EQ(CsysUpdate(buf.Ptr(), CSYS_SET_HELP, nullptr, "X", CSYS_AT_END), buf.Ptr());
        EXPECT_EQ(buf.Str(), "SET HELP=" + value1023 + ";X;\r\n\x1a");
    }
    {
        // Kept apart from the buffer so that there is an untouched copy to compare with after the
        // call.
        const std::string text = "SET HELP=" + value1024 + "\r\n\x1a";
        TextBuf buf(text, GrowthOf(nullptr, "X"));
        // A value one character too long makes the update return null, and the text must then be
        // unchanged, not partly edited.
        EXPECT_EQ(CsysUpdate(buf.Ptr(), CSYS_SET_HELP, nullptr, "X", CSYS_AT_END), nullptr);
        EXPECT_EQ(buf.Str(), text);
    }
}

} // namespace
