/*
** The engine on generated CONFIG.SYS texts of 2 KiB to 1 MiB, each beside
** floors of the same size measured in the same run:
**   - FloorRead: one memchr for the end-of-file marker over the whole text,
**     what reading the text once costs at least; a query is set against it;
**   - Floor<update>: that scan and one memmove of exactly the bytes the
**     update moves, by as many places as it moves them (found by doing the
**     update once); an update is set against it and against FloorRead.
**
** Query looks up the QORNLS statement in the middle of the text;
** QueryAbsent a name no line sets, the worst case, for which the search
** reads the whole text; QueryNearEnd the last SET statement of the text,
** a few lines before its end.  Absent_<path> and NearEnd_<path> are the
** same two searches by each path of the engine's search (csysscan.h), on a
** machine that has it: each path must beat the one below it clearly to be
** worth keeping.  QueryPlain is the plain search for the QORNLS statement,
** line by line.
**
** The updates change the text, so every update iteration first restores it
** by one memcpy from a pristine copy, inside the timed loop; "Restore"
** times the copy alone, and the report takes it off the update.  Run
** through bench/run.sh, which interleaves the repetitions and prints the
** ratios and the growth from 2 KiB to 1 MiB.
*/
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configgen.h"
#include "csys.h"
#include "csysscan.h"

namespace {

struct Text {
    std::string pristine;    /* the text and its NUL */
    std::vector<char> buf;   /* the text being edited, with headroom */
    std::vector<char> moved; /* a copy of the text, for the floors' moves */
    std::string nearEnd;     /* the name of the text's last SET statement */
};

/* The name that the text's last line opening with "SET " sets. */
std::string LastSetName(const std::string &text)
{
    size_t i = text.rfind("\nSET ");
    size_t j = text.find('=', i);
    return i == std::string::npos || j == std::string::npos ? "" : text.substr(i + 5, j - i - 5);
}

/* The growth of one of the updates below: room behind the NUL. */
const size_t cbHeadroom = CSYS_CB_GROWTH(sizeof "NEWVAR" - 1, sizeof "C:\\APPS\\HELP" - 1);

/* The text of range(0) KiB, built once, in its pristine form. */
Text &TextOf(benchmark::State &state)
{
    static std::map<size_t, Text> texts;
    size_t cb = (size_t)state.range(0) * 1024;
    Text &t = texts[cb];

    if (t.pristine.empty()) {
        t.pristine = MakeConfigSys(cb);
        t.buf.assign(cb + 1 + cbHeadroom, '\0');
        t.moved.assign(cb + 1 + cbHeadroom, '\0');
        memcpy(t.moved.data(), t.pristine.c_str(), cb + 1);
        t.nearEnd = LastSetName(t.pristine);
    }
    memcpy(t.buf.data(), t.pristine.c_str(), cb + 1);
    return t;
}

inline void Restore(Text &t)
{
    memcpy(t.buf.data(), t.pristine.c_str(), t.pristine.size() + 1);
    benchmark::ClobberMemory();
}

inline void ReadFloor(Text &t)
{
    void *pMark = memchr(t.buf.data(), '\x1a', t.pristine.size());
    benchmark::DoNotOptimize(pMark);
}

void FloorRead(benchmark::State &state)
{
    Text &t = TextOf(state);

    for (auto _ : state) {
        ReadFloor(t);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.pristine.size());
}

void Restore(benchmark::State &state)
{
    Text &t = TextOf(state);

    for (auto _ : state)
        Restore(t);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.pristine.size());
}

void Query(benchmark::State &state)
{
    Text &t = TextOf(state);
    char szValue[CSYS_CCH_WORK];

    if (CsysQuery(t.buf.data(), CSYS_SET, "QORNLS", szValue) == NULL ||
        strcmp(szValue, "ENABLE") != 0) {
        state.SkipWithError("the QORNLS statement was not found");
        return;
    }
    for (auto _ : state) {
        PSZ psz = CsysQuery(t.buf.data(), CSYS_SET, "QORNLS", szValue);
        benchmark::DoNotOptimize(psz);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.pristine.size());
}

/* CsysQuery of the name, which the text must (fPresent) or must not hold. */
void QueryOf(benchmark::State &state, const char *pszName, bool fPresent)
{
    Text &t = TextOf(state);
    char szValue[CSYS_CCH_WORK];

    if ((CsysQuery(t.buf.data(), CSYS_SET, pszName, szValue) != NULL) != fPresent) {
        state.SkipWithError(fPresent ? "the statement was not found" : "a statement was found");
        return;
    }
    for (auto _ : state) {
        PSZ psz = CsysQuery(t.buf.data(), CSYS_SET, pszName, szValue);
        benchmark::DoNotOptimize(psz);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.pristine.size());
}

void QueryAbsent(benchmark::State &state)
{
    QueryOf(state, "NEWVAR", false);
}

void QueryNearEnd(benchmark::State &state)
{
    QueryOf(state, TextOf(state).nearEnd.c_str(), true);
}

/* The search for the name's prefix by the path, on a machine that has it. */
void SearchBy(benchmark::State &state, SCANPATH path, const std::string &name, bool fPresent)
{
    Text &t = TextOf(state);
    std::string prefix = "SET " + name + "=";

    if (!ScanPathRuns(path)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    if ((FindLastLineBy(path, t.buf.data(), prefix.c_str()) != NULL) != fPresent) {
        state.SkipWithError(fPresent ? "the statement was not found" : "a statement was found");
        return;
    }
    for (auto _ : state) {
        PSZ psz = FindLastLineBy(path, t.buf.data(), prefix.c_str());
        benchmark::DoNotOptimize(psz);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.pristine.size());
}

void Absent(benchmark::State &state, SCANPATH path)
{
    SearchBy(state, path, "NEWVAR", false);
}

void NearEnd(benchmark::State &state, SCANPATH path)
{
    SearchBy(state, path, TextOf(state).nearEnd, true);
}

void QueryPlain(benchmark::State &state)
{
    Text &t = TextOf(state);

    for (auto _ : state) {
        PSZ psz = FindLastLinePlain(t.buf.data(), "SET QORNLS=");
        benchmark::DoNotOptimize(psz);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.pristine.size());
}

struct Edit {
    USHORT usType;
    PCSZ pszName, pszValue;
    size_t cbGrowth; /* what the text must grow by */
};

/* SET QORNLS=ENABLE in the middle becomes DISABLE: the tail moves 1 byte. */
const Edit kSetReplace = {CSYS_SET, "QORNLS", "DISABLE", 1};
/* SET NEWVAR=VALUE goes before the marker at the end. */
const Edit kSetAppend = {CSYS_SET, "NEWVAR", "VALUE", sizeof "SET NEWVAR=VALUE\r\n" - 1};
/* A path joins the SET HELP list near the start: nearly all the text moves. */
const Edit kHelpAdd = {CSYS_SET_HELP, NULL, "C:\\APPS\\HELP", sizeof "C:\\APPS\\HELP;" - 1};

PSZ Apply(char *pszText, const Edit &e)
{
    return CsysUpdate(pszText, e.usType, e.pszName, e.pszValue, CSYS_AT_END);
}

/* An update, checked once for its effect, then timed with the restore. */
void Update(benchmark::State &state, const Edit &e)
{
    Text &t = TextOf(state);

    if (Apply(t.buf.data(), e) == NULL || strlen(t.buf.data()) != t.pristine.size() + e.cbGrowth) {
        state.SkipWithError("the update did not make the expected change");
        return;
    }
    for (auto _ : state) {
        Restore(t);
        PSZ psz = Apply(t.buf.data(), e);
        benchmark::DoNotOptimize(psz);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.pristine.size());
}

/*
** The read floor and a move of the bytes the update moves: from its first
** changed byte to the NUL, by its growth.  The move runs on a copy of the
** text, which stays inside its buffer however often it is repeated.
*/
void FloorOf(benchmark::State &state, const Edit &e)
{
    Text &t = TextOf(state);
    size_t cb = t.pristine.size();
    size_t iFirst = 0;

    Apply(t.buf.data(), e);
    while (iFirst < cb && t.buf[iFirst] == t.pristine[iFirst])
        iFirst++;
    Restore(t);
    for (auto _ : state) {
        ReadFloor(t);
        memmove(t.moved.data() + iFirst + e.cbGrowth, t.moved.data() + iFirst, cb + 1 - iFirst);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cb);
    state.counters["moved"] = (double)(cb + 1 - iFirst);
}

void SetReplace(benchmark::State &state)
{
    Update(state, kSetReplace);
}

void FloorSetReplace(benchmark::State &state)
{
    FloorOf(state, kSetReplace);
}

void SetAppend(benchmark::State &state)
{
    Update(state, kSetAppend);
}

void FloorSetAppend(benchmark::State &state)
{
    FloorOf(state, kSetAppend);
}

void HelpAdd(benchmark::State &state)
{
    Update(state, kHelpAdd);
}

void FloorHelpAdd(benchmark::State &state)
{
    FloorOf(state, kHelpAdd);
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (int cKiB : {2, 8, 32, 60, 1024})
        b->Arg(cKiB);
}

} // namespace

BENCHMARK(FloorRead)->Apply(Sizes);
BENCHMARK(Query)->Apply(Sizes);
BENCHMARK(QueryAbsent)->Apply(Sizes);
BENCHMARK(QueryNearEnd)->Apply(Sizes);
BENCHMARK_CAPTURE(Absent, scalar, SCAN_SCALAR)->Apply(Sizes);
BENCHMARK_CAPTURE(Absent, sse2, SCAN_SSE2)->Apply(Sizes);
BENCHMARK_CAPTURE(Absent, avx2, SCAN_AVX2)->Apply(Sizes);
BENCHMARK_CAPTURE(NearEnd, scalar, SCAN_SCALAR)->Apply(Sizes);
BENCHMARK_CAPTURE(NearEnd, sse2, SCAN_SSE2)->Apply(Sizes);
BENCHMARK_CAPTURE(NearEnd, avx2, SCAN_AVX2)->Apply(Sizes);
BENCHMARK(QueryPlain)->Apply(Sizes);
BENCHMARK(Restore)->Apply(Sizes);
BENCHMARK(SetReplace)->Apply(Sizes);
BENCHMARK(FloorSetReplace)->Apply(Sizes);
BENCHMARK(SetAppend)->Apply(Sizes);
BENCHMARK(FloorSetAppend)->Apply(Sizes);
BENCHMARK(HelpAdd)->Apply(Sizes);
BENCHMARK(FloorHelpAdd)->Apply(Sizes);

BENCHMARK_MAIN();
