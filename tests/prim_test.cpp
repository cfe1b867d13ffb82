// Text buffer primitives: the insertion that moves the rest of the text, and line stepping.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csysprim.h"
#include "fixture.h"

namespace {

// One replacement at index 3 of "0123456789": "XYZ" takes the place of cbDel bytes, and the rest
// of the text must close up behind it.
struct InsertCase {
    const char *name;
    size_t cbDel;
    const char *expect;
    // Growth is 3 - cbDel in unsigned arithmetic, so a shrink wraps: 3 - 5 = -2, seen as
    // 0xFFFFFFFE.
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
        // Overwrites the zeros after the terminator at index 10, so the string compare passes only
        // if the NUL moves with the text.
        memset(buf + 11, '#', sizeof buf - 11);
        ULONG r = InsertString("XYZ", buf + 3, buf + 3 + c.cbDel);
        EXPECT_STREQ(buf, c.expect);
        EXPECT_EQ(r, c.result);
    }
}

TEST(InsertString, EmptyInsertDeletes)
{
    char buf[16] = "abcdef";
    EXPECT_EQ(InsertString("", buf + 1, buf + 4), 0xFFFFFFFDu);
    EXPECT_STREQ(buf, "aef");
}

TEST(NextLine, SkipsLineEndsAndStopsAtTextEnd)
{
    const struct {
        const char *text;
        size_t from;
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
        // Searches a writable copy, so expected positions are offsets into s; a nonzero from
        // starts inside a line or on its line end.
        PSZ r = NextLine(&s[0] + c.from);
        if (c.expect < 0)
            EXPECT_EQ(r, nullptr);
        else
            EXPECT_EQ(r, &s[0] + c.expect);
    }
}

// Lengths past 16 bits must neither wrap nor hang.
TEST(LongStrings, HandledInFullPastSixteenBits)
{
    // The lengths straddle 65536, where a 16-bit count would wrap to 0.
    for (size_t len : {65534u, 65535u, 65536u, 70000u, 131072u}) {
        SCOPED_TRACE(len);
        std::vector<char> buf(len + 64, '\0');
        memset(buf.data(), 'a', len);
        // A distinct last byte shows whether the tail arrived; among equal letters a misplaced
        // move could go unnoticed.
        buf[len - 1] = 'z';
        EXPECT_EQ(InsertString("XY", buf.data() + 1, buf.data() + 1), 2u);
        EXPECT_EQ(strlen(buf.data()), len + 2);
        EXPECT_EQ(buf[len + 1], 'z');
        // Deleting the two inserted bytes must restore the original length and bring 'z' back from
        // len + 1 to len - 1.
        EXPECT_EQ(InsertString("", buf.data() + 1, buf.data() + 3), 0xFFFFFFFEu);
        EXPECT_EQ(strlen(buf.data()), len);
        EXPECT_EQ(buf[len - 1], 'z');
    }
}

} // namespace
