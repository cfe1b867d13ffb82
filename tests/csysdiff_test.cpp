// The csys command's diff: every diff printed for random texts applies back
// to the new text exactly (by this reader and by patch --binary) and is as
// short as a diff of those lines can be.
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csyscmd.h"
#include "fixture.h"

using fixture::Show;

namespace {

std::string Diff(const std::string &a, const std::string &b, USHORT form = CSYSCMD_DIFF_VISIBLE)
{
    char *buf = nullptr;
    size_t cb = 0;
    FILE *pf = open_memstream(&buf, &cb);
    EXPECT_EQ(WriteDiff(pf, form, "F", a.data(), a.size(), b.data(), b.size()), (APIRET)NO_ERROR);
    fclose(pf);
    std::string s(buf, cb);
    free(buf);
    return s;
}

// The bytes a shown line stands for: the inverse of the diff's notation.
std::string Unshow(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\') {
            EXPECT_TRUE((unsigned char)s[i] >= 0x20 && (unsigned char)s[i] < 0x7f) << Show(s);
            out += s[i];
        } else if (s[i + 1] == 'r' || s[i + 1] == 'n' || s[i + 1] == 't' || s[i + 1] == '\\') {
            out += s[i + 1] == 'r' ? '\r' : s[i + 1] == 'n' ? '\n' : s[i + 1] == 't' ? '\t' : '\\';
            i++;
        } else {
            EXPECT_EQ(s[i + 1], 'x') << Show(s);
            out += (char)strtol(s.substr(i + 2, 2).c_str(), nullptr, 16);
            i += 3;
        }
    }
    return out;
}

std::vector<std::string> Lines(const std::string &s)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < s.size()) {
        size_t lf = s.find('\n', from);
        size_t end = lf == std::string::npos ? s.size() : lf + 1;
        lines.push_back(s.substr(from, end - from));
        from = end;
    }
    return lines;
}

// Applies the diff to a, checking its form on the way; returns the changed
// line count through *pcChanged.  A visible diff's lines are unshown; a
// plain one's are the bytes, with "\ No newline at end of file" after a
// line that has no LF.
std::string Apply(const std::string &a, const std::string &diff, size_t *pcChanged,
                  bool plain = false)
{
    std::vector<std::string> old = Lines(a), rows;
    std::string out;
    size_t next = 0, cOut = 0;
    *pcChanged = 0;
    for (size_t i = 0; i < diff.size();) {
        size_t lf = diff.find('\n', i);
        EXPECT_NE(lf, std::string::npos);
        rows.push_back(diff.substr(i, lf - i));
        i = lf + 1;
    }
    if (rows.empty())
        return a;
    EXPECT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], "--- F");
    EXPECT_EQ(rows[1], "+++ F");
    for (size_t r = 2; r < rows.size();) {
        unsigned long oldStart = 0, oldCount = 1, newStart = 0, newCount = 1;
        const char *h = rows[r].c_str();
        EXPECT_EQ(rows[r].compare(0, 4, "@@ -"), 0) << rows[r];
        char *end;
        oldStart = strtoul(h + 4, &end, 10);
        if (*end == ',')
            oldCount = strtoul(end + 1, &end, 10);
        EXPECT_EQ(std::string(end, 2), " +");
        newStart = strtoul(end + 2, &end, 10);
        if (*end == ',')
            newCount = strtoul(end + 1, &end, 10);
        EXPECT_STREQ(end, " @@");
        size_t at = oldCount == 0 ? oldStart : oldStart - 1; // index of the hunk's first line
        EXPECT_GE(at, next) << "hunks overlap or go back";
        for (; next < at; next++, cOut++)
            out += old[next];
        EXPECT_EQ(newStart, newCount == 0 ? cOut : cOut + 1) << rows[r];
        size_t cOld = 0, cNew = 0;
        for (r++; r < rows.size() && rows[r].compare(0, 2, "@@") != 0; r++) {
            char op = rows[r][0];
            std::string line;
            if (!plain) {
                line = Unshow(rows[r].substr(1));
            } else {
                line = rows[r].substr(1) + "\n";
                if (r + 1 < rows.size() && rows[r + 1] == "\\ No newline at end of file")
                    line.pop_back(), r++;
            }
            EXPECT_TRUE(op == ' ' || op == '-' || op == '+') << rows[r];
            if (op == ' ' || op == '-') {
                EXPECT_LT(next, old.size());
                EXPECT_EQ(Show(old[next]), Show(line));
                next++, cOld++;
            }
            if (op == ' ' || op == '+') {
                out += line;
                cNew++, cOut++;
            }
            if (op != ' ')
                ++*pcChanged;
        }
        EXPECT_EQ(cOld, oldCount);
        EXPECT_EQ(cNew, newCount);
    }
    for (; next < old.size(); next++)
        out += old[next];
    return out;
}

// The fewest lines removed and added that turn a into b.
size_t ShortestEdit(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    std::vector<std::vector<size_t>> lcs(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            lcs[i][j] =
                a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    return a.size() + b.size() - 2 * lcs[0][0];
}

const char *const kPieces[] = {"SET A=1\r\n",    "SET B=2\r\n", "REM\r\n", "\r\n", "\n",
                               "X\\Y\t\xe4\r\n", "\x1a",        "C\r",     "D"};

// A random text a, and b: a with lines dropped, added and kept.
void RandomPair(std::mt19937 &rng, std::string *a, std::string *b)
{
    const size_t cPieces = sizeof kPieces / sizeof kPieces[0];
    size_t n = rng() % 30;
    a->clear(), b->clear();
    for (size_t i = 0; i < n; i++)
        *a += kPieces[rng() % cPieces];
    const std::vector<std::string> la = Lines(*a);
    for (size_t i = 0; i <= la.size(); i++) {
        while (rng() % 4 == 0)
            *b += kPieces[rng() % cPieces];
        if (i < la.size() && rng() % 4 != 0)
            *b += la[i];
    }
}

TEST(CsysDiff, AppliesBackAndIsShortest)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; round++) {
        std::string a, b;
        RandomPair(rng, &a, &b);
        SCOPED_TRACE(Show(a) + " -> " + Show(b));
        for (USHORT form : {CSYSCMD_DIFF_VISIBLE, CSYSCMD_DIFF_PLAIN}) {
            std::string diff = Diff(a, b, form);
            size_t cChanged = 0;
            ASSERT_EQ(Show(Apply(a, diff, &cChanged, form == CSYSCMD_DIFF_PLAIN)), Show(b)) << diff;
            EXPECT_EQ(cChanged, ShortestEdit(Lines(a), Lines(b))) << diff;
            EXPECT_EQ(diff.empty(), a == b);
        }
    }
}

// patch --binary applied to the old bytes gives the new ones, CR, marker and a last line
// without LF included.
TEST(CsysDiff, PatchAppliesThePlainDiff)
{
    if (!fixture::Exists("/usr/bin/patch"))
        CSYS_SKIP_NEEDS("no /usr/bin/patch");
    fixture::TempDir dir;
    std::mt19937 rng(4242);
    for (int round = 0; round < 300; round++) {
        std::string a, b;
        RandomPair(rng, &a, &b);
        if (a == b)
            continue;
        SCOPED_TRACE(Show(a) + " -> " + Show(b));
        fixture::WriteFile(dir / "F", a);
        fixture::WriteFile(dir / "F.diff", Diff(a, b, CSYSCMD_DIFF_PLAIN));
        fixture::RunOptions options;
        options.args = {"--binary", "--quiet", "-r", "-", "-i", dir / "F.diff", dir / "F"};
        fixture::RunResult r = fixture::Run("/usr/bin/patch", {}, options);
        ASSERT_EQ(r.status, 0) << r.out << r.err << Show(Diff(a, b, CSYSCMD_DIFF_PLAIN));
        ASSERT_EQ(Show(fixture::ReadFile(dir / "F")), Show(b));
    }
}

// Past the limit of the search, the middle is replaced whole: still exact.
TEST(CsysDiff, ManyChangesStillApply)
{
    std::string a, b;
    for (int i = 0; i < 1500; i++) {
        a += "A" + std::to_string(i) + "\r\n";
        b += "B" + std::to_string(i) + "\r\n";
    }
    a = "SAME\r\n" + a + "END\r\n";
    b = "SAME\r\n" + b + "END\r\n";
    for (USHORT form : {CSYSCMD_DIFF_VISIBLE, CSYSCMD_DIFF_PLAIN}) {
        std::string diff = Diff(a, b, form);
        size_t cChanged = 0;
        EXPECT_EQ(Apply(a, diff, &cChanged, form == CSYSCMD_DIFF_PLAIN), b);
        EXPECT_EQ(cChanged, 3000u);
    }
}

} // namespace
