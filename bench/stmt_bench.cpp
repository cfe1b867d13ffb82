/*
** The engine's operations on every statement, on generated CONFIG.SYS
** texts of 2 KiB to 1 MiB, beside the floor of reading the text once
** (FloorRead: one memchr for the marker) and the restore each edit needs
** (Restore: one memcpy of the pristine text, inside every timed edit loop,
** to be taken off the edit):
**   - PathAdd: a path at the end of SET HELP (near the start of the text);
**   - PathAddLibpath: a path at the start of LIBPATH;
**   - LineAdd: a DEVICE line of a new file, after the last DEVICE line;
**   - LineAddSame: the text of an existing BASEDEV line replaced;
**   - SetKeyword: the value of the last BUFFERS statement;
**   - Rem: REM before every BASEDEV line of one file;
**   - Walk: every statement of the table, in file order (list --all);
** and edits of many matches, each a pass over the text whatever their
** number (the argument is the number of lines):
**   - RemMany, UnremMany, RemoveMany: every one of N DEVICE lines (of N
**     REM DEVICE lines for UnremMany);
**   - PathRemoveMany: N equal elements of one SET PATH, and one other;
**   - LineAddMany: a DEVICE line of a new file after the last of N.
** Run: csys_stmt_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only.
*/
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configgen.h"
#include "csys.h"

namespace {

const size_t cbHeadroom = 4096;

struct Text {
    std::string pristine;
    std::vector<char> buf;
};

Text &TextOf(benchmark::State &state)
{
    static std::map<size_t, Text> texts;
    size_t cb = (size_t)state.range(0) * 1024;
    Text &t = texts[cb];

    if (t.pristine.empty()) {
        t.pristine = MakeConfigSys(cb);
        t.buf.assign(cb + 1 + cbHeadroom, '\0');
    }
    memcpy(t.buf.data(), t.pristine.c_str(), cb + 1);
    return t;
}

inline void Restore(Text &t)
{
    memcpy(t.buf.data(), t.pristine.c_str(), t.pristine.size() + 1);
    benchmark::ClobberMemory();
}

void Finish(benchmark::State &state, const Text &t)
{
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.pristine.size());
}

void FloorRead(benchmark::State &state)
{
    Text &t = TextOf(state);
    for (auto _ : state) {
        void *pMark = memchr(t.buf.data(), '\x1a', t.pristine.size());
        benchmark::DoNotOptimize(pMark);
        benchmark::ClobberMemory();
    }
    Finish(state, t);
}

void RestoreOnly(benchmark::State &state)
{
    Text &t = TextOf(state);
    for (auto _ : state)
        Restore(t);
    Finish(state, t);
}

// Runs the edit once per iteration on a restored text; fails the run if it is refused.
template <typename Edit> void Run(benchmark::State &state, Edit edit)
{
    Text &t = TextOf(state);
    for (auto _ : state) {
        Restore(t);
        ULONG cChanged = 0;
        if (edit(t.buf.data(), &cChanged) != NO_ERROR || cChanged == 0) {
            state.SkipWithError("the edit was refused or changed nothing");
            break;
        }
        benchmark::ClobberMemory();
    }
    Finish(state, t);
}

void PathAdd(benchmark::State &state)
{
    static PCSZ const apsz[] = {"D:\\APPS\\HELP"};
    Run(state, [](PSZ psz, PULONG pc) {
        return CsysPathAdd(psz, "SET", "HELP", apsz, 1, CSYS_PATH_AT_END, NULL, CSYS_NL_CRLF, pc);
    });
}

void PathAddLibpath(benchmark::State &state)
{
    static PCSZ const apsz[] = {"D:\\APPS\\DLL"};
    Run(state, [](PSZ psz, PULONG pc) {
        return CsysPathAdd(psz, "LIBPATH", NULL, apsz, 1, CSYS_PATH_AT_START, NULL, CSYS_NL_CRLF,
                           pc);
    });
}

void LineAdd(benchmark::State &state)
{
    Run(state, [](PSZ psz, PULONG pc) {
        return CsysLineAdd(psz, "DEVICE=C:\\OS2\\BOOT\\NEWDRV.SYS /Q", CSYS_AFTER_LAST,
                           CSYS_NL_CRLF, NULL, pc);
    });
}

void LineAddSame(benchmark::State &state)
{
    Run(state, [](PSZ psz, PULONG pc) {
        return CsysLineAdd(psz, "BASEDEV=OS2DASD.DMD /LF", CSYS_AFTER_LAST, CSYS_NL_CRLF, NULL, pc);
    });
}

void SetKeyword(benchmark::State &state)
{
    Run(state, [](PSZ psz, PULONG pc) {
        return CsysSetStatement(psz, "BUFFERS", NULL, "100", CSYS_AT_END, CSYS_NL_CRLF, NULL, pc);
    });
}

void Rem(benchmark::State &state)
{
    Run(state, [](PSZ psz, PULONG pc) { return CsysRem(psz, "BASEDEV", "OS2DASD.DMD", pc); });
}

void Walk(benchmark::State &state)
{
    Text &t = TextOf(state);
    for (auto _ : state) {
        ULONG c = 0;
        CSYSSTMT st;
        for (PSZ psz = NULL; (psz = CsysNextStatement(t.buf.data(), psz, NULL, NULL, &st));)
            c++;
        benchmark::DoNotOptimize(c);
    }
    Finish(state, t);
}

// A text of many matches, by its number of lines, and room for the growth of any edit of it.
struct ManyText {
    std::string pristine;
    std::vector<char> buf;
};

ManyText &ManyOf(benchmark::State &state, const char *pszKind)
{
    static std::map<std::string, ManyText> texts;
    size_t n = (size_t)state.range(0);
    ManyText &t = texts[std::string(pszKind) + std::to_string(n)];

    if (t.pristine.empty()) {
        std::string &s = t.pristine;
        s = "LIBPATH=.;C:\\OS2\\DLL;\r\n";
        if (strcmp(pszKind, "path") == 0) {
            s += "SET PATH=";
            for (size_t i = 0; i < n; i++)
                s += "C:\\A;";
            s += "C:\\B\r\n";
        } else {
            for (size_t i = 0; i < n; i++)
                s += strcmp(pszKind, "rem") == 0 ? "REM DEVICE=C:\\OS2\\COM.SYS\r\n"
                                                 : "DEVICE=C:\\OS2\\COM.SYS\r\n";
        }
        s += "SET QORNLS=ENABLE\r\n\x1a";
        t.buf.assign(s.size() + 1 + 4 * n + cbHeadroom, '\0');
    }
    return t;
}

template <typename Edit> void RunMany(benchmark::State &state, const char *pszKind, Edit edit)
{
    ManyText &t = ManyOf(state, pszKind);
    for (auto _ : state) {
        memcpy(t.buf.data(), t.pristine.c_str(), t.pristine.size() + 1);
        benchmark::ClobberMemory();
        ULONG cChanged = 0;
        if (edit(t.buf.data(), &cChanged) != NO_ERROR || cChanged == 0) {
            state.SkipWithError("the edit was refused or changed nothing");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.pristine.size());
    state.counters["MB"] = (double)t.pristine.size() / 1e6;
}

void RemMany(benchmark::State &state)
{
    RunMany(state, "device", [](PSZ psz, PULONG pc) { return CsysRem(psz, "DEVICE", NULL, pc); });
}

void UnremMany(benchmark::State &state)
{
    RunMany(state, "rem", [](PSZ psz, PULONG pc) { return CsysUnrem(psz, "DEVICE", NULL, pc); });
}

void RemoveMany(benchmark::State &state)
{
    RunMany(state, "device",
            [](PSZ psz, PULONG pc) { return CsysRemoveStatement(psz, "DEVICE", NULL, pc); });
}

void PathRemoveMany(benchmark::State &state)
{
    RunMany(state, "path",
            [](PSZ psz, PULONG pc) { return CsysPathRemove(psz, "SET", "PATH", "C:\\A", pc); });
}

void LineAddMany(benchmark::State &state)
{
    RunMany(state, "device", [](PSZ psz, PULONG pc) {
        return CsysLineAdd(psz, "DEVICE=C:\\OS2\\NEW.SYS", CSYS_AFTER_LAST, CSYS_NL_CRLF, NULL, pc);
    });
}

} // namespace

#define SIZES RangeMultiplier(8)->Range(2, 1024)
BENCHMARK(FloorRead)->SIZES;
BENCHMARK(RestoreOnly)->SIZES;
BENCHMARK(PathAdd)->SIZES;
BENCHMARK(PathAddLibpath)->SIZES;
BENCHMARK(LineAdd)->SIZES;
BENCHMARK(LineAddSame)->SIZES;
BENCHMARK(SetKeyword)->SIZES;
BENCHMARK(Rem)->SIZES;
BENCHMARK(Walk)->SIZES;
#define MANY Arg(10000)->Arg(30000)->Arg(100000)->Arg(150000)->Unit(benchmark::kMillisecond)
BENCHMARK(RemMany)->MANY;
BENCHMARK(UnremMany)->MANY;
BENCHMARK(RemoveMany)->MANY;
BENCHMARK(PathRemoveMany)->Arg(30000)->Arg(100000)->Arg(800000)->Unit(benchmark::kMillisecond);
BENCHMARK(LineAddMany)->MANY;

BENCHMARK_MAIN();
