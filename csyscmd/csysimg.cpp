/*
** csys on disk images: -a IMAGE (the disks of one machine, each with the
** --format given before it), the end of their appliances, and csys drives.
*/
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "csysrun.h"
#include "os2.h"
#include "textrules.h"

// Attaches a run's disk images through the Platform layer, closes them at the end, and prints the
// drives found on them as a table or as JSON. UseImages comes first, since listing and closing
// work on the images it added; RunDrives then lists the drives and closes the images through
// EndImages before it prints. Failures take one path: a Platform call fails, PlatformLastFailure
// gives the reason, and Report prints it under an image's name. The table, the JSON and the
// warnings about shared letters read one array of drives.
bool UseImages(const CSYSARGS *pa)
{
    PCSZ pszHost, pszReason;

    if (pa->cImages == 0)
        return true;
    // Reporting and the time limit are set before the first image is added, so that they are in
    // place when PlatformAddImage runs.
    PlatformSetImageReporting("csys", TRUE, (pa->flOptions & CSYSCMD_VERBOSE) != 0);
    PlatformSetImageTimeLimit(pa->ulImageTimeout);
    for (int i = 0; i < pa->cImages; i++)
        if (PlatformAddImage(pa->apszImage[i], pa->apszFormat[i]) != NO_ERROR) {
            PlatformLastFailure(&pszHost, &pszReason);
            Report(pa->apszImage[i], "%s", pszReason);
            return false;
        }
    return true;
}

// With no images there is nothing to end, and the call succeeds without a message. A failure is
// reported under the first image, whichever disk it came from.
bool EndImages(const CSYSARGS *pa)
{
    PCSZ pszHost, pszReason;

    if (pa->cImages == 0 || PlatformEndImages() == NO_ERROR)
        return true;
    PlatformLastFailure(&pszHost, &pszReason);
    Report(pa->apszImage[0], "%s", pszReason);
    return false;
}

/* "100 MiB", "1.5 GiB" */
static void ShowSize(unsigned long long cb, char *psz, size_t cbOut)
{
    static const char *const apszUnit[] = {"KiB", "MiB", "GiB", "TiB"};
    double d = (double)cb / 1024;
    int i = 0;

    // 1610612736 bytes start as 1572864 KiB, become 1536 MiB, then 1.5 GiB. The bound on i stops
    // at TiB, the last unit of the table.
    while (d >= 1024 && i < 3) {
        d /= 1024;
        i++;
    }
    // One decimal is shown below 10, none from there on; 500 bytes come out as "0.5 KiB".
    snprintf(psz, cbOut, d < 10 ? "%.1f %s" : "%.0f %s", d, apszUnit[i]);
}

static void JsonField(PCSZ pszName, PCSZ pszValue)
{
    printf("\"%s\":", pszName);
    WriteJsonString(stdout, pszValue, strlen(pszValue));
}

/* Whether another drive of aDrive has the letter of drive i (which OS/2 would give one of them). */
static bool LetterTwice(const PLATFORMDRIVE *aDrive, ULONG cDrives, ULONG i)
{
    // A drive without a letter ends the loop at once, so two such drives do not count as sharing
    // one.
    for (ULONG k = 0; k < cDrives && aDrive[i].chLetter != 0; k++)
        if (k != i && aDrive[k].chLetter == aDrive[i].chLetter)
            return true;
    return false;
}

/* A warning per letter that two partitions or more have, naming them: a path on it is refused. */
static void WarnLettersTwice(const PLATFORMDRIVE *aDrive, ULONG cDrives)
{
    for (CHAR ch = 'C'; ch <= 'Z'; ch++) {
        char szWho[256] = "";
        ULONG cHave = 0;
        for (ULONG i = 0; i < cDrives; i++)
            if (aDrive[i].chLetter == ch) {
                size_t cch = strlen(szWho);
                // Appends at the current end; a list too long for szWho is cut, while cHave still
                // counts the partition.
                snprintf(szWho + cch, sizeof szWho - cch, "%sdisk %lu partition %lu",
                         cHave == 0 ? "" : ", ", (unsigned long)aDrive[i].ulDisk,
                         (unsigned long)aDrive[i].ulPartition);
                cHave++;
            }
        if (cHave > 1)
            fprintf(stderr,
                    "csys: warning: %lu partitions have the letter %c: (%s): a path on %c: "
                    "is refused\n",
                    (unsigned long)cHave, ch, szWho, ch);
    }
}

int RunDrives(const CSYSARGS *pa)
{
    static PLATFORMDRIVE aDrive[64];
    PCSZ pszHost, pszReason;
    ULONG cDrives = 0;

    if (PlatformListImageDrives(aDrive, 64, &cDrives) != NO_ERROR) {
        PlatformLastFailure(&pszHost, &pszReason);
        Report(pa->apszImage[0], "%s", pszReason);
        return CSYSCMD_EXIT_TROUBLE;
    }
    // The images are closed before the first byte goes to stdout, so a failure here leaves no
    // half-printed list.
    if (!EndImages(pa))
        return CSYSCMD_EXIT_TROUBLE;
    bool fJson = (pa->flOptions & CSYSCMD_JSON) != 0;
    if (fJson)
        fputs("[", stdout);
    else
        printf("%-6s %-4s %-4s %-4s %-6s %-10s %-6s %-12s %s\n", "LETTER", "DISK", "PART", "TYPE",
               "FS", "SIZE", "FROM", "VOLUME", "CONFIG.SYS");
    for (ULONG i = 0; i < cDrives; i++) {
        const PLATFORMDRIVE *pd = &aDrive[i];
        char szLetter[4] = "-", szType[4], szSize[24], szVolume[24 * 4 + 1];

        bool fTwice = LetterTwice(aDrive, cDrives, i);
        if (pd->chLetter != 0) /* "C:!": another partition has it too */
            snprintf(szLetter, sizeof szLetter, "%c:%s", pd->chLetter, fTwice ? "!" : "");
        snprintf(szType, sizeof szType, "%02x", pd->bType);
        PCSZ pszFrom = pd->chLetter == 0 ? "-" : pd->fFromDlat ? "dlat" : "order";
        if (fJson) {
            printf("%s\n {", i == 0 ? "" : ",");
            // Cuts "C:!" back to "C:", since JSON tells of the shared letter in letter_twice.
            szLetter[2] = '\0';
            JsonField("letter", pd->chLetter != 0 ? szLetter : "");
            printf(",\"disk\":%lu,\"partition\":%lu,", (unsigned long)pd->ulDisk,
                   (unsigned long)pd->ulPartition);
            JsonField("type", szType);
            printf(",\"logical\":%s,", pd->fLogical ? "true" : "false");
            JsonField("fs", pd->szFs);
            printf(",\"size\":%llu,", pd->cbSize);
            JsonField("letter_from", pd->chLetter == 0 ? "" : pszFrom);
            fputs(",", stdout);
            JsonField("volume", pd->szVolume);
            fputs(",", stdout);
            JsonField("label", pd->szLabel);
            printf(",\"config_sys\":%s,\"letter_twice\":%s}", pd->fConfigSys ? "true" : "false",
                   fTwice ? "true" : "false");
            continue;
        }
        ShowSize(pd->cbSize, szSize, sizeof szSize);
        szVolume[0] = '\0';
        // Table cells go through EscapeBytes, with room for four characters per byte; the JSON
        // branch leaves escaping to WriteJsonString.
        EscapeBytes(szVolume, sizeof szVolume, pd->szVolume, strlen(pd->szVolume));
        char szFs[sizeof pd->szFs * 4 + 1] = "";
        EscapeBytes(szFs, sizeof szFs, pd->szFs, strlen(pd->szFs));
        printf("%-6s %-4lu %-4lu %-4s %-6s %-10s %-6s %-12s %s\n", szLetter,
               (unsigned long)pd->ulDisk, (unsigned long)pd->ulPartition, szType,
               szFs[0] != '\0' ? szFs : "-", szSize, pszFrom, szVolume[0] != '\0' ? szVolume : "-",
               pd->fConfigSys ? "yes" : "no");
    }
    // The opening bracket has no line end, so an empty list prints as "[]".
    if (fJson)
        fputs(cDrives == 0 ? "]\n" : "\n]\n", stdout);
    WarnLettersTwice(aDrive, cDrives);
    return CSYSCMD_EXIT_OK;
}
