// Fuzzes the scan of MRVSYSLEVELS on any value, long ones included, against a plain reading of the
// selection rule.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzzcheck.h"
#include "syslevelref.h"

static std::string Scan(const std::string &list)
{
    std::string drives = syslevelref::ScanDrives(list);
    CHECK(drives.size() <= list.size()); // one drive at most per colon
    return drives;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string list((const char *)data, size);
    list.resize(strlen(list.c_str()));

    std::string drives = Scan(list);
    if (list.size() <= 512)
        CHECK(drives == syslevelref::ReferenceDrives(list));

    // An input that begins "##", repeated to 16 KiB: the scan must stay
    // linear to finish in time.  (The real svcexit meets 128 KiB values in
    // tests/hostile_env_test.cpp.)
    if (size >= 2 && data[0] == '#' && data[1] == '#') {
        std::string big;
        while (big.size() + list.size() <= 16384)
            big += list;
        std::string bigDrives = Scan(big);
        CHECK(bigDrives.size() <= big.size());
    }
    return 0;
}
