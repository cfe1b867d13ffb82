/*
** Generated CONFIG.SYS texts: a fixed head as an installed system has it,
** then device, file system and environment statements numbered on until
** the size is reached, with one QORNLS statement in the middle.
*/
#include "configgen.h"

#include <stdio.h>
#include <string.h>

// Builds the text one whole line at a time in a single string. MakeConfigSys takes lines from this
// table until it runs out, then has FillLine print further ones from the running number, and
// passes each to AppendLine, which refuses a line that would eat into the room kept for the
// closing one. The first refusal ends the loop, and a padded REM line then brings the text to the
// exact size. Nothing random enters, so equal sizes give equal texts.
static const char *const apszHead[] = {
    "IFS=C:\\OS2\\HPFS.IFS /CACHE:2048 /CRECL:4 /AUTOCHECK:C",
    "PROTSHELL=C:\\OS2\\PMSHELL.EXE",
    "SET USER_INI=C:\\OS2\\OS2.INI",
    "SET SYSTEM_INI=C:\\OS2\\OS2SYS.INI",
    "SET OS2_SHELL=C:\\OS2\\CMD.EXE",
    "SET AUTOSTART=PROGRAMS,TASKLIST,FOLDERS,CONNECTIONS,LAUNCHPAD",
    "SET RUNWORKPLACE=C:\\OS2\\PMSHELL.EXE",
    "SET COMSPEC=C:\\OS2\\CMD.EXE",
    "LIBPATH=.;C:\\OS2\\DLL;C:\\OS2\\MDOS;C:\\;C:\\OS2\\APPS\\DLL;C:\\MPTN\\DLL;C:\\TCPIP\\DLL;",
    "SET PATH=C:\\OS2;C:\\OS2\\SYSTEM;C:\\OS2\\MDOS\\WINOS2;C:\\OS2\\INSTALL;C:\\;C:\\OS2\\MDOS;"
    "C:\\OS2\\APPS;C:\\MPTN\\BIN;C:\\TCPIP\\BIN;",
    "SET DPATH=C:\\OS2;C:\\OS2\\SYSTEM;C:\\OS2\\MDOS\\WINOS2;C:\\OS2\\INSTALL;C:\\;C:\\OS2\\BITMAP;"
    "C:\\OS2\\MDOS;C:\\OS2\\APPS;C:\\MPTN;C:\\TCPIP\\BIN;",
    "SET PROMPT=$i[$p]",
    "SET HELP=C:\\OS2\\HELP;C:\\OS2\\HELP\\TUTORIAL;C:\\MPTN\\HELP;C:\\TCPIP\\HELP;",
    "SET GLOSSARY=C:\\OS2\\HELP\\GLOSS;",
    "SET IPF_KEYS=SBCS",
    "PRIORITY_DISK_IO=YES",
    "FILES=20",
    "BASEDEV=IBMKBD.SYS",
    "DEVICE=C:\\IBMCOM\\PROTMAN.OS2 /I:C:\\IBMCOM",
    "SET BOOKSHELF=C:\\OS2\\BOOK;C:\\MPTN\\BOOK;C:\\TCPIP\\BOOK;",
    "SET EPMPATH=C:\\OS2\\APPS",
    "DISKCACHE=D,LW",
    "IFS=C:\\OS2\\BOOT\\CDFS.IFS /Q",
    "BUFFERS=90",
    "IOPL=YES",
    "DISKCACHE=D,LW",
    "MAXWAIT=2",
    "MEMMAN=SWAP,PROTECT",
    "SWAPPATH=C:\\OS2\\SYSTEM 2048 2048",
    "BREAK=OFF",
    "THREADS=1024",
    "PRINTMONBUFSIZE=134,134,134",
    "COUNTRY=001,C:\\OS2\\SYSTEM\\COUNTRY.SYS",
    "SET KEYS=ON",
    "REM SET DELDIR=C:\\DELETE,512;",
    "BASEDEV=PRINT01.SYS",
    "BASEDEV=IBM1FLPY.ADD",
    "BASEDEV=IBMIDECD.FLT",
    "BASEDEV=OS2DASD.DMD",
    "SET BPATH=C:\\OS2\\BOOT",
    "SET DIRCMD=/OGN",
};

/* The numbered statements that fill the text, in turn. */
static void FillLine(unsigned n, char *szLine, size_t cbLine)
{
    // The table has 41 entries, so the first number to arrive here is 41, and 41 % 8 = 1 gives SET
    // APP0041_HOME.
    switch (n % 8) {
    case 0:
        snprintf(szLine, cbLine, "DEVICE=C:\\OS2\\BOOT\\DRV%04u.SYS /P:%u /IRQ:%u", n, n % 17,
                 n % 15);
        break;
    case 1:
        snprintf(szLine, cbLine, "SET APP%04u_HOME=D:\\APPS\\APP%04u", n, n);
        break;
    case 2:
        snprintf(szLine, cbLine, "BASEDEV=ADAPT%04u.ADD /A:%u", n, n % 4);
        break;
    case 3:
        snprintf(szLine, cbLine, "REM Driver %u added by the installer", n);
        break;
    case 4:
        // Indented, in lower case and with blanks around the equals sign, so a search for lines
        // opening with "SET " passes over it.
        snprintf(szLine, cbLine, "  set app%04u_opts = -q -n%u", n, n);
        break;
    case 5:
        // The remainder makes names recur every 200 numbers: 45 and 245 both give DAEMON45.EXE.
        snprintf(szLine, cbLine, "RUN=C:\\OS2\\SYSTEM\\DAEMON%02u.EXE", n % 100);
        break;
    case 6:
        snprintf(szLine, cbLine, "DEVICE=C:\\MMOS2\\AUD%04u.SYS /N:AUD%u$", n, n);
        break;
    default:
        snprintf(szLine, cbLine, "SET ETC%u=C:\\MPTN\\ETC", n);
        break;
    }
}

/* Appends the line and its CR LF when it leaves room for the last line. */
static bool AppendLine(std::string &text, const char *pszLine, size_t cbText)
{
    const size_t cbTail = 8; /* room kept for the last line, which pads the text */
    size_t cchLine = strlen(pszLine);

    // The 2 is for CR LF, and the 1 taken from cbText is for the end-of-file marker.
    if (text.size() + cchLine + 2 + cbTail > cbText - 1)
        return false;
    text.append(pszLine, cchLine);
    text.append("\r\n");
    return true;
}

std::string MakeConfigSys(size_t cbText)
{
    const size_t cHead = sizeof apszHead / sizeof apszHead[0];
    std::string text;
    char szLine[256];
    bool fQornls = false;

    text.reserve(cbText + 1);
    for (unsigned n = 0;; n++) {
        // Tested before each line, so the statement lands at the first line boundary at or past
        // half the size; line n still follows it.
        if (!fQornls && text.size() >= cbText / 2) {
            if (!AppendLine(text, "SET QORNLS=ENABLE", cbText))
                break;
            fQornls = true;
        }
        if (n < cHead)
            snprintf(szLine, sizeof szLine, "%s", apszHead[n]);
        else
            FillLine(n, szLine, sizeof szLine);
        if (!AppendLine(text, szLine, cbText))
            break;
    }
    // AppendLine never lets the text pass cbText - 9 bytes, so the subtraction cannot wrap.
    size_t cchPad = cbText - 1 - text.size(); /* at least 8 */
    text.append("REM ");
    // The 6 is "REM " plus CR LF: a pad of 8 leaves two dashes, and the marker makes the total
    // cbText.
    text.append(cchPad - 6, '-');
    text.append("\r\n\x1a");
    return text;
}
