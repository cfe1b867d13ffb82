// Running programs for the fault, concurrency and hostile-input tests.
#include "faultrun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace faultrun {

// The child reports its own failures as exit codes, 126 for a failed setup step and 127 for a
// failed execve, so a program that returns these itself looks the same.
fixture::RunResult Run(const std::string &prog, const std::map<std::string, std::string> &env,
                       long fsizeLimit)
{
    std::vector<std::string> strings{"PATH=/usr/bin:/bin"};
    for (const auto &kv : env)
        strings.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp;
    // Pointers are taken only once strings is complete, since a push_back may move its elements.
    for (auto &s : strings)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string progCopy = prog;
    char *argv[] = {&progCopy[0], nullptr};

    fixture::TempDir outDir;
    std::string outPath = outDir / "out", errPath = outDir / "err";
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY), out = open(outPath.c_str(), O_WRONLY | O_CREAT, 0600),
            err = open(errPath.c_str(), O_WRONLY | O_CREAT, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        // An ignored signal stays ignored across execve; with the default action, a write past the
        // limit ends the program and status becomes -1.
        signal(SIGXFSZ, SIG_DFL); // as a servicing tool would leave it
        // The limit holds for the caught out and err files too.
        if (fsizeLimit > 0) {
            struct rlimit rl = {(rlim_t)fsizeLimit, (rlim_t)fsizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                _exit(126);
        }
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        ;
    fixture::RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = fixture::ReadFile(outPath);
    r.err = fixture::ReadFile(errPath);
    return r;
}

std::string BigConfig(size_t cb)
{
    std::string s;
    // Size is tested before each append, so the last line may pass cb: for 50, lines of 34 and 35
    // bytes give 69, plus the marker.
    while (s.size() < cb)
        s += "REM line " + std::to_string(s.size()) + " of a large CONFIG.SYS\r\n";
    return s + "\x1a";
}

std::string Edited(const std::string &config)
{
    // The last byte is cut unchecked, so config must end in the marker.
    return config.substr(0, config.size() - 1) + "SET QORNLS=DISABLE\r\n\x1a";
}

} // namespace faultrun
