// The chain of links through names found only ignoring case, that the walk beneath a drive is
// tested and measured against.
#ifndef TESTS_LINKCHAIN_H
#define TESTS_LINKCHAIN_H

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Writes into the drive's directory cEntries empty files E00000, E00001, ..., the directory
// "a", REAL.SYS holding real, and the chain: CONFIG.SYS and then L01, L02, ... are symlinks,
// each target 4,000 bytes of "A/../" and the next link's name; the last leads to REAL.SYS.
// As "a" is a directory, every "A" is found only ignoring case, in a directory of cEntries
// names and more.  False when a step fails.
inline bool MakeLinkChain(const std::string &drive, int cLinks, int cEntries,
                          const std::string &real)
{
    if (mkdir((drive + "/a").c_str(), 0755) != 0)
        return false;
    for (int i = 0; i < cEntries; i++) {
        char szName[32];
        snprintf(szName, sizeof szName, "/E%05d", i);
        int fd = open((drive + szName).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return false;
        close(fd);
    }
    int fd = open((drive + "/REAL.SYS").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    bool fWritten = write(fd, real.data(), real.size()) == (ssize_t)real.size();
    close(fd);
    if (!fWritten)
        return false;
    for (int i = 0; i < cLinks; i++) {
        char szName[16], szNext[16];
        snprintf(szName, sizeof szName, "/L%02d", i);
        snprintf(szNext, sizeof szNext, "L%02d", i + 1);
        std::string target;
        while (target.size() + 5 < 4000)
            target += "A/../";
        target += i + 1 == cLinks ? "REAL.SYS" : szNext;
        if (symlink(target.c_str(), (drive + (i == 0 ? "/CONFIG.SYS" : szName)).c_str()) != 0)
            return false;
    }
    return true;
}

#endif
