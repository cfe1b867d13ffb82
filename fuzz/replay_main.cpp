// Runs a fuzz target on every file named, or held in a directory named, on the command line, for
// builds without libFuzzer.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

// Expands the arguments into one list of paths, then loads each file whole and hands it to the
// target in this same process. The first unreadable file ends the run with status 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Weak, so a target without an initializer still links; the address is then null, which main tests
// before calling.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

static bool ReadAll(const std::string &path, std::vector<uint8_t> *pBytes)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == NULL)
        return false;
    uint8_t chunk[65536];
    size_t cb;
    pBytes->clear();
    while ((cb = fread(chunk, 1, sizeof chunk, f)) > 0)
        pBytes->insert(pBytes->end(), chunk, chunk + cb);
    // fread returns 0 at the end and on an error alike; only ferror tells them apart, and it needs
    // f still open.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// A path that stat fails on is kept as a file, so ReadAll fails on it later and main names it.
static void Collect(const std::string &path, std::vector<std::string> *pFiles)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        pFiles->push_back(path);
        return;
    }
    DIR *dir = opendir(path.c_str());
    std::vector<std::string> names;
    while (dir != NULL) {
        struct dirent *e = readdir(dir);
        if (e == NULL)
            break;
        if (e->d_name[0] != '.')
            names.push_back(path + "/" + e->d_name);
    }
    if (dir != NULL)
        closedir(dir);
    // readdir promises no order; sorting makes replays repeatable.
    std::sort(names.begin(), names.end());
    pFiles->insert(pFiles->end(), names.begin(), names.end());
}

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    std::vector<uint8_t> bytes;

    // Runs before argv is read, as it may change both.
    if (LLVMFuzzerInitialize != NULL)
        LLVMFuzzerInitialize(&argc, &argv);
    for (int i = 1; i < argc; i++)
        Collect(argv[i], &files);
    if (files.empty()) {
        fprintf(stderr, "usage: %s FILE-OR-DIR...\n", argv[0]);
        return 2;
    }
    for (const std::string &file : files) {
        if (!ReadAll(file, &bytes)) {
            fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        // data() of an empty vector may be null; the target gets a valid pointer with size 0.
        static const uint8_t none = 0;
        LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
    }
    printf("%zu inputs replayed\n", files.size());
    return 0;
}
