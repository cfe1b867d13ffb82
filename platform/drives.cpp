/*
** OS/2 paths on a POSIX file system: drive letters through the OS2_DRIVES
** directory, backslash-separated components found ignoring ASCII case.
*/
#include "drives.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

enum EntryMatch { ENTRY_MISSING, ENTRY_FOUND, ENTRY_AMBIGUOUS };

static bool IsSeparator(char ch)
{
    return ch == '\\' || ch == '/';
}

static bool SameIgnoringCase(const char *pszA, const char *pszB, size_t cchB)
{
    size_t i;

    for (i = 0; i < cchB; i++) {
        unsigned char a = (unsigned char)pszA[i], b = (unsigned char)pszB[i];
        if (a >= 'a' && a <= 'z')
            a = (unsigned char)(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = (unsigned char)(b - 'a' + 'A');
        if (a != b || a == '\0')
            return false;
    }
    return pszA[i] == '\0';
}

static bool Append(char *szPath, size_t cbPath, const char *pch, size_t cch)
{
    size_t cchPath = strlen(szPath);

    if (cchPath + cch >= cbPath)
        return false;
    memcpy(szPath + cchPath, pch, cch);
    szPath[cchPath + cch] = '\0';
    return true;
}

/*
** Appends "/" and the entry of directory szPath named pchName (cchName
** bytes) to szPath: the exact name when it exists, else the single entry
** equal to it ignoring case.  A missing entry appends the name as given.
*/
static EntryMatch AppendEntry(char *szPath, size_t cbPath, const char *pchName, size_t cchName,
                              bool *pfTooLong)
{
    size_t cchDir = strlen(szPath);
    struct stat st;
    EntryMatch match = ENTRY_MISSING;
    char szFound[256];
    DIR *pDir;

    *pfTooLong = !Append(szPath, cbPath, "/", 1) || !Append(szPath, cbPath, pchName, cchName);
    if (*pfTooLong)
        return ENTRY_MISSING;
    if (lstat(szPath, &st) == 0)
        return ENTRY_FOUND;

    szPath[cchDir] = '\0';
    pDir = opendir(cchDir != 0 ? szPath : "/");
    if (pDir != NULL) {
        struct dirent *pEntry;
        while ((pEntry = readdir(pDir)) != NULL) {
            if (!SameIgnoringCase(pEntry->d_name, pchName, cchName))
                continue;
            if (match == ENTRY_FOUND) {
                match = ENTRY_AMBIGUOUS;
                break;
            }
            match = ENTRY_FOUND;
            strncpy(szFound, pEntry->d_name, sizeof szFound - 1);
            szFound[sizeof szFound - 1] = '\0';
        }
        closedir(pDir);
    }
    Append(szPath, cbPath, "/", 1);
    if (match == ENTRY_FOUND)
        Append(szPath, cbPath, szFound, strlen(szFound)); /* same length as the name */
    else
        Append(szPath, cbPath, pchName, cchName);
    return match;
}

static bool IsDirectory(const char *szPath)
{
    struct stat st;

    return stat(szPath, &st) == 0 && S_ISDIR(st.st_mode);
}

APIRET ResolveOs2Path(PCSZ pszOs2, char *szHost, size_t cbHost, bool fMayBeNew, bool *pfExists)
{
    const char *pszDrives = getenv("OS2_DRIVES");
    unsigned char chDrive = (unsigned char)pszOs2[0];
    char szDrive[3] = {(char)chDrive, ':', '\0'};
    const char *pch = pszOs2 + 2;
    bool fTooLong;

    *pfExists = false;
    if (!((chDrive >= 'A' && chDrive <= 'Z') || (chDrive >= 'a' && chDrive <= 'z')) ||
        pszOs2[1] != ':' || pszDrives == NULL || pszDrives[0] == '\0')
        return ERROR_INVALID_DRIVE;
    if (!IsSeparator(*pch))
        return ERROR_PATH_NOT_FOUND; /* no current directory to be relative to */

    szHost[0] = '\0';
    if (!Append(szHost, cbHost, pszDrives, strlen(pszDrives)))
        return ERROR_FILENAME_EXCED_RANGE;
    if (AppendEntry(szHost, cbHost, szDrive, 2, &fTooLong) != ENTRY_FOUND || !IsDirectory(szHost))
        return fTooLong ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_DRIVE;

    for (;;) {
        while (IsSeparator(*pch))
            pch++;
        size_t cchName = strcspn(pch, "\\/");
        bool fLast = pch[cchName] == '\0';
        if (cchName == 0)
            return ERROR_OPEN_FAILED; /* the path names the drive's root */
        if ((cchName == 1 && pch[0] == '.') || (cchName == 2 && pch[0] == '.' && pch[1] == '.'))
            return ERROR_PATH_NOT_FOUND;
        EntryMatch match = AppendEntry(szHost, cbHost, pch, cchName, &fTooLong);
        if (fTooLong)
            return ERROR_FILENAME_EXCED_RANGE;
        if (match == ENTRY_AMBIGUOUS || (match == ENTRY_MISSING && !(fLast && fMayBeNew)))
            return fLast ? ERROR_OPEN_FAILED : ERROR_PATH_NOT_FOUND;
        if (fLast) {
            *pfExists = match == ENTRY_FOUND;
            return NO_ERROR;
        }
        if (!IsDirectory(szHost))
            return ERROR_PATH_NOT_FOUND;
        pch += cchName;
    }
}
