/*
** The engine on generated CONFIG.SYS texts of 2, 8, 32 and 60 KiB, each
** beside its floor: what any edit of the text costs at least, one memchr
** scan for the end-of-file marker and one memmove of the whole text.
**
** The updates change the text, so every update iteration first restores it
** by one memcpy from a pristine copy, inside the timed loop.  Their floor
** ("FloorRestore") does the same restore before its scan and move, and
** "Restore" times the copy alone, so the report can show an update both
** with and without it.  Run through bench/run.sh, which interleaves the
** repetitions and prints the ratios and the growth from 2 to 60 KiB.
*/
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configgen.h"
#include "csys.h"

namespace {

const size_t cbHeadroom = 4096; /* what the exit gives a file read */

struct Text {
    std::string pristine;    /* the text and its NUL */
    std::vector<char> buf;   /* the text being edited, with headroom */
    std::vector<char> other; /* the floor's move target */
};

/* The text of range(0) KiB, built once, in its pristine form. */
Text &TextOf(benchmark::State &state)
{
    static std::map<size_t, Text> texts;
    size_t cb = (size_t)state.range(0) * 1024;
    Text &t = texts[cb];

    if (t.pristine.empty()) {
        t.pristine = MakeConfigSys(cb);
        t.buf.assign(cb + 1 + cbHeadroom, '\0');
        t.other.assign(cb + 1 + cbHeadroom, '\0');
    }
    memcpy(t.buf.data(), t.pristine.c_str(), cb + 1);
    return t;
}

inline void Restore(Text &t)
{
    memcpy(t.buf.data(), t.pristine.c_str(), t.pristine.size() + 1);
    benchmark::ClobberMemory();
}

void Floor(benchmark::State &state)
{
    Text &t = TextOf(state);
    size_t cb = t.pristine.size();

    for (auto _ : state) {
        void *pMark = memchr(t.buf.data(), '\x1a', cb);
        benchmark::DoNotOptimize(pMark);
        memmove(t.other.data(), t.buf.data(), cb + 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cb);
}

void Restore(benchmark::State &state)
{
    Text &t = TextOf(state);

    for (auto _ : state)
        Restore(t);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.pristine.size());
}

/* The restore, then the floor's scan and a move of the text 16 bytes up. */
void FloorRestore(benchmark::State &state)
{
    Text &t = TextOf(state);
    size_t cb = t.pristine.size();

    for (auto _ : state) {
        Restore(t);
        void *pMark = memchr(t.buf.data(), '\x1a', cb);
        benchmark::DoNotOptimize(pMark);
        memmove(t.buf.data() + 16, t.buf.data(), cb + 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cb);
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

/* An update, checked once for its effect, then timed with the restore. */
void Update(benchmark::State &state, USHORT usType, PCSZ pszName, PCSZ pszValue, size_t cbGrowth)
{
    Text &t = TextOf(state);

    if (CsysUpdate(t.buf.data(), usType, pszName, pszValue, CSYS_AT_END) == NULL ||
        strlen(t.buf.data()) != t.pristine.size() + cbGrowth) {
        state.SkipWithError("the update did not make the expected change");
        return;
    }
    for (auto _ : state) {
        Restore(t);
        PSZ psz = CsysUpdate(t.buf.data(), usType, pszName, pszValue, CSYS_AT_END);
        benchmark::DoNotOptimize(psz);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.pristine.size());
}

/* SET QORNLS=ENABLE in the middle becomes DISABLE: the tail moves 1 byte. */
void SetReplace(benchmark::State &state)
{
    Update(state, CSYS_SET, "QORNLS", "DISABLE", 1);
}

/* SET NEWVAR=VALUE goes before the marker at the end. */
void SetAppend(benchmark::State &state)
{
    Update(state, CSYS_SET, "NEWVAR", "VALUE", strlen("SET NEWVAR=VALUE\r\n"));
}

/* A path joins the SET HELP list near the start: nearly all the text moves. */
void HelpAdd(benchmark::State &state)
{
    Update(state, CSYS_SET_HELP, NULL, "C:\\APPS\\HELP", strlen("C:\\APPS\\HELP;"));
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (int cKiB : {2, 8, 32, 60})
        b->Arg(cKiB);
}

} // namespace

BENCHMARK(Floor)->Apply(Sizes);
BENCHMARK(Query)->Apply(Sizes);
BENCHMARK(Restore)->Apply(Sizes);
BENCHMARK(FloorRestore)->Apply(Sizes);
BENCHMARK(SetReplace)->Apply(Sizes);
BENCHMARK(SetAppend)->Apply(Sizes);
BENCHMARK(HelpAdd)->Apply(Sizes);

BENCHMARK_MAIN();
