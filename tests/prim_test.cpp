// Text buffer primitives: moves, copies, blank stripping, line stepping.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csysprim.h"
#include "fixture.h"

namespace {

// One replacement at offset 3 of "0123456789": cbDel bytes go and three come in, so result is 3 -
// cbDel, taken modulo 2^32.
struct InsertCase {
    const char *name;
    size_t cbDel;
    const char *expect;
    // A shrinking text comes back as a wrapped ULONG: five bytes out and three in give -2, which
    // is 0xFFFFFFFE.
    ULONG result;
};

TEST(InsertString, ReplacesSpanAndReturnsGrowth)
{
    const InsertCase cases[] = {
        {"pure insertion", 0, "012XYZ3456789", 3},
        {"replace two bytes", 2, "012XYZ56789", 1},
        {"replace equal length", 3, "012XYZ6789", 0},
        {"replace five bytes", 5, "012XYZ89", 0xFFFFFFFEu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[64] = "0123456789";
        // The string's NUL sits at index 10. Everything behind it is '#', so a result whose NUL
        // was not moved along with the tail shows as a mismatch.
        memset(buf + 11, '#', sizeof buf - 11);
        ULONG r = InsertString("XYZ", buf + 3, buf + 3 + c.cbDel);
        EXPECT_STREQ(buf, c.expect);
        EXPECT_EQ(r, c.result);
    }
}

TEST(InsertString, EmptyInsertDeletes)
{
    char buf[16] = "abcdef";
    // Nothing in and "bcd" out: growth 0 - 3, wrapped.
    EXPECT_EQ(InsertString("", buf + 1, buf + 4), 0xFFFFFFFDu);
    EXPECT_STREQ(buf, "aef");
}

TEST(ScootString, MovesWholeStringBothWays)
{
    // The z bytes behind the inner NUL show up in the comparison if a move forgets to take the NUL
    // with it.
    char buf[32] = "..abc\0zzzzzzzz";
    // Source and target overlap: writing 'a' to buf + 4 first would destroy the 'c' still to be
    // moved, so an upward move has to start at the end.
    PCHAR p = ScootString(buf + 2, 2);
    EXPECT_EQ(p, buf + 4);
    EXPECT_EQ(std::string(buf, 2), "..");
    EXPECT_EQ(std::string(buf + 2, 2), "ab"); // left behind, unchanged
    EXPECT_STREQ(buf + 4, "abc");

    // Downwards the order is reversed: a copy from the end would put the NUL on buf + 4 before the
    // 'a' there was read.
    p = ScootString(buf + 4, -3);
    EXPECT_EQ(p, buf + 1);
    EXPECT_STREQ(buf + 1, "abc");

    EXPECT_EQ(ScootString(buf + 1, 0), buf + 1);
    EXPECT_STREQ(buf + 1, "abc");
    EXPECT_EQ(ScootString(nullptr, 5), nullptr);
}

TEST(CopyNBytes, ForwardCopyRepeatsOverlappingSource)
{
    char buf[16] = "abcdefgh";
    // Each step reads the byte the step before wrote, so 'a' spreads over indexes 1 to 4; a
    // memmove would give "aabcdfgh" instead.
    EXPECT_EQ(CopyNBytes(buf + 1, buf, 4), buf + 1);
    EXPECT_STREQ(buf, "aaaaafgh"); // byte by byte forwards
    char buf2[16] = "abcdefgh";
    CopyNBytes(buf2, buf2 + 2, 4);
    EXPECT_STREQ(buf2, "cdefefgh");
    char target[8] = "xxxxxxx";
    CopyNBytes(target, "12", 2);
    EXPECT_STREQ(target, "12xxxxx"); // no NUL written
}

TEST(StripFrontWhite, RemovesLeadingRunOnly)
{
    const struct {
        const char *in, *out;
    } cases[] = {{"\t X", "X"}, {"X", "X"}, {"  a b", "a b"}, {"", ""}, {" \t ", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char buf[16];
        strcpy(buf, c.in);
        StripFrontWhite(buf);
        EXPECT_STREQ(buf, c.out);
    }
}

TEST(NextLine, SkipsLineEndsAndStopsAtTextEnd)
{
    const struct {
        const char *text;
        size_t from;
        // Counted from the start of text, not from the offset where the search begins: "AB\rC"
        // searched from 1 gives 3.
        int expect; // index of the result, -1 for NULL
    } cases[] = {
        {"A\r\nB\x1a", 0, 3},
        {"A\n\n\r\nB\x1a", 0, 5},
        {"A\r\n\x1a", 0, -1},
        {"\r\nA\x1a", 0, 2},
        {"A\x1a", 0, -1},
        {"AB\rC\x1a", 1, 3},
        {"A\r\n\x1a"
         "B\r\n",
         0, -1}, // never past the marker
        {"A\r\nB", 0, 3},
        {"A\r\n", 0, -1}, // no marker: the NUL ends it
        {" \r\n\x1a", 2, -1},
        {"A\r\n \r\nB\x1a", 0, 3}, // a blank line is not empty
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(fixture::Show(c.text));
        std::string s(c.text);
        PSZ r = NextLine(&s[0] + c.from);
        if (c.expect < 0)
            EXPECT_EQ(r, nullptr);
        else
            EXPECT_EQ(r, &s[0] + c.expect);
    }
}

TEST(CopyLine, CopiesUpToLineEnd)
{
    const struct {
        const char *text, *expect;
    } cases[] = {{"A=1\r\n", "A=1"}, {"\r\n", ""}, {"X\x1aY", "X"}, {"abc", "abc"}, {"a\nb", "a"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(fixture::Show(c.text));
        char out[16];
        // With no zero byte in out beforehand, the terminator can only come from CopyLine.
        memset(out, '#', sizeof out);
        CopyLine(c.text, out);
        EXPECT_STREQ(out, c.expect);
    }
}

// 16-bit counts must neither wrap nor hang on long strings.
TEST(LongStrings, HandledInFullPastSixteenBits)
{
    // The lengths lie on both sides of 0xFFFF; 131072 is twice 65536, so its low 16 bits are all
    // zero.
    for (size_t len : {65534u, 65535u, 65536u, 70000u, 131072u}) {
        SCOPED_TRACE(len);
        std::vector<char> buf(len + 64, '\0');
        memset(buf.data(), 'a', len);
        buf[len - 1] = 'z';
        // StringLength stops at 0xFFFF for longer strings, while the moves below must still handle
        // the full length.
        EXPECT_EQ(StringLength(buf.data()), len < 0xFFFF ? len : 0xFFFF);

        ScootString(buf.data(), 3);
        EXPECT_EQ(strlen(buf.data() + 3), len);
        EXPECT_EQ(buf[3 + len - 1], 'z');
        ScootString(buf.data() + 3, -3);
        EXPECT_EQ(strlen(buf.data()), len);

        EXPECT_EQ(InsertString("XY", buf.data() + 1, buf.data() + 1), 2u);
        EXPECT_EQ(strlen(buf.data()), len + 2);
        EXPECT_EQ(buf[len + 1], 'z');

        // Room for len characters, the two inserted ones and the NUL.
        std::vector<char> line(len + 3);
        CopyLine(buf.data(), line.data());
        EXPECT_EQ(strlen(line.data()), len + 2);
    }
}

TEST(LongStrings, StripsLongBlankRun)
{
    std::string s(70000, ' ');
    s += "X";
    StripFrontWhite(&s[0]);
    EXPECT_STREQ(s.c_str(), "X");
}

} // namespace
