/*
** The csys command: its command line, the checks of names, values and
** paths, the edits of set and help-add, and the four subcommands.
*/
#include "csyscmd.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "configfile.h"
#include "csys.h"
#include "textrules.h"

static const char szUsage[] =
    "usage: csys get FILE NAME\n"
    "       csys set [--at PLACE] [--diff] [--dry-run] [--check] FILE NAME=VALUE...\n"
    "       csys help-add [--at start|end] [--diff] [--dry-run] [--check] FILE PATH...\n"
    "       csys list FILE\n"
    "       csys --help | --version\n";

static const char szHelp[] =
    "\n"
    "Reads and changes the SET statements of an OS/2 CONFIG.SYS; bytes elsewhere\n"
    "stay as they are.  FILE is a host path, or an OS/2 path (C:\\CONFIG.SYS)\n"
    "found through the drive directories of OS2_DRIVES.\n"
    "\n"
    "  get       print the value of the last SET NAME= statement\n"
    "  set       give each NAME its VALUE: the last statement is changed where it\n"
    "            stands, a missing one is created at PLACE\n"
    "  help-add  add each PATH to the SET HELP list unless it occurs in it\n"
    "  list      print NAME=VALUE of each name's last SET statement, in file order\n"
    "\n"
    "  --at PLACE  where missing statements go: end (the default), start,\n"
    "              before-last, after-last, or line:N (before line N; one past\n"
    "              the last line is the end); for help-add, where in the list\n"
    "  --diff      print the change as a unified diff, every byte visible\n"
    "  --dry-run   write nothing\n"
    "  --check     write nothing; exit 1 when a change is due, 0 when none is\n"
    "\n"
    "Exit status: 0 done (get: found), 1 get found nothing or --check found a\n"
    "change due, 2 trouble.  See csys(1).\n";

/* ---- The command line ---- */

static APIRET Usage(CSYSARGS *pa, PCSZ pszFormat, PCSZ pszWord)
{
    CHAR szWord[64] = "";

    ShowBytes(szWord, sizeof szWord, pszWord, strlen(pszWord), FALSE);
    snprintf(pa->szError, sizeof pa->szError, pszFormat, szWord);
    return ERROR_INVALID_PARAMETER;
}

/* The value of --at; FALSE when it is none. */
static BOOL ParsePlace(PCSZ psz, CSYSARGS *pa)
{
    static const struct {
        const char *pszName;
        USHORT usAt;
    } aPlace[] = {{"end", CSYSCMD_AT_END},
                  {"start", CSYSCMD_AT_START},
                  {"before-last", CSYSCMD_AT_BEFORE_LAST},
                  {"after-last", CSYSCMD_AT_AFTER_LAST}};
    ULONG ulLine = 0;

    for (size_t i = 0; i < sizeof aPlace / sizeof aPlace[0]; i++)
        if (strcmp(psz, aPlace[i].pszName) == 0) {
            pa->usAt = aPlace[i].usAt;
            return TRUE;
        }
    if (strncmp(psz, "line:", 5) != 0 || psz[5] == '\0')
        return FALSE;
    for (psz += 5; *psz != '\0'; psz++) {
        if (*psz < '0' || *psz > '9' || ulLine > (0x7FFFFFFFu - 9) / 10)
            return FALSE;
        ulLine = ulLine * 10 + (ULONG)(*psz - '0');
    }
    if (ulLine == 0)
        return FALSE;
    pa->usAt = CSYSCMD_AT_LINE;
    pa->ulLine = ulLine;
    return TRUE;
}

APIRET ParseCsysArgs(int argc, char *const *argv, PCSZ *ppszOperands, CSYSARGS *pa)
{
    static const struct {
        const char *pszName;
        USHORT usCommand;
    } aCommand[] = {{"get", CSYSCMD_GET},
                    {"set", CSYSCMD_SET},
                    {"help-add", CSYSCMD_HELP_ADD},
                    {"list", CSYSCMD_LIST}};
    bool fOptions = true, fEdit;
    int cWords = 0;

    memset(pa, 0, sizeof *pa);
    pa->ppszOperands = ppszOperands;
    if (argc < 2)
        return Usage(pa, "a subcommand is missing%s", "");
    PCSZ pszFirst = argv[1];
    if (strcmp(pszFirst, "-h") == 0 || strcmp(pszFirst, "--help") == 0) {
        pa->usCommand = CSYSCMD_SHOW_HELP;
        return NO_ERROR;
    }
    if (strcmp(pszFirst, "--version") == 0) {
        pa->usCommand = CSYSCMD_VERSION_INFO;
        return NO_ERROR;
    }
    for (size_t i = 0; i < sizeof aCommand / sizeof aCommand[0]; i++)
        if (strcmp(pszFirst, aCommand[i].pszName) == 0)
            pa->usCommand = aCommand[i].usCommand;
    if (pa->usCommand == 0)
        return Usage(pa,
                     pszFirst[0] == '-' ? "an option before the subcommand: %s"
                                        : "no such subcommand: %s",
                     pszFirst);
    fEdit = pa->usCommand == CSYSCMD_SET || pa->usCommand == CSYSCMD_HELP_ADD;

    for (int i = 2; i < argc; i++) {
        PCSZ psz = argv[i];
        if (!fOptions || psz[0] != '-' || psz[1] == '\0') {
            ppszOperands[cWords++] = psz;
            continue;
        }
        if (strcmp(psz, "--") == 0) {
            fOptions = false;
        } else if (strcmp(psz, "-h") == 0 || strcmp(psz, "--help") == 0) {
            pa->usCommand = CSYSCMD_SHOW_HELP;
            return NO_ERROR;
        } else if (fEdit && strcmp(psz, "--diff") == 0) {
            pa->flOptions |= CSYSCMD_DIFF;
        } else if (fEdit && strcmp(psz, "--dry-run") == 0) {
            pa->flOptions |= CSYSCMD_DRY_RUN;
        } else if (fEdit && strcmp(psz, "--check") == 0) {
            pa->flOptions |= CSYSCMD_CHECK;
        } else if (fEdit && (strcmp(psz, "--at") == 0 || strncmp(psz, "--at=", 5) == 0)) {
            PCSZ pszPlace = psz[4] == '=' ? psz + 5 : i + 1 < argc ? argv[++i] : NULL;
            if (pszPlace == NULL)
                return Usage(pa, "--at needs a placement%s", "");
            if (!ParsePlace(pszPlace, pa))
                return Usage(pa, "no such placement: %s", pszPlace);
        } else {
            return Usage(pa, "no such option here: %s", psz);
        }
    }
    if (pa->usCommand == CSYSCMD_HELP_ADD && pa->usAt != CSYSCMD_AT_END &&
        pa->usAt != CSYSCMD_AT_START)
        return Usage(pa, "help-add takes --at start or --at end%s", "");
    if (cWords == 0)
        return Usage(pa, "FILE is missing%s", "");
    pa->pszFile = ppszOperands[0];
    pa->ppszOperands = ppszOperands + 1;
    pa->cOperands = cWords - 1;
    switch (pa->usCommand) {
    case CSYSCMD_GET:
        if (pa->cOperands != 1)
            return Usage(pa, pa->cOperands == 0 ? "NAME is missing%s" : "one NAME only%s", "");
        break;
    case CSYSCMD_LIST:
        if (pa->cOperands != 0)
            return Usage(pa, "list takes FILE only%s", "");
        break;
    case CSYSCMD_SET:
        if (pa->cOperands == 0)
            return Usage(pa, "NAME=VALUE is missing%s", "");
        for (int i = 0; i < pa->cOperands; i++)
            if (strchr(pa->ppszOperands[i], '=') == NULL)
                return Usage(pa, "NAME=VALUE expected: %s", pa->ppszOperands[i]);
        break;
    default:
        if (pa->cOperands == 0)
            return Usage(pa, "PATH is missing%s", "");
        break;
    }
    return NO_ERROR;
}

/* ---- Names, values and paths ---- */

/* What of CR, LF and 0x1A the word holds, or NULL. */
static PCSZ LineBreaker(PCSZ psz)
{
    for (; *psz != '\0'; psz++)
        if (*psz == '\r')
            return "holds a CR";
        else if (*psz == '\n')
            return "holds an LF";
        else if (*psz == TEXT_EOF_MARK)
            return "holds the end-of-file marker 0x1A";
    return NULL;
}

PCSZ NameFault(PCSZ pszName)
{
    if (pszName[0] == '\0')
        return "is empty";
    if (strlen(pszName) > CSYS_MAX_NAME)
        return "is longer than 58 bytes";
    if (strchr(pszName, ' ') != NULL)
        return "holds a blank";
    if (strchr(pszName, '\t') != NULL)
        return "holds a tab";
    if (strchr(pszName, '=') != NULL)
        return "holds '='";
    return LineBreaker(pszName);
}

PCSZ ValueFault(PCSZ pszValue)
{
    return LineBreaker(pszValue);
}

PCSZ HelpPathFault(PCSZ pszPath)
{
    if (pszPath[0] == '\0')
        return "is empty";
    if (strlen(pszPath) > CSYS_MAX_HELP_PATH)
        return "is longer than 1021 bytes";
    if (strchr(pszPath, ';') != NULL)
        return "holds ';' (give each path as a word of its own)";
    return LineBreaker(pszPath);
}

LONG LineOffset(PCSZ pszText, ULONG ulLine, PULONG pcLines)
{
    PCSZ pchEnd = TextEnd((PSZ)pszText), pch = pszText; /* read only */
    LONG offFound = -1;
    ULONG cLines = 0;

    while (pch < pchEnd) {
        PCSZ pchLF = (PCSZ)memchr(pch, '\n', (size_t)(pchEnd - pch));
        if (++cLines == ulLine)
            offFound = (LONG)(pch - pszText);
        pch = pchLF != NULL ? pchLF + 1 : pchEnd;
    }
    *pcLines = cLines;
    if (ulLine == cLines + 1)
        offFound = (LONG)(pchEnd - pszText);
    return offFound;
}

/* ---- Reports ---- */

/* "csys: FILE: " and the rest, one line on stderr. */
static void Report(PCSZ pszFile, PCSZ pszFormat, ...)
{
    CHAR szFile[512] = "";
    va_list args;

    ShowBytes(szFile, sizeof szFile, pszFile, strlen(pszFile), FALSE);
    fprintf(stderr, "csys: %s: ", szFile);
    va_start(args, pszFormat);
    vfprintf(stderr, pszFormat, args);
    va_end(args);
    fputc('\n', stderr);
}

#define CCH_SHOWN 80

/* The first cch bytes of a word as a message shows them: control bytes
   visible, cut after 64 bytes. */
static PCSZ Shown(PSZ pszOut, const CHAR *pch, size_t cch)
{
    pszOut[0] = '\0';
    ShowBytes(pszOut, CCH_SHOWN - 4, pch, cch < 64 ? cch : 64, FALSE);
    if (cch > 64)
        strcat(pszOut, "...");
    return pszOut;
}

/* Checks every operand of the subcommand; reports the first fault. */
static bool OperandsFit(const CSYSARGS *pa)
{
    CHAR szShown[CCH_SHOWN];

    for (int i = 0; i < pa->cOperands; i++) {
        PCSZ pszWord = pa->ppszOperands[i], pszFault;
        if (pa->usCommand == CSYSCMD_HELP_ADD) {
            if ((pszFault = HelpPathFault(pszWord)) != NULL) {
                Report(pa->pszFile, "the path \"%s\" %s", Shown(szShown, pszWord, strlen(pszWord)),
                       pszFault);
                return false;
            }
            continue;
        }
        PCSZ pchEqual = pa->usCommand == CSYSCMD_SET ? strchr(pszWord, '=') : NULL;
        size_t cchName = pchEqual != NULL ? (size_t)(pchEqual - pszWord) : strlen(pszWord);
        CHAR szName[CSYS_MAX_NAME + 2];
        snprintf(szName, sizeof szName, "%.*s", (int)(cchName < 60 ? cchName : 60), pszWord);
        if ((pszFault = NameFault(szName)) != NULL) {
            Report(pa->pszFile, "the name \"%s\" %s", Shown(szShown, pszWord, cchName), pszFault);
            return false;
        }
        if (pchEqual != NULL && (pszFault = ValueFault(pchEqual + 1)) != NULL) {
            Report(pa->pszFile, "the value of %s %s", Shown(szShown, pszWord, cchName), pszFault);
            return false;
        }
    }
    return true;
}

/* ---- The edits ---- */

/*
** Gives each NAME=VALUE its statement.  The first missing statement goes
** where the placement says; those after it follow it, in the order given.
** offAnchor is where the next missing one goes (-1: where the placement
** says), moved along with the edits before it.
*/
static bool EditSet(CONFIGFILE *pcf, const CSYSARGS *pa)
{
    static PSZ const apszPlace[] = {CSYS_AT_END, CSYS_AT_START, CSYS_BEFORE_LAST, CSYS_AFTER_LAST};
    CHAR szName[CSYS_MAX_NAME + 1], szWork[CSYS_CCH_WORK];
    PSZ pszPlace = apszPlace[pa->usAt == CSYSCMD_AT_LINE ? CSYSCMD_AT_END : pa->usAt];
    LONG offAnchor = pa->usAt == CSYSCMD_AT_START ? 0 : -1;

    if (pa->usAt == CSYSCMD_AT_LINE) {
        ULONG cLines;
        offAnchor = LineOffset(pcf->pszText, pa->ulLine, &cLines);
        if (offAnchor < 0) {
            Report(pa->pszFile, "--at line:%lu: the text has %lu lines", (unsigned long)pa->ulLine,
                   (unsigned long)cLines);
            return false;
        }
        if (pcf->pszText + offAnchor == TextEnd(pcf->pszText))
            offAnchor = -1; /* the end of the text, readied as for end */
    }
    for (int i = 0; i < pa->cOperands; i++) {
        PCSZ pszWord = pa->ppszOperands[i], pszValue = strchr(pszWord, '=') + 1;
        snprintf(szName, sizeof szName, "%.*s", (int)(pszValue - 1 - pszWord), pszWord);
        if (ReserveBuffer(pcf, CSYS_CB_GROWTH(strlen(szName), strlen(pszValue))) != NO_ERROR) {
            Report(pa->pszFile, "%s", pcf->szReason);
            return false;
        }
        PSZ pszText = pcf->pszText;
        size_t cbBefore = strlen(pszText);
        bool fExists = CsysQuery(pszText, CSYS_SET, szName, szWork) != NULL;
        PSZ pszLine = CsysUpdate(pszText, CSYS_SET, szName, pszValue,
                                 offAnchor >= 0 ? pszText + offAnchor : pszPlace);
        if (pszLine == NULL) {
            Report(pa->pszFile, "the engine refused to set %s", szName);
            return false;
        }
        if (!fExists) /* the next missing one goes after it */
            offAnchor = (LONG)(strchr(pszLine, '\n') + 1 - pszText);
        else if (offAnchor >= 0 && pszLine < pszText + offAnchor)
            offAnchor += (LONG)(strlen(pszText) - cbBefore);
    }
    return true;
}

/*
** Adds each PATH to SET HELP.  At the end of the list they come to stand
** in the order given; at its start each goes after the one added before.
*/
static bool EditHelp(CONFIGFILE *pcf, const CSYSARGS *pa)
{
    LONG offAnchor = -1;

    for (int i = 0; i < pa->cOperands; i++) {
        PCSZ pszPath = pa->ppszOperands[i];
        if (ReserveBuffer(pcf, CSYS_CB_GROWTH(0, strlen(pszPath))) != NO_ERROR) {
            Report(pa->pszFile, "%s", pcf->szReason);
            return false;
        }
        PSZ pszText = pcf->pszText;
        size_t cbBefore = strlen(pszText);
        PSZ pszAt = offAnchor >= 0                 ? pszText + offAnchor
                    : pa->usAt == CSYSCMD_AT_START ? CSYS_AT_START
                                                   : CSYS_AT_END;
        PSZ pszLine = CsysUpdate(pszText, CSYS_SET_HELP, NULL, pszPath, pszAt);
        if (pszLine == NULL) {
            Report(pa->pszFile, "the SET HELP list is longer than %d bytes: it cannot be extended",
                   CSYS_CCH_WORK - 1);
            return false;
        }
        if (pa->usAt == CSYSCMD_AT_START && strlen(pszText) > cbBefore)
            offAnchor = (offAnchor >= 0 ? offAnchor : (LONG)(ValueOf(pszLine) - pszText)) +
                        (LONG)strlen(pszPath) + 1;
    }
    return true;
}

/* ---- The subcommands ---- */

/* Writes cb bytes to stdout; false when it failed. */
static bool Out(const CHAR *pch, size_t cb)
{
    return fwrite(pch, 1, cb, stdout) == cb;
}

static int RunGet(const CSYSARGS *pa)
{
    CHAR szWork[CSYS_CCH_WORK];
    CONFIGFILE cf;
    PCSZ pszName = pa->ppszOperands[0];

    if (ReadFileToBuffer(pa->pszFile, 0, &cf) != NO_ERROR) {
        Report(pa->pszFile, "%s", cf.szReason);
        return CSYSCMD_EXIT_TROUBLE;
    }
    PSZ pszLine = CsysQuery(cf.pszText, CSYS_SET, pszName, szWork);
    if (pszLine != NULL) { /* the value whole, not the engine's copy, which is cut */
        PCSZ pszValue = ValueOf(pszLine);
        Out(pszValue, LineLength(pszValue));
        Out("\n", 1);
    }
    ReleaseBuffer(&cf);
    return pszLine != NULL ? CSYSCMD_EXIT_OK : CSYSCMD_EXIT_NO;
}

typedef struct _STATEMENT {
    ULONG offLine;                  /* where its line starts */
    CHAR szName[CSYS_MAX_NAME + 1]; /* upper-cased, as the engine matches it */
} STATEMENT;

static int CompareByName(const void *pv1, const void *pv2)
{
    const STATEMENT *p1 = (const STATEMENT *)pv1, *p2 = (const STATEMENT *)pv2;
    int iOrder = strcmp(p1->szName, p2->szName);

    return iOrder != 0 ? iOrder : p1->offLine < p2->offLine ? -1 : p1->offLine > p2->offLine;
}

static int CompareByPlace(const void *pv1, const void *pv2)
{
    const STATEMENT *p1 = (const STATEMENT *)pv1, *p2 = (const STATEMENT *)pv2;

    return p1->offLine < p2->offLine ? -1 : p1->offLine > p2->offLine;
}

/*
** The name the line is a SET statement of, into szName: the formatted
** line's text between "SET " and the first '=', when get would find the
** line by it (a name NameFault accepts).  false for any other line.
*/
static bool StatementName(PCSZ pszLine, PSZ szName)
{
    CHAR szFormatted[CSYS_CCH_WORK];
    PCSZ pch = pszLine + strspn(pszLine, " \t");

    if ((pch[0] | 0x20) != 's') /* the common case, without formatting */
        return false;
    CsysFormatLine(pszLine, szFormatted);
    if (strncmp(szFormatted, "SET ", 4) != 0)
        return false;
    PCSZ pchEqual = strchr(szFormatted + 4, '=');
    size_t cchName = pchEqual != NULL ? (size_t)(pchEqual - szFormatted - 4) : 0;
    if (cchName == 0 || cchName > CSYS_MAX_NAME)
        return false;
    memcpy(szName, szFormatted + 4, cchName);
    szName[cchName] = '\0';
    return NameFault(szName) == NULL;
}

static int RunList(const CSYSARGS *pa)
{
    STATEMENT *aStatement = NULL;
    size_t cStatements = 0, cRoom = 0, cKept = 0;
    CONFIGFILE cf;
    bool fOk = true;

    if (ReadFileToBuffer(pa->pszFile, 0, &cf) != NO_ERROR) {
        Report(pa->pszFile, "%s", cf.szReason);
        return CSYSCMD_EXIT_TROUBLE;
    }
    for (PSZ pch = cf.pszText; pch != NULL; pch = CsysNextLine(pch)) {
        if (cStatements == cRoom) {
            size_t cNew = cRoom != 0 ? 2 * cRoom : 64;
            STATEMENT *aNew = (STATEMENT *)realloc(aStatement, cNew * sizeof *aNew);
            if (aNew == NULL) {
                fOk = false;
                break;
            }
            aStatement = aNew, cRoom = cNew;
        }
        if (StatementName(pch, aStatement[cStatements].szName))
            aStatement[cStatements++].offLine = (ULONG)(pch - cf.pszText);
    }
    if (!fOk) {
        Report(pa->pszFile, "out of memory");
        free(aStatement);
        ReleaseBuffer(&cf);
        return CSYSCMD_EXIT_TROUBLE;
    }

    /* Each name's last statement, in the order of the file. */
    if (cStatements > 0)
        qsort(aStatement, cStatements, sizeof *aStatement, CompareByName);
    for (size_t i = 0; i < cStatements; i++)
        if (i + 1 == cStatements || strcmp(aStatement[i].szName, aStatement[i + 1].szName) != 0)
            aStatement[cKept++] = aStatement[i];
    if (cKept > 0)
        qsort(aStatement, cKept, sizeof *aStatement, CompareByPlace);
    for (size_t i = 0; i < cKept; i++) {
        PCSZ pszValue = ValueOf(cf.pszText + aStatement[i].offLine);
        Out(aStatement[i].szName, strlen(aStatement[i].szName));
        Out("=", 1);
        Out(pszValue, LineLength(pszValue));
        Out("\n", 1);
    }
    free(aStatement);
    ReleaseBuffer(&cf);
    return CSYSCMD_EXIT_OK;
}

/*
** set and help-add: read, edit, write when the text changed; read again
** and redo the edits when another program changed the file meanwhile.
** --dry-run and --check read without locking for a write and write
** nothing.
*/
static int RunEdit(const CSYSARGS *pa)
{
    bool fWrite = (pa->flOptions & (CSYSCMD_DRY_RUN | CSYSCMD_CHECK)) == 0, fChanged = false;
    CONFIGFILE cf;
    APIRET rc = NO_ERROR;

    for (int iTry = 0;; iTry++) {
        if (ReadFileToBuffer(pa->pszFile, fWrite ? CONFIG_FOR_WRITE : 0, &cf) != NO_ERROR) {
            Report(pa->pszFile, "%s", cf.szReason);
            return CSYSCMD_EXIT_TROUBLE;
        }
        if (!(pa->usCommand == CSYSCMD_SET ? EditSet(&cf, pa) : EditHelp(&cf, pa))) {
            ReleaseBuffer(&cf);
            return CSYSCMD_EXIT_TROUBLE;
        }
        fChanged = BufferChanged(&cf);
        if (!fWrite)
            break;
        rc = WriteBufferToFile(&cf);
        if (rc != ERROR_LOCK_VIOLATION || iTry + 1 == CONFIG_TRIES)
            break;
        ReleaseBuffer(&cf);
    }
    if (rc != NO_ERROR) {
        Report(pa->pszFile, "%s", cf.szReason);
        ReleaseBuffer(&cf);
        return CSYSCMD_EXIT_TROUBLE;
    }
    if ((pa->flOptions & CSYSCMD_DIFF) != 0)
        rc = WriteDiff(stdout, pa->pszFile, cf.pchFile, cf.cbFile, cf.pszText, strlen(cf.pszText));
    ReleaseBuffer(&cf);
    if (rc == ERROR_NOT_ENOUGH_MEMORY) {
        Report(pa->pszFile, "out of memory for the diff");
        return CSYSCMD_EXIT_TROUBLE;
    }
    return (pa->flOptions & CSYSCMD_CHECK) != 0 && fChanged ? CSYSCMD_EXIT_NO : CSYSCMD_EXIT_OK;
}

int CsysMain(int argc, char **argv)
{
    PCSZ *ppszOperands = (PCSZ *)malloc((size_t)(argc > 0 ? argc : 1) * sizeof *ppszOperands);
    CSYSARGS args;
    int iStatus;

    if (ppszOperands == NULL) {
        fputs("csys: out of memory\n", stderr);
        return CSYSCMD_EXIT_TROUBLE;
    }
    if (ParseCsysArgs(argc, argv, ppszOperands, &args) != NO_ERROR) {
        fprintf(stderr, "csys: %s\n%s", args.szError, szUsage);
        free(ppszOperands);
        return CSYSCMD_EXIT_TROUBLE;
    }
    switch (args.usCommand) {
    case CSYSCMD_SHOW_HELP:
        fputs(szUsage, stdout);
        fputs(szHelp, stdout);
        iStatus = CSYSCMD_EXIT_OK;
        break;
    case CSYSCMD_VERSION_INFO:
        fputs("csys " CSYSCMD_VERSION "\n", stdout);
        iStatus = CSYSCMD_EXIT_OK;
        break;
    default:
        if (!OperandsFit(&args))
            iStatus = CSYSCMD_EXIT_TROUBLE;
        else if (args.usCommand == CSYSCMD_GET)
            iStatus = RunGet(&args);
        else if (args.usCommand == CSYSCMD_LIST)
            iStatus = RunList(&args);
        else
            iStatus = RunEdit(&args);
        break;
    }
    free(ppszOperands);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("csys: standard output: write error\n", stderr);
        iStatus = CSYSCMD_EXIT_TROUBLE;
    }
    return iStatus;
}
