/*
** The csys command: the checks of names, values and paths, the edits, and
** the subcommands; a file or standard input read, edited and written.
*/
#include "csyscmd.h"

#include <dirent.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "csysrun.h"
#include "textrules.h"

/* What follows the one line of a usage error. */
static const char szTryHelp[] = "Try 'csys --help' for more information.\n";

static const char szHelp[] =
    "Reads and changes the statements of an OS/2 CONFIG.SYS; bytes elsewhere\n"
    "stay as they are.  FILE is a host path, an OS/2 path (C:\\CONFIG.SYS)\n"
    "found through the drive directories of OS2_DRIVES, or - for standard\n"
    "input (an edit then writes the new text to standard output).  NAME is a\n"
    "SET name or a keyword (LIBPATH, BASEDEV); SET NAME is the SET statement\n"
    "alone; a SELECTOR is a NAME or KEYWORD=FILE-NAME (BASEDEV=IBM1S506.ADD).\n"
    "\n";

/* After the subcommands and the options. */
static const char szHelpEnd[] =
    "Options may stand anywhere after the subcommand; -- ends them.\n"
    "\n"
    "Exit status: 0 done (get: found), 1 get found nothing, --check found a\n"
    "change due or undo left a change, 2 trouble (the file left as it was), 3\n"
    "the file written but standard output failed.  See csys(1).\n";

/* ---- Lines ---- */

LONG LineOffset(PCSZ pszText, ULONG ulLine, PULONG pcLines)
{
    PCSZ pchEnd = TextEnd((PSZ)pszText), pch = pszText; /* read only */
    LONG offFound = -1;
    ULONG cLines = 0;

    while (pch < pchEnd) {
        if (++cLines == ulLine)
            offFound = (LONG)(pch - pszText);
        while (pch < pchEnd && !EndsLineAt(pch))
            pch++;
        if (pch < pchEnd)
            pch++;
    }
    *pcLines = cLines;
    if (ulLine == cLines + 1)
        offFound = (LONG)(pchEnd - pszText);
    return offFound;
}

ULONG LineNumber(PCSZ pszText, PCSZ pch)
{
    ULONG ulLine = 1;

    for (PCSZ pchAt = pszText; pchAt < pch; pchAt++)
        ulLine += EndsLineAt(pchAt);
    return ulLine;
}

/* ---- Reports ---- */

#define CCH_MESSAGE 1024

/*
** Appends the file name to pszOut as a message shows it: escaped, and
** quoted as coreutils quotes a name where it holds ':' (which would read
** as the end of the name), a blank or a quote: 'NAME', "NAME" when it
** holds a ' and nothing a shell reads within "", else 'it'\''s'.
*/
static void AppendName(PSZ pszOut, size_t cbOut, PCSZ pszName)
{
    CHAR szEscaped[CCH_MESSAGE / 2] = "";

    EscapeBytes(szEscaped, sizeof szEscaped, pszName, strlen(pszName));
    size_t cchOut = strlen(pszOut);
    PSZ pch = pszOut + cchOut, pchEnd = pszOut + cbOut - 1;
    if (strpbrk(pszName, ": \t'\"") == NULL) {
        snprintf(pch, cbOut - cchOut, "%s", szEscaped);
        return;
    }
    if (strchr(szEscaped, '\'') != NULL && strpbrk(szEscaped, "\"$`\\!") == NULL) {
        snprintf(pch, cbOut - cchOut, "\"%s\"", szEscaped);
        return;
    }
    *pch++ = '\''; /* '...', each ' in it as '\'' */
    for (PCSZ psz = szEscaped; *psz != '\0' && pch + 5 < pchEnd; psz++)
        if (*psz == '\'') {
            memcpy(pch, "'\\''", 4);
            pch += 4;
        } else {
            *pch++ = *psz;
        }
    *pch++ = '\'';
    *pch = '\0';
}

/* The line of FILE that reports name after it, or 0 (ReportLine). */
static ULONG ulReportLine;

void ReportLine(ULONG ulLine)
{
    ulReportLine = ulLine;
}

static bool fReportWithheld;

void ReportWithheld(bool fWithheld)
{
    fReportWithheld = fWithheld;
}

/* "csys: FILE: " and the rest, one line on stderr, every byte of it escaped. */
void Report(PCSZ pszFile, PCSZ pszFormat, ...)
{
    CHAR szMessage[CCH_MESSAGE], szShown[CCH_MESSAGE] = "csys: ";
    va_list args;

    va_start(args, pszFormat);
    vsnprintf(szMessage, sizeof szMessage, pszFormat, args);
    va_end(args);
    if (fReportWithheld) /* the reason's words may be the file's: none shown */
        snprintf(szMessage, sizeof szMessage,
                 "not a script line (its words are not shown: the file was reached through "
                 "another user's directory)");
    AppendName(szShown, sizeof szShown - 48, pszFile);
    if (ulReportLine != 0) /* FILE:LINE, as a compiler names a line */
        snprintf(szShown + strlen(szShown), 16, ":%lu", (unsigned long)ulReportLine);
    strcat(szShown, ": ");
    EscapeBytes(szShown, sizeof szShown - 1, szMessage, strlen(szMessage));
    strcat(szShown, "\n");
    fputs(szShown, stderr);
}

/* ---- Standard input ---- */

/*
** Reads standard input whole into pcf, taken as ReadFileToBuffer takes a
** file (TakeBytesToBuffer): the same refusals, the same text.  Stops
** reading once past the size limit.
*/
APIRET ReadStandardInput(CONFIGFILE *pcf)
{
    size_t cb = 0, cbRoom = 64 * 1024, cbRead;
    PSZ psz = (PSZ)malloc(cbRoom), pszNew;

    memset(pcf, 0, sizeof *pcf);
    while (psz != NULL && cb <= CONFIG_MAX_FILE &&
           (cbRead = fread(psz + cb, 1, cbRoom - cb - 1, stdin)) > 0) {
        cb += cbRead;
        if (cb + 1 == cbRoom) {
            if ((pszNew = (PSZ)realloc(psz, cbRoom * 2)) == NULL)
                free(psz);
            psz = pszNew, cbRoom *= 2;
        }
    }
    if (psz == NULL) {
        snprintf(pcf->szReason, sizeof pcf->szReason, "out of memory");
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (ferror(stdin)) {
        free(psz);
        snprintf(pcf->szReason, sizeof pcf->szReason, "read error");
        return ERROR_READ_FAULT;
    }
    return TakeBytesToBuffer(psz, (ULONG)cb, (ULONG)cbRoom, CSYSCMD_STDIO, pcf);
}

bool IsStdio(PCSZ pszFile)
{
    return strcmp(pszFile, CSYSCMD_STDIO) == 0;
}

/* ReadFileToBuffer's flags for FILE. */
ULONG ReadFlags(const CSYSARGS *pa)
{
    return (pa->flOptions & CSYSCMD_FOLLOW_LINKS) != 0 ? CONFIG_FOLLOW_LINKS : 0;
}

/* Whether values go to a terminal, and so are shown escaped. */
static BOOL fTerminal;

/* Whether the edit wrote FILE: a failure after it is then CSYSCMD_EXIT_WRITTEN. */
static bool fWritten;

void NoteWritten(bool fFileWritten)
{
    fWritten = fFileWritten;
}

/* Reports why FILE could not be read or written, with the option that would follow a link. */
void ReportFile(PCSZ pszFile, PCSZ pszReason)
{
    if (strcmp(pszReason, "a symlink leads out of the file's directory") == 0)
        Report(pszFile, "%s (--follow-symlinks follows it)", pszReason);
    else
        Report(pszFile, "%s", pszReason);
}

void ReportBackupReplaced(const CSYSARGS *pa, const CONFIGFILE *pcf)
{
    CHAR szBackup[CCH_MESSAGE / 2] = "";
    CHAR szName[PATH_MAX + NAME_MAX + 1]; /* beside the file replaced: a link's target */

    snprintf(szName, sizeof szName, "%s%s", pcf->szHost,
             pcf->pszBackupSuffix != NULL ? pcf->pszBackupSuffix : pa->pszBackup);
    AppendName(szBackup, sizeof szBackup, szName);
    Report(pa->pszFile, "the earlier backup %s was replaced", szBackup);
}

/* ---- Backups ---- */

/*
** The highest N of the numbered backups FILE.~N~ beside the host file
** pszHost, 0 when it has none; false, reported, when they cannot be
** counted (a name shown escaped, a directory that cannot be listed).
*/
static bool HighestBackup(PCSZ pszFile, PCSZ pszHost, PULONG pulHighest)
{
    CHAR szDir[PATH_MAX];
    PCSZ pszBase = strrchr(pszHost, '/');

    *pulHighest = 0;
    if (strchr(pszHost, '\\') != NULL || pszBase == NULL) {
        Report(pszFile, "numbered backups need a file whose host name is shown as it is");
        return false;
    }
    snprintf(szDir, sizeof szDir, "%.*s", (int)(pszBase - pszHost) + 1, pszHost);
    size_t cchBase = strlen(++pszBase);
    DIR *pdir = opendir(szDir);
    if (pdir == NULL) {
        Report(pszFile, "the backups beside it cannot be counted: %s", strerror(errno));
        return false;
    }
    for (struct dirent *pde; (pde = readdir(pdir)) != NULL;) {
        PCSZ psz = pde->d_name;
        if (strncmp(psz, pszBase, cchBase) != 0 || strncmp(psz + cchBase, ".~", 2) != 0)
            continue;
        ULONG ulN = 0;
        for (psz += cchBase + 2; *psz >= '0' && *psz <= '9' && ulN < 100000000; psz++)
            ulN = ulN * 10 + (ULONG)(*psz - '0');
        if (psz[0] == '~' && psz[1] == '\0' && ulN > *pulHighest)
            *pulHighest = ulN;
    }
    closedir(pdir);
    return true;
}

/* An edit whose backup is numbered: the run's edit, then the backup's name once FILE is read. */
typedef struct _NUMBERED {
    const CSYSARGS *pa;
    CONFIGEDIT *pce;
    PFNCONFIGEDIT pfnEdit; /* the run's */
    PVOID pvEdit;
} NUMBERED;

static CHAR szNumbered[24]; /* the numbered backup's suffix, ".~N~", as long as the run lasts */

static APIRET NumberedEdit(CONFIGFILE *pcf, PVOID pvNumbered)
{
    NUMBERED *pn = (NUMBERED *)pvNumbered;
    ULONG ulHighest;
    APIRET rc = pn->pfnEdit(pcf, pn->pvEdit);

    if (rc != NO_ERROR || (pn->pce->flEdit & CONFIG_EDIT_NO_WRITE) != 0 || !BufferChanged(pcf))
        return rc;
    if (!HighestBackup(pn->pa->pszFile, pcf->szHost, &ulHighest))
        return ERROR_ACCESS_DENIED;
    if (ulHighest == 0 && pn->pa->usBackup == CSYSCMD_BACKUP_EXISTING) {
        pn->pce->pszBackupSuffix = pn->pa->pszBackup; /* none numbered yet: simple */
        return NO_ERROR;
    }
    snprintf(szNumbered, sizeof szNumbered, ".~%lu~", (unsigned long)ulHighest + 1);
    pn->pce->pszBackupSuffix = szNumbered;
    return NO_ERROR;
}

APIRET EditRunFile(const CSYSARGS *pa, CONFIGEDIT *pce, CONFIGFILE *pcf)
{
    NUMBERED numbered;

    pce->pszBackupSuffix = (pa->flOptions & CSYSCMD_BACKUP) != 0 ? pa->pszBackup : NULL;
    if ((pa->flOptions & CSYSCMD_BACKUP) == 0 || pa->usBackup == CSYSCMD_BACKUP_SIMPLE)
        return EditConfigFile(pa->pszFile, pce, pcf);
    numbered.pa = pa;
    numbered.pce = pce;
    numbered.pfnEdit = pce->pfnEdit;
    numbered.pvEdit = pce->pvEdit;
    pce->pfnEdit = NumberedEdit;
    pce->pvEdit = &numbered;
    APIRET rc = EditConfigFile(pa->pszFile, pce, pcf);
    pce->pfnEdit = numbered.pfnEdit;
    pce->pvEdit = numbered.pvEdit;
    return rc;
}

/* get and list: FILE read (a file or standard input), then looked at. */
static int RunLook(const CSYSARGS *pa)
{
    CONFIGFILE cf;
    APIRET rc = IsStdio(pa->pszFile) ? ReadStandardInput(&cf)
                                     : ReadFileToBuffer(pa->pszFile, ReadFlags(pa), &cf);

    if (rc != NO_ERROR) {
        ReportFile(pa->pszFile, cf.szReason);
        return CSYSCMD_EXIT_TROUBLE;
    }
    free(cf.pchFile); /* the file's bytes as read: the text alone is looked at */
    cf.pchFile = NULL;
    int iStatus = LookText(pa, cf.pszText, fTerminal);
    ReleaseBuffer(&cf);
    return iStatus;
}

/* ---- Editing ---- */

/*
** What an edit prints once it succeeded: for standard input the new text
** (unless nothing is to be written), else the diff when asked; with -v
** whether it changed the file.  Returns the exit status.
*/
int FinishEdit(const CSYSARGS *pa, CONFIGFILE *pcf, BOOL fChanged)
{
    bool fWrite = (pa->flOptions & (CSYSCMD_DRY_RUN | CSYSCMD_CHECK)) == 0, fFailed = false;
    bool fPrint = (IsStdio(pa->pszFile) && fWrite) || (pa->flOptions & CSYSCMD_DIFF) != 0;
    ULONG cbNew = 0;
    PCHAR pchNew = NULL;

    if (fPrint && BufferContent(pcf, &pchNew, &cbNew) != NO_ERROR) { /* a copy only to print */
        Report(pa->pszFile, "out of memory");
        return fWritten ? CSYSCMD_EXIT_WRITTEN : CSYSCMD_EXIT_TROUBLE;
    }
    if (IsStdio(pa->pszFile) && fWrite) {
        WriteText(stdout, pchNew, cbNew, fTerminal); /* a terminal sees it escaped */
    } else if ((pa->flOptions & CSYSCMD_DIFF) != 0) {
        USHORT usForm = pa->usDiff != CSYSCMD_DIFF_AUTO ? pa->usDiff
                        : fTerminal                     ? CSYSCMD_DIFF_VISIBLE
                                                        : CSYSCMD_DIFF_PLAIN;
        if (WriteDiff(stdout, usForm, pa->pszFile, pcf->pchFile, pcf->cbFile, pchNew, cbNew) ==
            ERROR_NOT_ENOUGH_MEMORY) {
            Report(pa->pszFile, "out of memory for the diff");
            fFailed = true;
        }
    }
    free(pchNew);
    if (fFailed) /* the file as the status says: written or left as it was */
        return fWritten ? CSYSCMD_EXIT_WRITTEN : CSYSCMD_EXIT_TROUBLE;
    if ((pa->flOptions & CSYSCMD_VERBOSE) != 0) {
        CHAR szLine[CCH_MESSAGE] = "";
        AppendName(szLine, sizeof szLine - 16, pa->pszFile);
        strcat(szLine, !fChanged ? ": unchanged\n" : fWrite ? ": changed\n" : ": would change\n");
        fputs(szLine, stderr);
    }
    return (pa->flOptions & CSYSCMD_CHECK) != 0 && fChanged ? CSYSCMD_EXIT_NO : CSYSCMD_EXIT_OK;
}

/*
** The subcommand's edits, which report their own refusals, and a result
** the reader would refuse (larger than CONFIG_MAX_FILE) refused before
** anything is written.
*/
bool EditWhole(CONFIGFILE *pcf, const CSYSARGS *pa, size_t *pcchText)
{
    if (!EditText(pcf, pa))
        return false;
    size_t cchText = strlen(pcf->pszText);
    if (pcchText != NULL)
        *pcchText = cchText;
    if (cchText + pcf->cbTail <= CONFIG_MAX_FILE)
        return true;
    Report(pa->pszFile, "the edit would make it larger than 4 MiB, which no CONFIG.SYS is");
    return false;
}

/* The edit EditConfigFile makes. */
static APIRET EditCallback(CONFIGFILE *pcf, PVOID pvArgs)
{
    return EditWhole(pcf, (const CSYSARGS *)pvArgs, NULL) ? NO_ERROR : ERROR_INVALID_PARAMETER;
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
        ReleaseBuffer(&cf);
        return CSYSCMD_EXIT_TROUBLE;
    }
    int iStatus =
        EditWhole(&cf, pa, NULL) ? FinishEdit(pa, &cf, BufferChanged(&cf)) : CSYSCMD_EXIT_TROUBLE;
    ReleaseBuffer(&cf);
    return iStatus;
}

/*
** An edit of a file through the reader and writer's one loop: read, edit,
** write when the text changed (keeping a backup when asked), read and edit
** again when another program changed the file meanwhile.  --dry-run and
** --check read without locking for a write and write nothing.
*/
static int RunEdit(const CSYSARGS *pa)
{
    CONFIGEDIT ce;
    CONFIGFILE cf;

    if (IsStdio(pa->pszFile))
        return RunEditStdio(pa);
    memset(&ce, 0, sizeof ce);
    ce.flRead = ReadFlags(pa);
    ce.flEdit = (pa->flOptions & (CSYSCMD_DRY_RUN | CSYSCMD_CHECK)) != 0 ? CONFIG_EDIT_NO_WRITE : 0;
    ce.pfnEdit = EditCallback;
    ce.pvEdit = (PVOID)pa;
    APIRET rc = EditRunFile(pa, &ce, &cf);
    if (rc != NO_ERROR && ce.usFailed != CONFIG_FAILED_EDIT) /* the edit reported its own */
        ReportFile(pa->pszFile, cf.szReason);
    if (rc == NO_ERROR && !EndImages(pa)) /* success only once the images are whole */
        rc = ERROR_WRITE_FAULT;
    fWritten = rc == NO_ERROR && ce.fChanged && (ce.flEdit & CONFIG_EDIT_NO_WRITE) == 0;
    int iStatus = rc == NO_ERROR ? FinishEdit(pa, &cf, ce.fChanged) : CSYSCMD_EXIT_TROUBLE;
    if (rc == NO_ERROR && cf.fBackupReplaced)
        ReportBackupReplaced(pa, &cf);
    ReleaseBuffer(&cf);
    return iStatus;
}

/* Combinations of FILE and options that cannot be: a usage error, or NULL. */
static PCSZ Conflict(const CSYSARGS *pa)
{
    if (pa->usCommand == CSYSCMD_DRIVES) /* no FILE */
        return NULL;
    bool fStdio = IsStdio(pa->pszFile),
         fLook = (pa->flOptions & (CSYSCMD_DRY_RUN | CSYSCMD_CHECK)) != 0;

    if (fStdio && (pa->flOptions & CSYSCMD_DIFF) != 0 && !fLook)
        return "--diff with - as FILE needs --dry-run or --check: the new text goes to standard "
               "output";
    if (fStdio && (pa->flOptions & CSYSCMD_BACKUP) != 0)
        return "--backup needs a file, not -";
    if (pa->cImages > 0 && (pa->flOptions & CSYSCMD_BACKUP) != 0 &&
        pa->usBackup != CSYSCMD_BACKUP_SIMPLE)
        return "--backup=numbered and existing number the backups of a host file, not with -a";
    if (pa->cImages > 0 && pa->usCommand != CSYSCMD_DRIVES &&
        !(((pa->pszFile[0] | 0x20) >= 'a' && (pa->pszFile[0] | 0x20) <= 'z') &&
          pa->pszFile[1] == ':'))
        return "with -a, FILE is an OS/2 path on the images' drives (C:\\CONFIG.SYS)";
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
        fprintf(stderr, "csys: %s\n%s", szShown, szTryHelp);
        free(ppszOperands);
        return CSYSCMD_EXIT_TROUBLE;
    }
    switch (args.usCommand) {
    case CSYSCMD_SHOW_HELP: /* the whole, or after a subcommand its own */
        WriteUsage(stdout, args.usHelpFor);
        fputs("\n", stdout);
        if (args.usHelpFor == 0)
            fputs(szHelp, stdout);
        WriteCommandSummary(stdout, args.usHelpFor);
        fputs("\n", stdout);
        WriteOptionHelp(stdout, args.usHelpFor);
        if (args.usHelpFor != 0)
            fputs("Options may stand anywhere after the subcommand; -- ends them.  See csys(1).\n",
                  stdout);
        else
            fputs(szHelpEnd, stdout);
        iStatus = CSYSCMD_EXIT_OK;
        break;
    case CSYSCMD_VERSION_INFO:
        fputs("csys " CSYSCMD_VERSION "\n", stdout);
        iStatus = CSYSCMD_EXIT_OK;
        break;
    default:
        if ((pszConflict = Conflict(&args)) != NULL) {
            fprintf(stderr, "csys: %s\n%s", pszConflict, szTryHelp);
            iStatus = CSYSCMD_EXIT_TROUBLE;
        } else if (!UseImages(&args)) /* -a: the images opened, no appliance yet */
            iStatus = CSYSCMD_EXIT_TROUBLE;
        else if (args.usCommand == CSYSCMD_APPLY)
            iStatus = RunApply(&args);
        else if (args.usCommand == CSYSCMD_UNDO)
            iStatus = RunUndo(&args);
        else if (args.usCommand != CSYSCMD_DRIVES && !OperandsFit(&args))
            iStatus = CSYSCMD_EXIT_TROUBLE;
        else if (args.usCommand == CSYSCMD_DRIVES)
            iStatus = RunDrives(&args);
        else if (args.usCommand == CSYSCMD_GET || args.usCommand == CSYSCMD_LIST)
            iStatus = RunLook(&args);
        else if (args.pszUndoFile != NULL || (args.flOptions & CSYSCMD_JSON) != 0)
            iStatus = RunRecordedEdit(&args, argv[1]);
        else
            iStatus = RunEdit(&args);
        if (!EndImages(&args)) /* after a failure, or a look */
            iStatus = CSYSCMD_EXIT_TROUBLE;
        break;
    }
    free(ppszOperands);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        if (fWritten) { /* the file is changed: the status says so */
            Report(args.pszFile, "written; standard output: write error");
            iStatus = CSYSCMD_EXIT_WRITTEN;
        } else {
            fputs("csys: standard output: write error\n", stderr);
            iStatus = CSYSCMD_EXIT_TROUBLE;
        }
    }
    return SettleRecord(iStatus); /* last: only a run that ends well leaves its record */
}
