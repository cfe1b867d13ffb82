/*
** svcexit: the service exit run after system components were serviced.
** It prints nothing, always exits 0 and ignores its command line, except
** that --help and --version answer on standard output and do nothing else.
*/
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "os2.h"
#include "svcexit.h"
#include "syslevel.h"

static const char szHelp[] =
    "Usage: MRVSYSLEVELS=LIST OS2_DRIVES=DIR svcexit\n"
    "For every entry of MRVSYSLEVELS that names SYSLEVEL.OS2, make the CONFIG.SYS\n"
    "in the root of the entry's drive set QORNLS to DISABLE.  OS2_DRIVES names the\n"
    "directory that holds one entry per drive (c: or C:): a directory, or a disk\n"
    "image file whose partition with that letter is the drive.  Drives left as they were\n"
    "are reported to the system log, or to standard error when it cannot be\n"
    "reached.  SVCEXIT_IMAGE_TIMEOUT: the seconds each disk image's machine is\n"
    "given for all its work (default 120).  The exit status is always 0.  Other\n"
    "arguments are ignored.\n"
    "\n"
    "  --help     show this and exit\n"
    "  --version  show the version and exit\n";

/*
** The seconds SVCEXIT_IMAGE_TIMEOUT gives each machine of disk images, 0
** for the default: unset, empty, or no number of 1 to the most (logged).
*/
static ULONG ImageTimeLimit(void)
{
    PCSZ pszValue = NULL;
    ULONG ulSeconds = 0;
    PCSZ psz;

    if (DosScanEnv("SVCEXIT_IMAGE_TIMEOUT", &pszValue) != NO_ERROR || pszValue[0] == '\0')
        return 0;
    for (psz = pszValue; *psz >= '0' && *psz <= '9' && ulSeconds <= PLATFORM_IMAGE_TIME_MAX_S;
         psz++)
        ulSeconds = ulSeconds * 10 + (ULONG)(*psz - '0');
    if (*psz == '\0' && ulSeconds >= 1 && ulSeconds <= PLATFORM_IMAGE_TIME_MAX_S)
        return ulSeconds;
    PlatformLog("svcexit", "SVCEXIT_IMAGE_TIMEOUT is no number of seconds from 1 to 86400: "
                           "each machine of disk images is given the default, 120 s");
    return 0;
}

/* Answers --help or --version, whichever comes first; false when neither is given. */
static bool Answered(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            fputs(szHelp, stdout);
            return true;
        }
        if (strcmp(argv[i], "--version") == 0) {
            fputs("svcexit " SVCEXIT_VERSION "\n", stdout);
            return true;
        }
    }
    return false;
}

int main(int argc, char **argv)
{
    CHAR szDrive[3] = "X:";
    bool afDone[256] = {false}; /* the edit is the same each time: once a drive */
    PCSZ pszList = NULL;
    SYSLEVELSCAN scan;
    CHAR chDrive;

    if (Answered(argc, argv))
        return 0;
    if (DosScanEnv("MRVSYSLEVELS", &pszList) != NO_ERROR)
        return 0;
    PlatformSetImageReporting("svcexit", FALSE, FALSE);
    PlatformSetImageWarnings(TRUE); /* the log is where svcexit reports */
    PlatformSetImageTimeLimit(ImageTimeLimit());
    StartSyslevelScan(&scan, pszList);
    while ((chDrive = NextSyslevelDrive(&scan)) != '\0') {
        if (afDone[(UCHAR)chDrive])
            continue;
        afDone[(UCHAR)chDrive] = true;
        szDrive[0] = chDrive;
        Update_CONFIG_SYS(szDrive); /* a drive that fails is left as it was */
    }
    /* drives on disk images: their appliances shut down, what was written in the files */
    if (PlatformEndImages() != NO_ERROR) {
        PCSZ pszHost, pszReason;
        CHAR szLine[1024];
        PlatformLastFailure(&pszHost, &pszReason);
        snprintf(szLine, sizeof szLine, "%s: %s", pszHost, pszReason);
        PlatformLog("svcexit", szLine);
    }
    return 0;
}
