/*
** The csys command on a real 64 KiB CONFIG.SYS file, each run one read and
** one write (the writer's fsyncs included), in process through CsysMain:
**   - Set: one set, the floor an installer's run is measured against;
**   - Apply: a script of 100 edits of every kind in one run, with and
**     without --undo-file, and on the text with LF line ends alone;
**   - Undo: the 100 edits' record reverted in one run;
**   - UndoMany: a record of 20,000 changes on a 2.9 MB text, and of 200,000
**     on a 4.0 MB one (every other line changed), reverted in one run.
** The file is put back between runs, outside the timing.
** Run: csys_apply_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only.
*/
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configgen.h"
#include "csyscmd.h"
#include "csysrecord.h"

namespace {

struct Files {
    std::string dir, file, script, log, pristine, applied;
};

void Write(const std::string &path, const std::string &bytes)
{
    FILE *pf = fopen(path.c_str(), "wb");
    if (pf == nullptr || fwrite(bytes.data(), 1, bytes.size(), pf) != bytes.size())
        abort();
    fclose(pf);
}

std::string Read(const std::string &path)
{
    std::string s;
    FILE *pf = fopen(path.c_str(), "rb");
    char buf[65536];
    size_t cb;
    if (pf == nullptr)
        abort();
    while ((cb = fread(buf, 1, sizeof buf, pf)) > 0)
        s.append(buf, cb);
    fclose(pf);
    return s;
}

int Csys(std::vector<std::string> args)
{
    std::vector<char *> argv;
    args.insert(args.begin(), "csys");
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return CsysMain((int)args.size(), argv.data());
}

// 100 edits of every kind: set, unset, path-add, path-remove, help-add, line-add, rem, unrem.
std::string Script()
{
    std::string s = "# 100 edits\n";
    for (int i = 0; i < 100; i++) {
        std::string n = std::to_string(i / 10);
        switch (i % 10) {
        case 0:
        case 1:
            s += "set XYZ" + n + "_HOME=C:\\XYZ\\" + n + "\n";
            break;
        case 2:
            s += "path-add LIBPATH C:\\XYZ" + n + "\\DLL\n";
            break;
        case 3:
            s += "path-add PATH \"C:\\Program Files\\XYZ" + n + "\"\n";
            break;
        case 4:
            s += "help-add C:\\XYZ" + n + "\\HELP\n";
            break;
        case 5:
            s += "line-add BASEDEV=XYZ" + n + ".ADD /A:0\n";
            break;
        case 6:
            s += "rem BASEDEV=XYZ" + n + ".ADD\n";
            break;
        case 7:
            s += "unrem BASEDEV=XYZ" + n + ".ADD\n";
            break;
        case 8:
            s += "path-remove LIBPATH C:\\XYZ" + n + "\\DLL\n";
            break;
        default:
            s += "unset XYZ" + n + "_HOME\n";
            break;
        }
    }
    return s;
}

Files &TheFiles()
{
    static Files f;
    return f;
}

// The files and their directory removed when the benchmark ends.
void RemoveFiles()
{
    Files &f = TheFiles();
    for (const std::string *p : {&f.file, &f.script, &f.log})
        unlink(p->c_str());
    rmdir(f.dir.c_str());
}

Files &Setup()
{
    Files &f = TheFiles();
    if (f.dir.empty()) {
        char szDir[] = "/tmp/csys-apply-bench-XXXXXX";
        if (mkdtemp(szDir) == nullptr)
            abort();
        f.dir = szDir;
        atexit(RemoveFiles);
        f.file = f.dir + "/CONFIG.SYS";
        f.script = f.dir + "/install.csys";
        f.log = f.dir + "/undo.json";
        f.pristine = MakeConfigSys(64 * 1024);
        Write(f.script, Script());
        Write(f.file, f.pristine);
        if (Csys({"apply", "--undo-file=" + f.log, f.file, f.script}) != 0)
            abort();
        f.applied = Read(f.file);
    }
    return f;
}

void BM_Set(benchmark::State &state)
{
    Files &f = Setup();
    for (auto _ : state) {
        state.PauseTiming();
        Write(f.file, f.pristine);
        state.ResumeTiming();
        if (Csys({"set", f.file, "NEWVAR=C:\\XYZ"}) != 0)
            state.SkipWithError("set failed");
    }
}
BENCHMARK(BM_Set)->Unit(benchmark::kMicrosecond);

void BM_Apply100(benchmark::State &state)
{
    Files &f = Setup();
    bool fRecord = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        Write(f.file, f.pristine);
        unlink(f.log.c_str()); /* a run appends to the record there: each starts anew */
        state.ResumeTiming();
        int iStatus = fRecord ? Csys({"apply", "--undo-file=" + f.log, f.file, f.script})
                              : Csys({"apply", f.file, f.script});
        if (iStatus != 0)
            state.SkipWithError("apply failed");
    }
    state.SetLabel(fRecord ? "--undo-file" : "");
}
BENCHMARK(BM_Apply100)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same script on the same text with LF line ends alone: new lines end with LF, as the
// text's do.
void BM_Apply100Lf(benchmark::State &state)
{
    Files &f = Setup();
    std::string lf;
    for (char ch : f.pristine)
        if (ch != '\r')
            lf += ch;
    for (auto _ : state) {
        state.PauseTiming();
        Write(f.file, lf);
        state.ResumeTiming();
        if (Csys({"apply", f.file, f.script}) != 0)
            state.SkipWithError("apply failed");
    }
}
BENCHMARK(BM_Apply100Lf)->Unit(benchmark::kMicrosecond);

void BM_Undo100(benchmark::State &state)
{
    Files &f = Setup();
    Write(f.file, f.pristine);
    unlink(f.log.c_str()); /* the record of this one run, not appended to Setup's */
    if (Csys({"apply", "--undo-file=" + f.log, f.file, f.script}) != 0)
        abort();
    for (auto _ : state) {
        state.PauseTiming();
        Write(f.file, f.applied);
        state.ResumeTiming();
        if (Csys({"undo", f.file, f.log}) != 0)
            state.SkipWithError("undo failed");
    }
}
BENCHMARK(BM_Undo100)->Unit(benchmark::kMicrosecond);

// cLines lines of cbLine bytes each (CR LF included), each its own, then the end-of-file marker;
// fChanged: every other line, from the second on, changed in its first byte.
std::string ManyLines(size_t cLines, size_t cbLine, bool fChanged)
{
    std::string s;
    char sz[32];
    s.reserve(cLines * cbLine + 1);
    for (size_t i = 0; i < cLines; i++) {
        snprintf(sz, sizeof sz, "%c%07zu", fChanged && i % 2 == 1 ? 'B' : 'A', i);
        std::string line = sz;
        line.resize(cbLine - 2, 'x');
        s += line + "\r\n";
    }
    return s + "\x1a";
}

// The record of one edit that changed every other line: written to LOG as csys writes one.
void WriteManyRecord(const std::string &log, const std::string &file, const std::string &before,
                     const std::string &after)
{
    CHANGELIST list;
    InitChanges(&list);
    const char szEdit[] = "every other line";
    FILE *pf = fopen(log.c_str(), "wb");
    if (NoteEdit(&list, 1, szEdit, sizeof szEdit - 1) != NO_ERROR ||
        RecordChanges(&list, 0, before.c_str(), after.c_str()) != NO_ERROR || pf == nullptr ||
        !WriteRecord(pf, file.c_str(), &list) || fclose(pf) != 0)
        abort();
    FreeChanges(&list);
}

void BM_UndoMany(benchmark::State &state)
{
    Files &f = Setup();
    size_t cChanges = (size_t)state.range(0), cbLine = (size_t)state.range(1);
    std::string before = ManyLines(2 * cChanges, cbLine, false),
                after = ManyLines(2 * cChanges, cbLine, true);
    std::string log = f.dir + "/many.json";
    WriteManyRecord(log, f.file, before, after);
    for (auto _ : state) {
        state.PauseTiming();
        Write(f.file, after);
        state.ResumeTiming();
        if (Csys({"undo", f.file, log}) != 0)
            state.SkipWithError("undo failed");
    }
    if (Read(f.file) != before)
        state.SkipWithError("undo did not give the text back");
    unlink(log.c_str());
    state.SetLabel(std::to_string(cChanges) + " changes, " + std::to_string(before.size()) +
                   " bytes");
}
BENCHMARK(BM_UndoMany)->Args({20000, 72})->Args({200000, 10})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
