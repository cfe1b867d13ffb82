// The selection of drives from a syslevel list, written the plain way, for the tests and the
// fuzzer to hold the linear scan of svcexit/syslevel.cpp against.
#ifndef TESTS_SYSLEVELREF_H
#define TESTS_SYSLEVELREF_H

#include <string>

#include "syslevel.h"

namespace syslevelref {

// The drives the rule selects, in order: each colon after the first byte starts an entry from
// the byte before it to the next comma; the entry, upper-cased and cut at its last '(', must
// contain SYSLEVEL.OS2.  Quadratic in the list's length.
inline std::string ReferenceDrives(const std::string &list)
{
    std::string drives;
    for (size_t colon = list.find(':'); colon != std::string::npos;
         colon = list.find(':', colon + 1)) {
        if (colon == 0)
            continue;
        size_t comma = list.find(',', colon);
        std::string entry = list.substr(
            colon - 1, comma == std::string::npos ? std::string::npos : comma - (colon - 1));
        for (char &c : entry)
            if (c >= 'a' && c <= 'z')
                c = (char)(c - 'a' + 'A');
        size_t paren = entry.rfind('(');
        if (paren != std::string::npos)
            entry.resize(paren);
        if (entry.find("SYSLEVEL.OS2") != std::string::npos)
            drives += entry[0];
    }
    return drives;
}

// The drives the scan selects, in order.
inline std::string ScanDrives(const std::string &list)
{
    SYSLEVELSCAN scan;
    std::string drives;
    CHAR ch;
    StartSyslevelScan(&scan, list.c_str());
    while ((ch = NextSyslevelDrive(&scan)) != '\0' && drives.size() <= list.size())
        drives += ch;
    return drives;
}

} // namespace syslevelref

#endif
