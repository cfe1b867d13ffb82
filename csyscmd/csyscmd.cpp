/*
** The csys command: the checks of names, values and paths, the edits, and
** the subcommands; a file or standard input read, edited and written.
*/
#include "csyscmd.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "configfile.h"
#include "csys.h"
#include "textrules.h"

static const char szUsage[] = "usage: csys get FILE NAME\n"
                              "       csys set [--at PLACE] [EDIT-OPTIONS] FILE NAME=VALUE...\n"
                              "       csys help-add [--at start|end] [EDIT-OPTIONS] FILE PATH...\n"
                              "       csys list [--json] FILE\n"
                              "       csys --help | --version\n";

static const char szHelp[] =
    "\n"
    "Reads and changes the statements of an OS/2 CONFIG.SYS; bytes elsewhere\n"
    "stay as they are.  FILE is a host path, an OS/2 path (C:\\CONFIG.SYS)\n"
    "found through the drive directories of OS2_DRIVES, or - for standard\n"
    "input (an edit then writes the new text to standard output).\n"
    "\n"
    "  get       print the value of the last SET NAME= statement\n"
    "  set       give each NAME its VALUE: the last statement is changed where it\n"
    "            stands, a missing one is created at PLACE\n"
    "  help-add  add each PATH to the SET HELP list unless it occurs in it\n"
    "  list      print NAME=VALUE of each name's last SET statement, in file order\n"
    "\n"
    "  --at PLACE    where missing statements go: end (the default), start,\n"
    "                before-last, after-last, or line:N (before line N; one past\n"
    "                the last line is the end); for help-add, where in the list\n"
    "  --json        get, list: one JSON document\n"
    "Edit options:\n"
    "  --diff[=FORM] print the change as a unified diff: plain (what patch\n"
    "                applies) or visible (every byte shown); without FORM, plain\n"
    "                into a pipe or file and visible on a terminal\n"
    "  --dry-run     write nothing\n"
    "  --check       write nothing; exit 1 when a change is due, 0 when none is\n"
    "  -v, --verbose say FILE: changed or FILE: unchanged on standard error\n"
    "\n"
    "Exit status: 0 done (get: found), 1 get found nothing or --check found a\n"
    "change due, 2 trouble.  See csys(1).\n";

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

#define CCH_MESSAGE 1024

/* "csys: FILE: " and the rest, one line on stderr, every byte of it escaped. */
static void Report(PCSZ pszFile, PCSZ pszFormat, ...)
{
    CHAR szMessage[CCH_MESSAGE], szShown[CCH_MESSAGE] = "csys: ";
    va_list args;

    va_start(args, pszFormat);
    vsnprintf(szMessage, sizeof szMessage, pszFormat, args);
    va_end(args);
    EscapeBytes(szShown, sizeof szShown - 32, pszFile, strlen(pszFile));
    strcat(szShown, ": ");
    EscapeBytes(szShown, sizeof szShown - 1, szMessage, strlen(szMessage));
    strcat(szShown, "\n");
    fputs(szShown, stderr);
}

#define CCH_SHOWN 72

/* The first cch bytes of a word as a message quotes them: cut after 64 bytes. */
static PCSZ Shown(PSZ pszOut, const CHAR *pch, size_t cch)
{
    snprintf(pszOut, CCH_SHOWN, "%.*s%s", (int)(cch < 64 ? cch : 64), pch, cch > 64 ? "..." : "");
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

/* ---- Standard input ---- */

/*
** Reads standard input whole into pcf as ReadFileToBuffer reads a file,
** with the same refusals; nothing is open afterwards.
*/
static APIRET ReadStandardInput(CONFIGFILE *pcf)
{
    size_t cb = 0, cbRoom = 64 * 1024, cbRead;
    PSZ psz = (PSZ)malloc(cbRoom), pszNew;

    memset(pcf, 0, sizeof *pcf);
    snprintf(pcf->szHost, sizeof pcf->szHost, "%s", CSYSCMD_STDIO);
    if (psz == NULL)
        goto NoMemory;
    while ((cbRead = fread(psz + cb, 1, cbRoom - cb - 1, stdin)) > 0) {
        cb += cbRead;
        if (cb > CONFIG_MAX_FILE) {
            free(psz);
            snprintf(pcf->szReason, sizeof pcf->szReason,
                     "larger than 4 MiB: no CONFIG.SYS is that large");
            return ERROR_READ_FAULT;
        }
        if (cb + 1 == cbRoom) {
            if ((pszNew = (PSZ)realloc(psz, cbRoom * 2)) == NULL)
                goto NoMemory;
            psz = pszNew, cbRoom *= 2;
        }
    }
    if (ferror(stdin)) {
        free(psz);
        snprintf(pcf->szReason, sizeof pcf->szReason, "standard input: read error");
        return ERROR_READ_FAULT;
    }
    if (memchr(psz, '\0', cb) != NULL) {
        free(psz);
        snprintf(pcf->szReason, sizeof pcf->szReason, "holds a NUL byte: its text would end there");
        return ERROR_READ_FAULT;
    }
    psz[cb] = '\0';
    pcf->pszText = psz;
    pcf->cbRoom = (ULONG)cbRoom;
    pcf->pchFile = (PCHAR)malloc(cb != 0 ? cb : 1);
    if (pcf->pchFile == NULL)
        goto NoMemory;
    memcpy(pcf->pchFile, psz, cb);
    pcf->cbFile = (ULONG)cb;
    return ReserveBuffer(pcf, CONFIG_HEADROOM);

NoMemory:
    free(psz);
    pcf->pszText = NULL;
    snprintf(pcf->szReason, sizeof pcf->szReason, "out of memory");
    return ERROR_NOT_ENOUGH_MEMORY;
}

static bool IsStdio(PCSZ pszFile)
{
    return strcmp(pszFile, CSYSCMD_STDIO) == 0;
}

/* Reads FILE for get and list: a file or standard input. */
static APIRET ReadForLook(const CSYSARGS *pa, CONFIGFILE *pcf)
{
    APIRET rc =
        IsStdio(pa->pszFile) ? ReadStandardInput(pcf) : ReadFileToBuffer(pa->pszFile, 0, pcf);

    if (rc != NO_ERROR)
        Report(pa->pszFile, "%s", pcf->szReason);
    return rc;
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
    USHORT usAt = pa->usAt == CSYSCMD_AT_NONE ? CSYSCMD_AT_END : pa->usAt;
    PSZ pszPlace = apszPlace[usAt == CSYSCMD_AT_LINE ? CSYSCMD_AT_END : usAt];
    LONG offAnchor = usAt == CSYSCMD_AT_START ? 0 : -1;

    if (usAt == CSYSCMD_AT_LINE) {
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

/* The subcommand's edits on the text; false, reported, when refused. */
static bool Edit(CONFIGFILE *pcf, const CSYSARGS *pa)
{
    return pa->usCommand == CSYSCMD_SET ? EditSet(pcf, pa) : EditHelp(pcf, pa);
}

/* ---- Looking ---- */

/* Whether values go to a terminal, and so are shown escaped. */
static BOOL fTerminal;

/* The next line after the one at pch, past its line end (empty lines skipped), or NULL at the
   text's end; *pulLine counts the LFs passed, so that it numbers the lines as the diff does. */
static PCSZ NextLineOf(PCSZ pch, PULONG pulLine)
{
    pch += LineLength(pch);
    while (IsNewline(*pch))
        *pulLine += *pch++ == '\n';
    return *pch == '\0' || *pch == TEXT_EOF_MARK ? NULL : pch;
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
    FormatLine(pszLine, szFormatted);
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

typedef struct _STATEMENT {
    ULONG offLine;                  /* where its line starts */
    ULONG ulLine;                   /* its number, as the diff counts */
    CHAR szName[CSYS_MAX_NAME + 1]; /* upper-cased, as the engine matches it */
} STATEMENT;

typedef struct _FOUND {
    STATEMENT *a;
    size_t c, cRoom;
} FOUND;

static bool Keep(FOUND *pf, const STATEMENT *ps)
{
    if (pf->c == pf->cRoom) {
        size_t cNew = pf->cRoom != 0 ? 2 * pf->cRoom : 64;
        STATEMENT *aNew = (STATEMENT *)realloc(pf->a, cNew * sizeof *aNew);
        if (aNew == NULL)
            return false;
        pf->a = aNew, pf->cRoom = cNew;
    }
    pf->a[pf->c++] = *ps;
    return true;
}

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
** The statements get or list prints, in file order: for list each name's
** last, for get the last of pszName.  false when out of memory.
*/
static bool FindStatements(PCSZ pszText, PCSZ pszName, FOUND *pf)
{
    ULONG ulLine = 1;
    STATEMENT st;

    memset(pf, 0, sizeof *pf);
    for (PCSZ pch = pszText; pch != NULL; pch = NextLineOf(pch, &ulLine)) {
        if (!StatementName(pch, st.szName))
            continue;
        if (pszName != NULL && strcasecmp(st.szName, pszName) != 0)
            continue;
        st.offLine = (ULONG)(pch - pszText);
        st.ulLine = ulLine;
        if (!Keep(pf, &st))
            return false;
    }
    if (pf->c > 0)
        qsort(pf->a, pf->c, sizeof *pf->a, CompareByName);
    size_t cKept = 0;
    for (size_t i = 0; i < pf->c; i++)
        if (i + 1 == pf->c || strcmp(pf->a[i].szName, pf->a[i + 1].szName) != 0)
            pf->a[cKept++] = pf->a[i];
    pf->c = cKept;
    if (cKept > 0)
        qsort(pf->a, cKept, sizeof *pf->a, CompareByPlace);
    return true;
}

/* The statements as one JSON document. */
static void PrintJson(const CSYSARGS *pa, PCSZ pszText, const FOUND *pf)
{
    fputs("{\"file\": ", stdout);
    WriteJsonString(stdout, pa->pszFile, strlen(pa->pszFile));
    fputs(", \"statements\": [", stdout);
    for (size_t i = 0; i < pf->c; i++) {
        PCSZ pszValue = ValueOf((PSZ)pszText + pf->a[i].offLine);
        printf("%s\n  {\"line\": %lu, \"kind\": \"set\", \"name\": ", i == 0 ? "" : ",",
               (unsigned long)pf->a[i].ulLine);
        WriteJsonString(stdout, pf->a[i].szName, strlen(pf->a[i].szName));
        fputs(", \"value\": ", stdout);
        WriteJsonString(stdout, pszValue, LineLength(pszValue));
        fputc('}', stdout);
    }
    fputs(pf->c == 0 ? "]}\n" : "\n]}\n", stdout);
}

/* get and list. */
static int RunLook(const CSYSARGS *pa)
{
    PCSZ pszName = pa->usCommand == CSYSCMD_GET ? pa->ppszOperands[0] : NULL;
    CONFIGFILE cf;
    FOUND found;

    if (ReadForLook(pa, &cf) != NO_ERROR)
        return CSYSCMD_EXIT_TROUBLE;
    if (!FindStatements(cf.pszText, pszName, &found)) {
        Report(pa->pszFile, "out of memory");
        free(found.a);
        ReleaseBuffer(&cf);
        return CSYSCMD_EXIT_TROUBLE;
    }
    if ((pa->flOptions & CSYSCMD_JSON) != 0)
        PrintJson(pa, cf.pszText, &found);
    else
        for (size_t i = 0; i < found.c; i++) {
            PCSZ pszValue = ValueOf(cf.pszText + found.a[i].offLine);
            if (pszName == NULL) {
                WriteBytes(stdout, found.a[i].szName, strlen(found.a[i].szName), fTerminal);
                fputc('=', stdout);
            }
            WriteBytes(stdout, pszValue, LineLength(pszValue), fTerminal);
            fputc('\n', stdout);
        }
    int iStatus = pszName != NULL && found.c == 0 ? CSYSCMD_EXIT_NO : CSYSCMD_EXIT_OK;
    free(found.a);
    ReleaseBuffer(&cf);
    return iStatus;
}

/* ---- Editing ---- */

/* What an edit shows and says once it succeeded. */
static int Finish(const CSYSARGS *pa, CONFIGFILE *pcf, bool fWritten)
{
    BOOL fChanged = BufferChanged(pcf);
    bool fWrite = (pa->flOptions & (CSYSCMD_DRY_RUN | CSYSCMD_CHECK)) == 0;
    size_t cbText = strlen(pcf->pszText);

    if (IsStdio(pa->pszFile) && fWrite) {
        fwrite(pcf->pszText, 1, cbText, stdout);
    } else if ((pa->flOptions & CSYSCMD_DIFF) != 0) {
        USHORT usForm = pa->usDiff != CSYSCMD_DIFF_AUTO ? pa->usDiff
                        : fTerminal                     ? CSYSCMD_DIFF_VISIBLE
                                                        : CSYSCMD_DIFF_PLAIN;
        if (WriteDiff(stdout, usForm, pa->pszFile, pcf->pchFile, pcf->cbFile, pcf->pszText,
                      cbText) == ERROR_NOT_ENOUGH_MEMORY) {
            Report(pa->pszFile, "out of memory for the diff");
            return CSYSCMD_EXIT_TROUBLE;
        }
    }
    (void)fWritten;
    if ((pa->flOptions & CSYSCMD_VERBOSE) != 0) {
        CHAR szLine[CCH_MESSAGE] = "";
        EscapeBytes(szLine, sizeof szLine - 16, pa->pszFile, strlen(pa->pszFile));
        strcat(szLine, fChanged ? ": changed\n" : ": unchanged\n");
        fputs(szLine, stderr);
    }
    return (pa->flOptions & CSYSCMD_CHECK) != 0 && fChanged ? CSYSCMD_EXIT_NO : CSYSCMD_EXIT_OK;
}

/*
** An edit of standard input: read it whole, edit, and only then print the
** new text (Finish), so that a failed edit prints nothing.
*/
static int RunEditStdio(const CSYSARGS *pa)
{
    CONFIGFILE cf;

    if (ReadStandardInput(&cf) != NO_ERROR) {
        Report(pa->pszFile, "%s", cf.szReason);
        return CSYSCMD_EXIT_TROUBLE;
    }
    int iStatus = Edit(&cf, pa) ? Finish(pa, &cf, false) : CSYSCMD_EXIT_TROUBLE;
    ReleaseBuffer(&cf);
    return iStatus;
}

/*
** An edit of a file: read, edit, write when the text changed; read again
** and redo the edits when another program changed the file meanwhile.
** --dry-run and --check read without locking for a write and write
** nothing.
*/
static int RunEdit(const CSYSARGS *pa)
{
    bool fWrite = (pa->flOptions & (CSYSCMD_DRY_RUN | CSYSCMD_CHECK)) == 0;
    CONFIGFILE cf;
    APIRET rc = NO_ERROR;

    if (IsStdio(pa->pszFile))
        return RunEditStdio(pa);
    for (int iTry = 0;; iTry++) {
        if (ReadFileToBuffer(pa->pszFile, fWrite ? CONFIG_FOR_WRITE : 0, &cf) != NO_ERROR) {
            Report(pa->pszFile, "%s", cf.szReason);
            return CSYSCMD_EXIT_TROUBLE;
        }
        if (!Edit(&cf, pa)) {
            ReleaseBuffer(&cf);
            return CSYSCMD_EXIT_TROUBLE;
        }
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
    int iStatus = Finish(pa, &cf, fWrite);
    ReleaseBuffer(&cf);
    return iStatus;
}

/* Combinations of FILE and options that cannot be: a usage error, or NULL. */
static PCSZ Conflict(const CSYSARGS *pa)
{
    bool fStdio = IsStdio(pa->pszFile),
         fLook = (pa->flOptions & (CSYSCMD_DRY_RUN | CSYSCMD_CHECK)) != 0;

    if (fStdio && (pa->flOptions & CSYSCMD_DIFF) != 0 && !fLook)
        return "--diff with - as FILE needs --dry-run or --check: the new text goes to standard "
               "output";
    if (fStdio && (pa->flOptions & CSYSCMD_BACKUP) != 0)
        return "--backup needs a file, not -";
    return NULL;
}

int CsysMain(int argc, char **argv)
{
    PCSZ *ppszOperands = (PCSZ *)malloc((size_t)(argc > 0 ? argc : 1) * sizeof *ppszOperands);
    CSYSARGS args;
    int iStatus;
    PCSZ pszConflict;

    if (ppszOperands == NULL) {
        fputs("csys: out of memory\n", stderr);
        return CSYSCMD_EXIT_TROUBLE;
    }
    fTerminal = isatty(STDOUT_FILENO);
    if (ParseCsysArgs(argc, argv, ppszOperands, &args) != NO_ERROR) {
        CHAR szShown[CSYSCMD_CCH_ERROR * TEXT_CCH_ESCAPED_BYTE] = "";
        EscapeBytes(szShown, sizeof szShown, args.szError, strlen(args.szError));
        fprintf(stderr, "csys: %s\n%s", szShown, szUsage);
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
        if ((pszConflict = Conflict(&args)) != NULL) {
            fprintf(stderr, "csys: %s\n%s", pszConflict, szUsage);
            iStatus = CSYSCMD_EXIT_TROUBLE;
        } else if (!OperandsFit(&args))
            iStatus = CSYSCMD_EXIT_TROUBLE;
        else if (args.usCommand == CSYSCMD_GET || args.usCommand == CSYSCMD_LIST)
            iStatus = RunLook(&args);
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
