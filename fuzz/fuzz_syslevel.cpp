// Fuzzes the scan of MRVSYSLEVELS on any value, long ones included, against a plain reading of the
// selection rule.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzzcheck.h"
#include "syslevel.h"

namespace {

char Upper(char ch)
{
    return (ch >= 'a' && ch <= 'z') ? (char)(ch - 'a' + 'A') : ch;
}

// The drives the rule selects, in order: each colon after the first byte
// starts an entry from the byte before it to the next comma; the entry,
// cut at its last '(', must contain SYSLEVEL.OS2 in any case.  Quadratic.
std::string Reference(const std::string &list)
{
    std::string drives;
    for (size_t i = 1; i < list.size(); i++) {
        if (list[i] != ':')
            continue;
        size_t end = list.find(',', i);
        std::string entry =
            list.substr(i - 1, (end == std::string::npos ? list.size() : end) - (i - 1));
        size_t paren = entry.rfind('(');
        if (paren != std::string::npos)
            entry.resize(paren);
        for (char &ch : entry)
            ch = Upper(ch);
        if (entry.find("SYSLEVEL.OS2") != std::string::npos)
            drives += Upper(list[i - 1]);
    }
    return drives;
}

std::string Scan(const std::string &list)
{
    SYSLEVELSCAN scan;
    std::string drives;
    CHAR ch;
    StartSyslevelScan(&scan, list.c_str());
    while ((ch = NextSyslevelDrive(&scan)) != '\0') {
        drives += ch;
        CHECK(drives.size() <= list.size()); // one drive at most per colon
    }
    return drives;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string list((const char *)data, size);
    list.resize(strlen(list.c_str()));

    std::string drives = Scan(list);
    if (list.size() <= 512)
        CHECK(drives == Reference(list));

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
