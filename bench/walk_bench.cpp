// The walk beneath a drive against the lookups that ignore case: a drive of 20,000 entries
// whose CONFIG.SYS starts a chain of symlinks, each target 4,000 bytes of "A/../" (every "A"
// found only ignoring case, as the directory is "a") and the next link's name.  Forty links
// lead to the file; the forty-first fails the open.  Measured: one open through the platform
// (DosOpen), and one whole run of svcexit (SVCEXIT=path measures another build).
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "linkchain.h"
#include "os2.h"

extern char **environ;

namespace {

const int kEntries = 20000;

// A drive tree in a fresh directory below TMPDIR; c: holds the chain of cLinks links.
std::string MakeTree(int cLinks)
{
    const char *pszTmp = getenv("TMPDIR");
    std::string templ =
        std::string(pszTmp != nullptr && *pszTmp ? pszTmp : "/tmp") + "/walk-bench-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr)
        abort();
    std::string drive = templ + "/c:";
    if (mkdir(drive.c_str(), 0755) != 0 ||
        !MakeLinkChain(drive, cLinks, kEntries, "SET QORNLS=DISABLE\r\n\x1a"))
        abort();
    return templ;
}

void RemoveTree(const std::string &root)
{
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0)
        abort();
}

// One DosOpen of C:\CONFIG.SYS through the chain; the result checked once.
void Open(benchmark::State &state)
{
    const int cLinks = (int)state.range(0);
    std::string root = MakeTree(cLinks);
    setenv("OS2_DRIVES", root.c_str(), 1);
    for (auto _ : state) {
        HFILE hf = 0;
        ULONG ulAction;
        APIRET rc = DosOpen("C:\\CONFIG.SYS", &hf, &ulAction, 0, FILE_NORMAL,
                            OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                            OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr);
        if ((rc == NO_ERROR) != (cLinks <= 40)) {
            state.SkipWithError("the open did not end as the chain says");
            break;
        }
        if (rc == NO_ERROR)
            DosClose(hf);
    }
    RemoveTree(root);
}

// One run of svcexit over the drive: the process, its open, its log line.
void Svcexit(benchmark::State &state)
{
    const char *pszProgram = getenv("SVCEXIT") != nullptr ? getenv("SVCEXIT") : SVCEXIT_PATH;
    std::string root = MakeTree((int)state.range(0));
    setenv("OS2_DRIVES", root.c_str(), 1);
    setenv("MRVSYSLEVELS", "C:\\OS2\\INSTALL\\SYSLEVEL.OS2", 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        char *argv[] = {(char *)pszProgram, nullptr};
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, pszProgram, &actions, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("svcexit did not run");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    RemoveTree(root);
}

BENCHMARK(Open)->Arg(40)->Arg(41)->Unit(benchmark::kMillisecond);
BENCHMARK(Svcexit)->Arg(41)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
