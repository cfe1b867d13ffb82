// The search for the last matching line: each path of the engine's fast search that this machine
// runs, and CsysQuery, against the plain one, FindLastLinePlain, and the in-place line test against
// FormatLine.  A path the machine lacks is skipped, and says why.
#include <stdint.h>
#include <string.h>

#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "csys.h"
#include "csysscan.h"
#include "fixture.h"
#include "textbuf.h"

using fixture::Show;

namespace {

// Whether the formatted form of the line begins with the prefix, by FormatLine.
bool FormattedBeginsWith(const std::string &line, const std::string &prefix)
{
    char szFormatted[CSYS_CCH_WORK];
    FormatLine(line.c_str(), szFormatted);
    return strncmp(szFormatted, prefix.c_str(), prefix.size()) == 0;
}

TEST(LineMatches, AgreesWithFormatLine)
{
    const char *const lines[] = {"SET QORNLS=1",
                                 "set qornls=1",
                                 "  \tSET QORNLS=1",
                                 "SET   QORNLS=1",
                                 "SET QORNLS  =1",
                                 "SET QOR NLS=1", // a run inside the name stays
                                 "SET QOR NLS =1",
                                 "SET  QOR NLS=1",
                                 "S ET QORNLS=1",
                                 "SE  T QORNLS=1",
                                 "S  ET  QORNLS=1",
                                 "SET\tQORNLS=1",
                                 "SET\t QORNLS=1",
                                 "SETQORNLS=1",
                                 "SET QORNLS",
                                 "SET QORNLS =",
                                 "SET Q= X",
                                 "SET QORNLS= 1",
                                 "SET QORNLSX=1",
                                 "REM SET QORNLS=1",
                                 "SET =1",
                                 "SET  =1",
                                 "SET",
                                 "S",
                                 "",
                                 "=V",
                                 " =V",
                                 "A B=C",
                                 "SET QORNLS\r=1",
                                 "SET QORNLS \n=1",
                                 "SET QORNLS \x1a=1",
                                 "SET HELP=C:\\A",
                                 "set  help = C:\\A",
                                 "SET H ELP=1"};
    const char *const prefixes[] = {"SET QORNLS=", "SET =",        "=",       "SET HELP=", "SET Q=",
                                    "S",           "SET QORNLS=1", "SET QOR", "AB=",       "SET"};
    for (const char *line : lines) {
        for (const char *prefix : prefixes) {
            SCOPED_TRACE(Show(line) + " against " + prefix);
            EXPECT_EQ(LineMatches(line, prefix, strlen(prefix)) != FALSE,
                      FormattedBeginsWith(line, prefix));
        }
    }
}

TEST(LineMatches, LongBlankRunsAreComparedInFull)
{
    std::string run(5000, ' ');
    EXPECT_TRUE(LineMatches(("SET" + run + "QORNLS=1").c_str(), "SET QORNLS=", 11));
    EXPECT_TRUE(LineMatches((run + "SET QORNLS" + run + "=1").c_str(), "SET QORNLS=", 11));
    EXPECT_FALSE(LineMatches(("SET QORNLS" + run).c_str(), "SET QORNLS=", 11));
}

// The line that both searches must find, at the offsets the fast search's blocks meet.
struct Shape {
    const char *name;
    const char *core; // the line up to its value
    bool matches;     // for the name Q
};

const Shape kShapes[] = {
    {"plain", "SET Q=", true},
    {"lower case", "set q=", true},
    {"blank run after SET", "SET  Q=", true},
    {"blank after S", "S ET Q=", false}, // a run inside a word stays
    {"blank after SE", "SE T Q=", false},
    {"two blanks after S", "S  ET Q=", false},
    {"two blanks after SE", "SE  T Q=", false},
    {"blank runs after SET and its tab", "SET\t  Q=", false},
    {"a long run after SET", "SET        Q=", true},
    {"a long run before =", "SET Q        =", true},
    {"blanks after S and after SET", "S ET  Q=", false}, // only one run is dropped
    {"blank before =", "SET Q =", true},
    {"longer name", "SET QX=", false},
    {"tab after SET", "SET\tQ=", false},
    {"no = at all", "SET Q", false},
    {"inside another line", "R SET Q=", false},
    {"leading blanks", " \t SET Q=", true},
    {"tab and blank after SET", "SET \t Q=", true},
    {"blank after SE and two before Q", "SE T  Q=", false},
    {"four letters before Q", "SETX Q=", false},
    {"blanks between all letters", "S E T Q=", false},
    {"Q after a blank in another word", "X SE Q=", false},
};

// The paths, each shown by its name; one the machine lacks is skipped.
const SCANPATH kPaths[] = {SCAN_SCALAR, SCAN_SSE2, SCAN_AVX2};

std::string PathName(SCANPATH path)
{
    return ScanPathName(path);
}

#define SKIP_UNLESS_RUNS(path)                                                                     \
    do {                                                                                           \
        if (!ScanPathRuns(path))                                                                   \
            CSYS_SKIP_MACHINE("the " << PathName(path) << " path: "                                \
                              << ((path) == SCAN_AVX2 && CSYS_SCAN_X86                             \
                                      ? "this processor lacks AVX2"                                \
                                      : "this build is not for x86-64"));                          \
    } while (0)

// A filler that the search flags often (a Q after a blank, on lines that open with S, SET or not)
// and that matches nowhere.
// It is cb bytes long and ends its last line.
std::string Filler(size_t cb)
{
    static const char kPattern[] = "SET QQ=1\r\nS x\r\n SET QA=2\r\nREM SET Q=3\r\nSET\tQ=4\r\n";
    std::string s;
    while (s.size() < cb)
        s += kPattern;
    s.resize(cb);
    if (cb == 1)
        s = "\n";
    else if (cb >= 2)
        s.replace(cb - 2, 2, "\r\n");
    return s;
}

struct Placed {
    std::string text;
    size_t line; // index of the matching line's start
};

// The shape's line with its first byte at index cbBefore, and cbAfter bytes from there to the
// end of the text (the marker, or the NUL without one).
Placed Place(const Shape &shape, size_t cbBefore, size_t cbAfter, bool fMarker)
{
    std::string core = shape.core;
    Placed p;
    p.text = Filler(cbBefore);
    p.line = p.text.size();
    size_t cbRest = cbAfter > core.size() ? cbAfter - core.size() : 0;
    std::string ending = cbRest >= 2 ? "\r\n" : "";
    p.text += core + std::string(cbRest - ending.size(), 'v') + ending;
    if (fMarker)
        p.text += "\x1aSET Q=after the marker\r\n";
    return p;
}

// The path, the query and the plain search all find the line (or, without fMatch, none).
void ExpectAllFind(SCANPATH path, const Placed &p, bool fMatch)
{
    SCOPED_TRACE(Show(p.text));
    TextBuf buf(p.text);
    char szValue[CSYS_CCH_WORK];
    long expect = fMatch ? (long)p.line : -1;
    EXPECT_EQ(buf.IndexOf(FindLastLineBy(path, buf.Ptr(), "SET Q=")), expect);
    EXPECT_EQ(buf.IndexOf(CsysQuery(buf.Ptr(), CSYS_SET, "q", szValue)), expect);
    EXPECT_EQ(buf.IndexOf(FindLastLinePlain(buf.Ptr(), "SET Q=")), expect);
}

struct Boundary {
    const char *name;
    bool fromEnd;
    size_t cb; // bytes before the line, or from its start to the end
};

void PrintTo(const Boundary &b, std::ostream *os)
{
    *os << b.name;
}

class ScanBoundary : public testing::TestWithParam<std::tuple<Boundary, SCANPATH>> {};

// Every shape at the boundary, in texts of 64 lengths, so that the line meets every block
// alignment from the other side too, with and without a marker.
TEST_P(ScanBoundary, AllSearchesFindTheSameLine)
{
    const Boundary &b = std::get<0>(GetParam());
    SCANPATH path = std::get<1>(GetParam());
    SKIP_UNLESS_RUNS(path);
    for (const Shape &shape : kShapes) {
        if (b.fromEnd && strlen(shape.core) > b.cb)
            continue;
        SCOPED_TRACE(shape.name);
        for (size_t cbOther = 20; cbOther < 84; cbOther++) {
            for (bool fMarker : {true, false}) {
                Placed p = b.fromEnd ? Place(shape, cbOther, b.cb, fMarker)
                                     : Place(shape, b.cb, cbOther, fMarker);
                ExpectAllFind(path, p, shape.matches);
            }
        }
    }
}

const Boundary kBoundaries[] = {
    {"start7", false, 7},     {"start8", false, 8},     {"start9", false, 9},
    {"start15", false, 15},   {"start16", false, 16},   {"start17", false, 17},
    {"start31", false, 31},   {"start32", false, 32},   {"start33", false, 33},
    {"end7", true, 7},        {"end8", true, 8},        {"end9", true, 9},
    {"end15", true, 15},      {"end16", true, 16},      {"end17", true, 17},
    {"end31", true, 31},      {"end32", true, 32},      {"end33", true, 33},
    {"start63", false, 63},   {"start64", false, 64},   {"start65", false, 65},
    {"start127", false, 127}, {"start128", false, 128}, {"start129", false, 129},
    {"end63", true, 63},      {"end64", true, 64},      {"end65", true, 65},
    {"end127", true, 127},    {"end128", true, 128},    {"end129", true, 129},
};

std::string PathParamName(const testing::TestParamInfo<SCANPATH> &info)
{
    return PathName(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    Scan, ScanBoundary, testing::Combine(testing::ValuesIn(kBoundaries), testing::ValuesIn(kPaths)),
    [](const testing::TestParamInfo<std::tuple<Boundary, SCANPATH>> &info) {
        return PathName(std::get<1>(info.param)) + "_" + std::get<0>(info.param).name;
    });

class ScanPath : public testing::TestWithParam<SCANPATH> {
  protected:
    void SetUp() override
    {
        SKIP_UNLESS_RUNS(GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Scan, ScanPath, testing::ValuesIn(kPaths), PathParamName);

// The line at every distance from either end of short texts and of texts that hold some
// blocks of each path.
TEST_P(ScanPath, EveryOffsetOfShortTexts)
{
    for (const Shape &shape : kShapes) {
        SCOPED_TRACE(shape.name);
        for (size_t cbBefore = 0; cbBefore < 300; cbBefore += cbBefore < 140 ? 1 : 7)
            for (size_t cbAfter = strlen(shape.core); cbAfter < 300; cbAfter += 5)
                ExpectAllFind(GetParam(), Place(shape, cbBefore, cbAfter, cbBefore % 2 == 0),
                              shape.matches);
    }
}

// A line at the text's very start, after blanks only: the walk back ends at the buffer's start.
TEST_P(ScanPath, LineAtTheStartAfterBlanks)
{
    for (size_t cBlanks = 0; cBlanks < 40; cBlanks++) {
        std::string text = std::string(cBlanks, cBlanks % 2 ? '\t' : ' ') + "SET Q=1\r\n" +
                           Filler(cBlanks * 7 % 90 + cBlanks * 5);
        ExpectAllFind(GetParam(), {text, 0}, true);
    }
}

// The last of several matches, with many candidates between them.
TEST_P(ScanPath, LastOfManyMatches)
{
    std::string text;
    for (int i = 0; i < 300; i++)
        text += (i % 3 ? "SET Q=" : "SET   Q=") + std::to_string(i) + (i % 5 ? "\r\n" : "\n");
    size_t last = text.rfind("SET Q=299");
    ExpectAllFind(GetParam(), {text + Filler(70) + "\x1a", last}, true);
}

// Long runs of blanks around the anchor and before the line: the walk back passes them all.
TEST_P(ScanPath, LongBlankRuns)
{
    std::string run(3000, ' ');
    const struct {
        std::string line;
        bool matches;
    } rows[] = {{"SET" + run + "Q=1", true},
                {run + "SET Q" + run + "=1", true},
                {run + "S" + run + "ET Q=1", false}, // a run inside a word stays
                {run + "SET" + run + "Q=1", true},
                {"SET" + run + "Q" + run + "=1", false}, // only one run is dropped
                {"SET" + run + "Q" + run + "X=1", false},
                {run + "SE" + run + "T" + run + "Q=1", false},
                {"SET Q" + run, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(Show(row.line.substr(0, 20)) + "...");
        std::string text = Filler(90) + row.line + "\r\n" + Filler(200) + "\x1a";
        ExpectAllFind(GetParam(), {text, 90}, row.matches);
    }
}

// Random texts of the bytes that matter, against the plain search, for every kind of prefix the
// engine builds, and for a few it does not (a blank or a line end where the name goes).
TEST_P(ScanPath, AgreesWithThePlainSearchOnGeneratedTexts)
{
    static const char kBytes[] = "SETsetQqHh  \t\t\r\n\r\n==x\xe4";
    const struct {
        USHORT type;
        const char *name, *prefix;
    } kinds[] = {{CSYS_SET, "Q", "SET Q="},
                 {CSYS_SET, "qe", "SET QE="},
                 {CSYS_SET, nullptr, "SET ="},
                 {CSYS_SET_HELP, nullptr, "SET HELP="},
                 {7, nullptr, "="},
                 {0, nullptr, "SET  Q="},
                 {0, nullptr, "SET \rQ="},
                 {0, nullptr, " SET Q="},
                 {0, nullptr, "SE"}};
    uint32_t seed = 12345;
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 10000; i++) {
        std::string text;
        size_t cb = next() % (i % 4 ? 120 : 400);
        for (size_t j = 0; j < cb; j++)
            text += kBytes[next() % (sizeof kBytes - 1)];
        if (next() % 4 == 0)
            text += "\x1aSET Q=1";
        for (const auto &k : kinds) {
            TextBuf buf(text);
            char szValue[CSYS_CCH_WORK];
            PSZ pszPath = FindLastLineBy(GetParam(), buf.Ptr(), k.prefix);
            PSZ pszPlain = FindLastLinePlain(buf.Ptr(), k.prefix);
            PSZ pszQuery = k.type != 0 ? CsysQuery(buf.Ptr(), k.type, k.name, szValue) : pszPlain;
            if (pszPath != pszPlain || pszQuery != pszPlain) {
                ADD_FAILURE() << Show(text) << " with " << Show(k.prefix) << ": "
                              << buf.IndexOf(pszPath) << " and " << buf.IndexOf(pszQuery)
                              << " against " << buf.IndexOf(pszPlain);
                return;
            }
        }
    }
}

// The search forward, from the text's start and from every line start on, against the plain walk
// forward: random texts of the bytes that matter (a marker among them), short ones and ones of
// many pieces, for the engine's prefixes, a remark's and a few it does not build.
TEST_P(ScanPath, ForwardAgreesWithThePlainWalkOnGeneratedTexts)
{
    static const char kBytes[] = "SETsetQqREMrem  \t\t\r\n\r\n==x\xe4";
    static const char *const kPrefixes[] = {"SET Q=", "SET QE=", "SET =",   "SET ", "REM",
                                            "Q=",     "SET  Q=", " SET Q=", "SE",   "M"};
    uint32_t seed = 54321;
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 3000; i++) {
        std::string text;
        size_t cb = i % 100 == 0 ? 5000 + next() % 5000 : next() % (i % 4 ? 120 : 400);
        for (size_t j = 0; j < cb; j++)
            text += kBytes[next() % (sizeof kBytes - 1)];
        if (next() % 4 == 0)
            text.insert(next() % (text.size() + 1), "\x1aSET Q=1");
        TextBuf buf(text);
        for (const char *pszPrefix : kPrefixes) {
            int cFrom = 0;
            for (PSZ pszFrom = buf.Ptr(); pszFrom != NULL && cFrom < 200;
                 pszFrom = NextLine(pszFrom), cFrom++) {
                PSZ pszPath = FindFirstLineBy(GetParam(), pszFrom, pszPrefix, NULL, NULL);
                PSZ pszPlain = FindFirstLinePlain(pszFrom, pszPrefix);
                if (pszPath != pszPlain) {
                    ADD_FAILURE() << Show(text.substr(0, 400)) << " with " << Show(pszPrefix)
                                  << " from " << buf.IndexOf(pszFrom) << ": "
                                  << buf.IndexOf(pszPath) << " against " << buf.IndexOf(pszPlain);
                    return;
                }
            }
        }
    }
}

// The first of many matches from each, and a match past the pieces' boundaries far ahead.
TEST_P(ScanPath, ForwardFindsEachMatchInTurn)
{
    std::string text = Filler(70);
    std::vector<size_t> lines;
    for (int i = 0; i < 300; i++) {
        lines.push_back(text.size());
        text += (i % 3 ? "SET Q=" : " SET   Q=") + std::to_string(i) + (i % 5 ? "\r\n" : "\n");
        text += Filler(i * 37 % 300);
    }
    text += Filler(9000);
    lines.push_back(text.size());
    text += "SET Q=far\x1aSET Q=after the marker";
    TextBuf buf(text);
    PSZ psz = buf.Ptr();
    for (size_t line : lines) {
        psz = FindFirstLineBy(GetParam(), psz, "SET Q=", NULL, NULL);
        ASSERT_EQ(buf.IndexOf(psz), (long)line);
        psz = NextLine(psz);
    }
    EXPECT_EQ(FindFirstLineBy(GetParam(), psz, "SET Q=", NULL, NULL), nullptr);
    EXPECT_EQ(FindFirstLineBy(GetParam(), NULL, "SET Q=", NULL, NULL), nullptr);

    // A test of the lines found: the search goes on past each it refuses, to the one it takes.
    auto fTakes = [](PCSZ pszLine, const void *pv) -> BOOL {
        return strncmp(pszLine, (const char *)pv, strlen((const char *)pv)) == 0;
    };
    EXPECT_EQ(buf.IndexOf(FindFirstLineBy(GetParam(), buf.Ptr(), "SET Q=", fTakes, "SET Q=far")),
              (long)lines.back());
    EXPECT_EQ(buf.IndexOf(FindFirstLineBy(GetParam(), buf.Ptr(), "SET Q=", fTakes, " SET   Q=3")),
              (long)lines[3]);
    EXPECT_EQ(FindFirstLineBy(GetParam(), buf.Ptr(), "SET Q=", fTakes, "SET Q=after"), nullptr);
}

// The paths this machine runs, and the one CsysQuery takes, shown in the test's output.
TEST(ScanPaths, ThisMachineRunsTheScalarPathAndQueriesTakeTheBest)
{
    std::string ran;
    for (SCANPATH path : kPaths)
        ran += PathName(path) + (ScanPathRuns(path) ? " runs; " : " is skipped; ");
    std::cout << "search paths: " << ran << "queries take " << PathName(BestScanPath()) << "\n";
    RecordProperty("paths", ran);
    EXPECT_TRUE(ScanPathRuns(SCAN_SCALAR));
    EXPECT_TRUE(ScanPathRuns(BestScanPath()));
    for (int i = (int)BestScanPath() + 1; i < SCAN_PATHS; i++)
        EXPECT_FALSE(ScanPathRuns((SCANPATH)i));
    EXPECT_EQ(ScanPathRuns(SCAN_SSE2) != FALSE, CSYS_SCAN_X86 != 0);
}

} // namespace
