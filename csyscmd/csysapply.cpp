/*
** csys apply, csys undo, and the record of an edit: a script's edits made
** in one read and one write, all or nothing; what a run changed written
** as an undo record (--undo-file) and reported as JSON (--json); and a
** record's changes reverted, last first.
*/
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "csysmeaning.h"
#include "csysrecord.h"
#include "csysrun.h"
#include "os2.h"
#include "textrules.h"

#define CB_MAX_SCRIPT (4ul * 1024 * 1024) /* a larger script is refused */

/* ---- Reading a whole file or standard input ---- */

/* The directory of pszPath (PATH_MAX bytes at szDir): "." for a name alone, "/" for "/NAME". */
static void DirectoryOf(PCSZ pszPath, PSZ szDir)
{
    PCSZ pszSlash = strrchr(pszPath, '/');

    if (pszSlash == NULL)
        strcpy(szDir, ".");
    else
        snprintf(szDir, PATH_MAX, "%.*s", pszSlash == pszPath ? 1 : (int)(pszSlash - pszPath),
                 pszPath);
}

/* Whether a user other than the one running, or root, may change the entries of directory pst. */
static bool OthersMayWrite(const struct stat *pst)
{
    return (pst->st_uid != geteuid() && pst->st_uid != 0) ||
           (pst->st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

/* Whether the entry pst of directory pstDir may have been put or swapped there by another user. */
static bool OthersEntry(const struct stat *pst, const struct stat *pstDir)
{
    bool fMine = pst->st_uid == geteuid() || pst->st_uid == 0;
    return OthersMayWrite(pstDir) &&
           !((pstDir->st_mode & S_ISVTX) != 0 && (fMine || pst->st_uid == pstDir->st_uid) &&
             (pstDir->st_uid == geteuid() || pstDir->st_uid == 0 || fMine));
}

/*
** The way to pszPath, as FILE's is taken: a symlink that lies in a
** directory another user may change (and is not the running user's or
** root's in a sticky one) is followed only with fFollow; refused, reported,
** else.  With fWhole the last name counts too (a file read), else the way
** to its directory (a file to be made there).  *pfForeign (may be NULL):
** whether the way held such a link, or the last name lies in such a
** directory: what the file holds may be another user's, not to be shown.
*/
static bool TakeWay(PCSZ pszPath, bool fWhole, bool fFollow, bool *pfForeign)
{
    CHAR szPrefix[PATH_MAX];
    size_t cch = strlen(pszPath);
    bool fForeign = false;

    if (cch >= sizeof szPrefix) {
        Report(pszPath, "the name is too long");
        return false;
    }
    if (!fWhole)
        while (cch > 0 && pszPath[cch - 1] != '/')
            cch--;
    for (size_t i = 1; i <= cch; i++) {
        if (i < cch && pszPath[i] != '/')
            continue;
        memcpy(szPrefix, pszPath, i);
        szPrefix[i] = '\0';
        struct stat st, stDir;
        if (lstat(szPrefix, &st) != 0)
            break; /* the open says why */
        CHAR szDir[PATH_MAX];
        PCSZ pszSlash = strrchr(szPrefix, '/');
        if (pszSlash != NULL && pszSlash[1] == '\0')
            continue; /* "a/": "a" was looked at */
        DirectoryOf(szPrefix, szDir);
        if (stat(szDir, &stDir) != 0)
            break;
        bool fOthers = OthersEntry(&st, &stDir);
        if (S_ISLNK(st.st_mode) && fOthers && !fFollow) {
            Report(pszPath, "a symlink on its way lies in a directory another user may change "
                            "(--follow-symlinks follows it)");
            return false;
        }
        fForeign = fForeign || (fOthers && (S_ISLNK(st.st_mode) || i == cch));
    }
    if (pfForeign != NULL)
        *pfForeign = fForeign;
    return true;
}

/*
** Reads pszPath ("-": standard input) whole into a heap block, NUL after
** it, when it is a regular file (opened without waiting for a writer, so a
** FIFO is refused, not waited on), reached by TakeWay; false, reported.
** *pfForeign as TakeWay says (false for standard input).
*/
static bool ReadWhole(PCSZ pszPath, size_t cbMax, bool fFollow, PCHAR *ppch, size_t *pcb,
                      bool *pfForeign = NULL)
{
    bool fStdin = strcmp(pszPath, CSYSCMD_STDIO) == 0;
    FILE *pf = stdin;
    size_t cb = 0, cbRoom = 4096, cbRead;
    PCHAR pch = NULL;

    *ppch = NULL;
    if (pfForeign != NULL)
        *pfForeign = false;
    if (!fStdin) {
        struct stat st;
        if (!TakeWay(pszPath, true, fFollow, pfForeign))
            return false;
        int fd = open(pszPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            Report(pszPath, "cannot be read: %s", strerror(errno));
            return false;
        }
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            Report(pszPath, "cannot be read: not a regular file");
            close(fd);
            return false;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if ((pf = fdopen(fd, "rb")) == NULL) {
            Report(pszPath, "cannot be read: %s", strerror(errno));
            close(fd);
            return false;
        }
    }
    pch = (PCHAR)malloc(cbRoom);
    while (pch != NULL && (cbRead = fread(pch + cb, 1, cbRoom - cb - 1, pf)) > 0) {
        cb += cbRead;
        if (cb > cbMax)
            break;
        if (cb + 1 == cbRoom) {
            PCHAR pchNew = (PCHAR)realloc(pch, cbRoom * 2);
            if (pchNew == NULL)
                free(pch);
            pch = pchNew, cbRoom *= 2;
        }
    }
    bool fError = pch != NULL && ferror(pf);
    if (!fStdin)
        fclose(pf);
    if (pch == NULL || fError || cb > cbMax) {
        Report(pszPath, "%s", pch == NULL ? "out of memory" : fError ? "read error" : "too large");
        free(pch);
        return false;
    }
    pch[cb] = '\0';
    *ppch = pch;
    *pcb = cb;
    return true;
}

/* ---- The script ---- */

/* One edit of a script, parsed as the command line would be. */
typedef struct _SCRIPTEDIT {
    CSYSARGS args;
    ULONG ulLine;
    PCHAR pchText; /* the line as written, less the blanks around it */
    size_t cbText;
    char *apszArgv[1]; /* argv for the parser: more follow */
} SCRIPTEDIT;

/*
** Why a word at pch cannot be read, or NULL; the word is unquoted in place
** into *ppszWord.  A word that begins with '"' runs to the next '"' that is
** not doubled ("" stands for one); one that begins with '\'' runs to the
** next '\'', every byte between as it is, as the shell takes it.  A quote
** elsewhere in a word is an ordinary byte.  fRest: the word is the rest of
** the line, less the blanks after it.
*/
static PCSZ TakeWord(PSZ *ppch, PSZ *ppszWord, bool fRest)
{
    PSZ pch = *ppch, pchOut;

    if (*pch == '"' || *pch == '\'') {
        CHAR chQuote = *pch;
        *ppszWord = pchOut = pch;
        for (pch++;; pch++) {
            if (*pch == '\0')
                return "a quoted word without its closing quote";
            if (*pch == chQuote && (chQuote == '\'' || pch[1] != '"'))
                break;
            if (*pch == '"' && chQuote == '"')
                pch++;
            *pchOut++ = *pch;
        }
        pch++;
        if (*pch != '\0' && !IsBlank(*pch))
            return "a closing quote with more of the word after it";
        while (fRest && IsBlank(*pch))
            pch++;
        if (fRest && *pch != '\0')
            return "words after the quoted operand (one operand a line)";
        if (*pch != '\0')
            pch++;
        *pchOut = '\0';
        *ppch = pch;
        return NULL;
    }
    *ppszWord = pch;
    if (fRest) { /* the rest of the line, less the blanks after it */
        PSZ pchEnd = pch + strlen(pch);
        while (pchEnd > pch && IsBlank(pchEnd[-1]))
            pchEnd--;
        *pchEnd = '\0';
        *ppch = pchEnd;
        return NULL;
    }
    while (*pch != '\0' && !IsBlank(*pch))
        pch++;
    if (*pch != '\0')
        *pch++ = '\0';
    *ppch = pch;
    return NULL;
}

/* Whether a script line may give the option: --at (its value in the word or next), --strict. */
static bool ScriptTakes(PCSZ pszWord, bool *pfValueNext)
{
    *pfValueNext = strcmp(pszWord, "--at") == 0;
    return *pfValueNext || strncmp(pszWord, "--at=", 5) == 0 || strcmp(pszWord, "--strict") == 0 ||
           strcmp(pszWord, "--existing") == 0;
}

static bool TakesRest(PCSZ pszCommand)
{
    return strcmp(pszCommand, "set") == 0 || strcmp(pszCommand, "line-add") == 0;
}

static bool IsEdit(USHORT usCommand)
{
    return usCommand == CSYSCMD_SET || usCommand == CSYSCMD_UNSET ||
           usCommand == CSYSCMD_PATH_ADD || usCommand == CSYSCMD_PATH_REMOVE ||
           usCommand == CSYSCMD_HELP_ADD || usCommand == CSYSCMD_LINE_ADD ||
           usCommand == CSYSCMD_LINE_REMOVE || usCommand == CSYSCMD_REM ||
           usCommand == CSYSCMD_UNREM;
}

/*
** Parses the script line pszLine (changed in place) into *ppe, a heap
** block; *ppe stays NULL for a blank line or a comment.  False, reported
** under pszLabel, when the line is no edit.
*/
static bool ParseScriptLine(PCSZ pszFile, PCSZ pszLabel, ULONG ulLine, PSZ pszLine,
                            SCRIPTEDIT **ppe)
{
    PSZ pch = pszLine, pszWord;
    PCSZ pszFault;
    size_t cch = strlen(pszLine), cWords = 0;

    *ppe = NULL;
    while (IsBlank(*pch))
        pch++;
    if (*pch == '\0' || *pch == '#')
        return true;
    PSZ pchEnd = pch + strlen(pch);
    while (IsBlank(pchEnd[-1]))
        pchEnd--;
    /* argv: "csys", the subcommand, FILE, the words and a "--"; at most one a byte */
    size_t cbEdit = sizeof(SCRIPTEDIT) + (cch + 6) * sizeof(char *) * 2 + (size_t)(pchEnd - pch) +
                    strlen(pszLabel) + 2;
    SCRIPTEDIT *pe = (SCRIPTEDIT *)calloc(1, cbEdit);
    if (pe == NULL) {
        Report(pszLabel, "out of memory");
        return false;
    }
    char **argv = pe->apszArgv;
    PCSZ *ppszOperands = (PCSZ *)(argv + cch + 6);
    pe->pchText = (PCHAR)(ppszOperands + cch + 6);
    pe->cbText = (size_t)(pchEnd - pch);
    memcpy(pe->pchText, pch, pe->cbText);
    PSZ pszLabelCopy = pe->pchText + pe->cbText + 1;
    strcpy(pszLabelCopy, pszLabel);
    pe->ulLine = ulLine;

    argv[cWords++] = (char *)"csys";
    TakeWord(&pch, &pszWord, false);
    PCSZ pszCommand = pszWord;
    argv[cWords++] = pszWord;
    if (pszCommand[0] == '-') {
        Report(pszLabel, "a script line begins with a subcommand, not %s", pszCommand);
        free(pe);
        return false;
    }
    /*
     * The words as the command line takes them: options anywhere among the
     * operands until "--", FILE standing first among the operands (a name
     * that would read as an option held by a word that does not: the
     * edit's reports name the script).  set and line-add take the rest of
     * the line as their operand, so their options stand before it.
     */
    argv[cWords++] = (char *)(pszFile[0] != '-' || pszFile[1] == '\0' ? pszFile : "FILE");
    bool fOptions = true, fRest = TakesRest(pszCommand), fValueNext = false;
    for (;;) {
        while (IsBlank(*pch))
            pch++;
        if (*pch == '\0')
            break;
        bool fMayBeOption = fOptions && !fValueNext;
        if (fRest && !fValueNext && (*pch != '-' || !fOptions)) {
            if ((pszFault = TakeWord(&pch, &pszWord, true)) != NULL)
                goto Refuse;
            if (fOptions)
                argv[cWords++] = (char *)"--"; /* the rest is an operand, whatever it begins with */
            argv[cWords++] = pszWord;
            break;
        }
        if ((pszFault = TakeWord(&pch, &pszWord, false)) != NULL)
            goto Refuse;
        argv[cWords++] = pszWord;
        fValueNext = false;
        if (!fMayBeOption || pszWord[0] != '-' || pszWord[1] == '\0')
            continue;
        if (strcmp(pszWord, "--") == 0) {
            fOptions = false;
            continue;
        }
        if (!ScriptTakes(pszWord, &fValueNext)) {
            Report(pszLabel, "%s: of the options, a script line takes --at and --strict only",
                   pszWord);
            free(pe);
            return false;
        }
    }
    argv[cWords] = NULL;
    if (ParseCsysArgs((int)cWords, argv, ppszOperands, &pe->args) != NO_ERROR) {
        Report(pszLabel, "%s", pe->args.szError);
        free(pe);
        return false;
    }
    if (!IsEdit(pe->args.usCommand)) {
        Report(pszLabel, "%s is no edit: a script holds edits only", pszCommand);
        free(pe);
        return false;
    }
    pe->args.pszFile = pszLabelCopy; /* what the edit's reports name */
    if (!OperandsFit(&pe->args)) {
        free(pe);
        return false;
    }
    *ppe = pe;
    return true;

Refuse:
    Report(pszLabel, "%s", pszFault);
    free(pe);
    return false;
}

/* A script's edits, in order. */
typedef struct _SCRIPT {
    PCHAR pchText; /* the script, its lines cut in place */
    SCRIPTEDIT **apEdit;
    ULONG cEdits;
} SCRIPT;

static void FreeScript(SCRIPT *ps)
{
    for (ULONG i = 0; i < ps->cEdits; i++)
        free(ps->apEdit[i]);
    free(ps->apEdit);
    free(ps->pchText);
    memset(ps, 0, sizeof *ps);
}

/* Reads and parses the script pszScript ("-": standard input); false, reported. */
static bool ReadScript(PCSZ pszFile, PCSZ pszScript, bool fFollow, SCRIPT *ps)
{
    size_t cb;

    memset(ps, 0, sizeof *ps);
    bool fForeign;
    if (!ReadWhole(pszScript, CB_MAX_SCRIPT, fFollow, &ps->pchText, &cb, &fForeign))
        return false;
    PCSZ pszName = strcmp(pszScript, CSYSCMD_STDIO) == 0 ? "stdin" : pszScript;
    if (memchr(ps->pchText, '\0', cb) != NULL) {
        Report(pszName, "holds a NUL byte: no script does");
        return false;
    }
    ULONG cLines = 1;
    for (size_t i = 0; i < cb; i++)
        cLines += ps->pchText[i] == '\n';
    ps->apEdit = (SCRIPTEDIT **)calloc(cLines, sizeof *ps->apEdit);
    if (ps->apEdit == NULL) {
        Report(pszName, "out of memory");
        return false;
    }
    PSZ pszLine = ps->pchText;
    for (ULONG ulLine = 1; *pszLine != '\0'; ulLine++) {
        PSZ pchLF = strchr(pszLine, '\n'),
            pszNext = pchLF != NULL ? pchLF + 1 : pszLine + strlen(pszLine);
        if (pchLF != NULL)
            *pchLF = '\0';
        size_t cch = strlen(pszLine);
        if (cch > 0 && pszLine[cch - 1] == '\r') /* a script with CR LF */
            pszLine[cch - 1] = '\0';
        SCRIPTEDIT *pe;
        ReportLine(ulLine);
        ReportWithheld(fForeign); /* another user's bytes are not shown: the line and why */
        bool fOk = ParseScriptLine(pszFile, pszName, ulLine, pszLine, &pe);
        ReportWithheld(false);
        ReportLine(0);
        if (!fOk)
            return false;
        if (pe != NULL)
            ps->apEdit[ps->cEdits++] = pe;
        pszLine = pszNext;
    }
    return true;
}

/* ---- The command line's edit in the words of a script line ---- */

/* Appends the word, quoted when it holds a blank or begins with a quote or '#'. */
static void PutWord(PSZ *ppch, PCSZ pszWord, bool fFirst)
{
    PSZ pch = *ppch;
    bool fQuote = pszWord[0] == '"' || pszWord[0] == '\'' || pszWord[0] == '#' ||
                  pszWord[0] == '\0' || strpbrk(pszWord, " \t") != NULL;

    if (!fFirst)
        *pch++ = ' ';
    if (fQuote)
        *pch++ = '"';
    for (; *pszWord != '\0'; pszWord++) {
        if (*pszWord == '"' && fQuote)
            *pch++ = '"';
        *pch++ = *pszWord;
    }
    if (fQuote)
        *pch++ = '"';
    *ppch = pch;
}

/* The subcommand of pa with its --at and operands as a script line would say it; heap. */
static PSZ EditWords(PCSZ pszCommand, const CSYSARGS *pa)
{
    static PCSZ const apszAt[] = {"end", "start", "before-last", "after-last"};
    CHAR szAt[64 + CSYS_MAX_HELP_PATH];
    size_t cb = strlen(pszCommand) + sizeof szAt * 2 + 12;

    for (int i = 0; i < pa->cOperands; i++)
        cb += strlen(pa->ppszOperands[i]) * 2 + 4;
    PSZ psz = (PSZ)malloc(cb), pch = psz;
    if (psz == NULL)
        return NULL;
    PutWord(&pch, pszCommand, true);
    szAt[0] = '\0';
    if (pa->usAt <= CSYSCMD_AT_AFTER_LAST)
        snprintf(szAt, sizeof szAt, "--at=%s", apszAt[pa->usAt]);
    else if (pa->usAt == CSYSCMD_AT_LINE)
        snprintf(szAt, sizeof szAt, "--at=line:%lu", (unsigned long)pa->ulLine);
    else if (pa->usAt == CSYSCMD_AT_BEFORE || pa->usAt == CSYSCMD_AT_AFTER)
        snprintf(szAt, sizeof szAt, "--at=%s:%s",
                 pa->usAt == CSYSCMD_AT_BEFORE ? "before" : "after", pa->pszAtPath);
    if (szAt[0] != '\0')
        PutWord(&pch, szAt, false);
    for (int i = 0; i < pa->cOperands; i++)
        if (pa->ppszOperands[i][0] == '-' && pa->ppszOperands[i][1] != '\0') {
            PutWord(&pch, "--", false); /* an operand that would read as an option */
            break;
        }
    for (int i = 0; i < pa->cOperands; i++)
        PutWord(&pch, pa->ppszOperands[i], false);
    *pch = '\0';
    return psz;
}

/* ---- A recorded run ---- */

/*
** The bytes an edit changed, as the engine reports them span by span: one
** run from the first changed byte to the last, in the text as it is now,
** and how much the edit grew the text.
*/
typedef struct _EDITSPAN {
    bool fAny;          /* a span was reported */
    size_t off;         /* where the run starts */
    size_t cbNew;       /* its length now */
    long long llGrowth; /* the text's growth by the spans */
} EDITSPAN;

typedef struct _RUN {
    const CSYSARGS *pa;        /* the command's: FILE and the edit options */
    SCRIPTEDIT *const *apEdit; /* the edits, or NULL: pa's own */
    ULONG cEdits;
    PCSZ pszWords;      /* pa's edit in words, when apEdit is NULL */
    CHANGELIST changes; /* what the edits changed */
    PCHAR pchBefore;    /* the text before an edit, kept as each edit leaves the text */
    size_t cbBefore;    /* its room */
    size_t cchBefore;   /* its length */
    LINEMARKS marks;    /* line starts of the text, for the changes' line numbers */
    EDITSPAN span;      /* what the edit being made changed */
    /* undo */
    CHANGELIST record;
    ULONG *aiLeft; /* the changes left, last first */
    ULONG cLeft;
    ULONG cAlready;    /* the changes (and meanings) found reverted already */
    bool fFileWritten; /* the run changed FILE and wrote it */
    bool fRecordRead;  /* undo: LOG read into record */
} RUN;

/*
** The undo record of the run (--undo-file): written whole and flushed
** beside LOG, as LOG.csys-part, before FILE is written, and given LOG's
** name only when the run ends well (SettleRecord), after FILE, the
** images' appliance and standard output.  The part names, in "written",
** the digest of the bytes the run writes to FILE: a run killed between
** the two leaves it, and the next run with that LOG finds out by FILE's
** bytes whether FILE is the one the record belongs to, and then gives it
** LOG's name, else removes it.  The part is locked while its run lives.
*/
static struct {
    FILE *pf;
    PCSZ pszLog;
    CHAR szPart[PATH_MAX];
    bool fFileWritten;
} logRun;

#define LOG_PART ".csys-part" /* LOG's name followed by this: the record being made */

static bool WritesNothing(const CSYSARGS *pa)
{
    return (pa->flOptions & (CSYSCMD_DRY_RUN | CSYSCMD_CHECK)) != 0;
}

/* FNV-1a, 64 bits, of cb bytes at pch, carried on from ull. */
static unsigned long long Digest(unsigned long long ull, const CHAR *pch, size_t cb)
{
    for (size_t i = 0; i < cb; i++)
        ull = (ull ^ (unsigned char)pch[i]) * 0x100000001b3ull;
    return ull;
}

#define DIGEST_START 0xcbf29ce484222325ull

/* The digest of the bytes the writer makes of pcf: its text and the bytes after it. */
static void ContentDigest(const CONFIGFILE *pcf, PSZ szDigest)
{
    unsigned long long ull = Digest(DIGEST_START, pcf->pszText, strlen(pcf->pszText));

    ull = Digest(ull, pcf->pchFile + pcf->cbFile - pcf->cbTail, pcf->cbTail);
    snprintf(szDigest, CSYSRECORD_CCH_DIGEST, "%016llx", ull);
}

/* LOG's part: its name into logRun.szPart; false, reported, when too long. */
static bool PartName(PCSZ pszLog)
{
    logRun.pszLog = pszLog;
    if (snprintf(logRun.szPart, sizeof logRun.szPart, "%s" LOG_PART, pszLog) >=
        (int)sizeof logRun.szPart) {
        Report(pszLog, "the name is too long");
        return false;
    }
    return true;
}

/* Flushes the directory of pszPath, where a name was just made. */
static void FlushDirectoryOf(PCSZ pszPath)
{
    CHAR szDir[PATH_MAX];

    DirectoryOf(pszPath, szDir);
    int fd = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

/*
** What an earlier run left at LOG's part (see logRun), settled against the
** bytes FILE holds now (pch, cb; NULL: not a file, never its record): a
** record of this user's that no living run holds gets LOG's name when it
** wrote those bytes, else goes.  Nothing there: true.  Anything else in the
** way, or a living run's: false, reported.
*/
static bool SettlePart(const CHAR *pch, size_t cb)
{
    struct stat st;
    CHAR szDigest[CSYSRECORD_CCH_DIGEST], szWritten[CSYSRECORD_CCH_DIGEST];
    CHAR ab[512];
    int fd = open(logRun.szPart, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0 && errno == ENOENT)
        return true;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_uid != geteuid()) {
        Report(logRun.szPart, "is in the way: not a record a run of this user left");
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Report(logRun.pszLog, "in use: another run is writing its record");
        close(fd);
        return false;
    }
    ssize_t cbHead = pread(fd, ab, sizeof ab - 1, 0);
    ab[cbHead > 0 ? cbHead : 0] = '\0';
    if (!RecordWritten(ab, szWritten)) {
        Report(logRun.szPart, "is in the way: not a record a run of this user left");
        close(fd);
        return false;
    }
    if (pch != NULL)
        snprintf(szDigest, sizeof szDigest, "%016llx", Digest(DIGEST_START, pch, cb));
    if (pch != NULL && szWritten[0] != '\0' && strcmp(szDigest, szWritten) == 0 &&
        rename(logRun.szPart, logRun.pszLog) == 0)
        FlushDirectoryOf(logRun.pszLog);
    else
        unlink(logRun.szPart);
    close(fd);
    return true;
}

/*
** Whether the file a record names (cb bytes at pch) is FILE: the same name,
** or (for a drive's file) a name that leads to the same file.  A name that
** leads nowhere from here (a relative name given elsewhere) is taken as
** FILE's; an image's names are told apart by their words alone.
*/
static bool RecordOfFile(const CHAR *pch, size_t cb, const CSYSARGS *pa)
{
    if (cb == strlen(pa->pszFile) && memcmp(pch, pa->pszFile, cb) == 0)
        return true;
    if (pa->cImages > 0)
        return cb == strlen(pa->pszFile) && strncasecmp(pch, pa->pszFile, cb) == 0;
    PSZ pszNamed = (PSZ)malloc(cb + 1); /* the record's bytes hold no NUL of their own */
    if (pszNamed != NULL) {
        memcpy(pszNamed, pch, cb);
        pszNamed[cb] = '\0';
    }
    struct stat stNamed, stFile;
    bool fSame = pszNamed == NULL || memchr(pch, '\0', cb) != NULL ||
                 stat(pszNamed, &stNamed) != 0 ||
                 (stat(pa->pszFile, &stFile) == 0 && stNamed.st_dev == stFile.st_dev &&
                  stNamed.st_ino == stFile.st_ino);
    free(pszNamed);
    return fSame;
}

/* The record of another file refused, naming both; false. */
static bool OtherFilesRecord(PCSZ pszLog, const CHANGELIST *pl, const CSYSARGS *pa)
{
    CHAR szOther[256] = "";

    if (!EscapeBytes(szOther, sizeof szOther, ChangeBytes(pl, pl->offFile), pl->cbFile))
        strcpy(szOther, "(a long name)");
    Report(pszLog, "the undo record of %s, not of %s: nothing was written", szOther, pa->pszFile);
    return false;
}

/*
** LOG as it stands, read into *pl when there is one (*pfThere): the
** journal the run's changes are appended to.  False, reported: it is no
** record, or the record of another file.
*/
static bool ReadJournal(const CSYSARGS *pa, CHANGELIST *pl, bool *pfThere)
{
    PCSZ pszLog = pa->pszUndoFile;
    struct stat st;
    CHAR szReason[256];
    PCHAR pch;
    size_t cb;

    *pfThere = false;
    if (lstat(pszLog, &st) != 0 && errno == ENOENT)
        return true;
    if (!ReadWhole(pszLog, CSYSRECORD_MAX_FILE, (pa->flOptions & CSYSCMD_FOLLOW_LINKS) != 0, &pch,
                   &cb))
        return false;
    APIRET rc = ParseRecord(pch, cb, pl, szReason, sizeof szReason);
    free(pch);
    if (rc != NO_ERROR) {
        Report(pszLog, "%s: a run appends its changes to the record there: nothing was written",
               szReason);
        return false;
    }
    if (pl->fFile && !RecordOfFile(ChangeBytes(pl, pl->offFile), pl->cbFile, pa))
        return OtherFilesRecord(pszLog, pl, pa);
    *pfThere = true;
    return true;
}

/* Closes and removes the part of a run that leaves LOG as it is. */
static void DropPart(void)
{
    fclose(logRun.pf);
    logRun.pf = NULL;
    unlink(logRun.szPart);
}

/*
** Writes the undo record as LOG's part, whole and flushed: the record LOG
** holds, the run's edits after its own (a journal); fChanged FALSE (the
** edits cancel out) records no change.  A run that changes nothing leaves
** a record that stands as it is, making no part.  False, reported.
*/
static bool WriteLogTemp(RUN *pr, const CONFIGFILE *pcf, BOOL fChanged)
{
    PCSZ pszLog = pr->pa->pszUndoFile;
    CHAR szDigest[CSYSRECORD_CCH_DIGEST] = "";

    if (!IsStdio(pr->pa->pszFile))
        ContentDigest(pcf, szDigest);
    if (logRun.pf == NULL) {
        struct stat st;
        if (!PartName(pszLog) ||
            !TakeWay(pszLog, false, (pr->pa->flOptions & CSYSCMD_FOLLOW_LINKS) != 0, NULL))
            return false;
        if (lstat(pszLog, &st) == 0 && !S_ISREG(st.st_mode)) {
            Report(pszLog, "not a regular file, which the record does not replace");
            return false;
        }
        int fd = -1;
        for (int i = 0; i < 2 && fd < 0; i++) {
            fd = open(logRun.szPart,
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      0600);
            if (fd < 0 && (errno != EEXIST || i > 0)) {
                Report(pszLog, "cannot be written: %s", strerror(errno));
                return false;
            }
            if (fd < 0 && !SettlePart(pcf->pchFile, pcf->cbFile))
                return false;
        }
        flock(fd, LOCK_EX | LOCK_NB); /* while it lives, no later run settles it */
        mode_t fUmask = umask(022);
        umask(fUmask);
        fchmod(fd, 0666 & ~fUmask);
        if ((logRun.pf = fdopen(fd, "w")) == NULL) {
            close(fd);
            unlink(logRun.szPart);
            Report(pszLog, "cannot be written: %s", strerror(errno));
            return false;
        }
        setvbuf(logRun.pf, NULL, _IOFBF, 65536); /* a record of many changes in few writes */
    } else if (fflush(logRun.pf) != 0 || ftruncate(fileno(logRun.pf), 0) != 0) {
        Report(pszLog, "cannot be written: %s", strerror(errno));
        return false;
    } else {
        rewind(logRun.pf);
    }
    CHANGELIST journal;
    bool fThere;
    InitChanges(&journal);
    if (!ReadJournal(pr->pa, &journal, &fThere)) {
        FreeChanges(&journal);
        DropPart();
        return false;
    }
    ULONG cChanges = pr->changes.cChanges, cMeanings = pr->changes.cMeanings;
    if (!fChanged) /* nothing to revert: no change recorded */
        pr->changes.cChanges = pr->changes.cMeanings = 0;
    const CHANGELIST *pl = &pr->changes;
    bool fOk = true;
    if (fThere && pr->changes.cChanges == 0) { /* nothing appended */
        FreeChanges(&journal);
        pr->changes.cChanges = cChanges, pr->changes.cMeanings = cMeanings;
        DropPart();
        return true;
    }
    if (fThere) {
        journal.ulVersion = CSYSRECORD_VERSION;
        fOk = AppendJournal(&journal, &pr->changes) == NO_ERROR;
        pl = &journal;
        if (!fOk)
            Report(pszLog, "out of memory");
    }
    if (fOk && (!WriteRecordOf(logRun.pf, pr->pa->pszFile, szDigest, pl) ||
                fflush(logRun.pf) != 0 || fsync(fileno(logRun.pf)) != 0)) {
        Report(pszLog, "cannot be written: %s", strerror(errno));
        fOk = false;
    }
    FreeChanges(&journal);
    pr->changes.cChanges = cChanges, pr->changes.cMeanings = cMeanings;
    if (!fOk)
        DropPart();
    return fOk;
}

int SettleRecord(int iStatus)
{
    if (logRun.pf == NULL)
        return iStatus;
    bool fKeep = iStatus != CSYSCMD_EXIT_TROUBLE;
    bool fOk = fclose(logRun.pf) == 0;
    logRun.pf = NULL;
    if (fKeep && fOk && rename(logRun.szPart, logRun.pszLog) == 0) {
        FlushDirectoryOf(logRun.pszLog);
        return iStatus;
    }
    int iErrno = errno;
    unlink(logRun.szPart);
    if (!fKeep)
        return iStatus;
    Report(logRun.pszLog, "%s%s",
           logRun.fFileWritten ? "the file was written, but not its undo record: "
                               : "cannot be written: ",
           strerror(iErrno));
    return logRun.fFileWritten ? CSYSCMD_EXIT_WRITTEN : CSYSCMD_EXIT_TROUBLE;
}

/*
** An edit, its reports naming its script line (pe NULL: the command line's);
** *pcchText: the text's length after it.
*/
static bool EditScriptLine(CONFIGFILE *pcf, const CSYSARGS *pa, const SCRIPTEDIT *pe,
                           size_t *pcchText)
{
    ReportLine(pe != NULL ? pe->ulLine : 0);
    bool fOk = EditWhole(pcf, pa, pcchText);
    ReportLine(0);
    return fOk;
}

/* An edit refused, reported by EditText: for a script's, which line; nothing is written. */
static APIRET EditRefused(const RUN *pr, const SCRIPTEDIT *pe)
{
    if (pe != NULL)
        Report(pr->pa->pszFile, "the edit of line %lu was refused: nothing was written",
               (unsigned long)pe->ulLine);
    return ERROR_INVALID_PARAMETER;
}

/* Makes room for cb bytes in the copy of the text before an edit; false, reported. */
static bool RoomBefore(RUN *pr, size_t cb)
{
    if (cb <= pr->cbBefore)
        return true;
    size_t cbRoom = pr->cbBefore != 0 ? pr->cbBefore : 4096;
    while (cbRoom < cb)
        cbRoom *= 2;
    PCHAR pchNew = (PCHAR)realloc(pr->pchBefore, cbRoom);
    if (pchNew == NULL) {
        Report(pr->pa->pszFile, "out of memory");
        return false;
    }
    pr->pchBefore = pchNew;
    pr->cbBefore = cbRoom;
    return true;
}

/*
** The end of a text as the reader gives it, of cb bytes: its marker, which
** is then its last byte (no edit puts one in), else cb.
*/
static size_t EndOfText(PCSZ pszText, size_t cb)
{
    return cb > 0 && pszText[cb - 1] == TEXT_EOF_MARK ? cb - 1 : cb;
}

/*
** A span an engine edit changed (csys.h), taken into the run of bytes the
** edit changed: the run so far is in the text the span was made on, and
** moves with it where it lies after the span.
*/
static VOID TakeSpan(PVOID pv, const CSYSSPAN *ps)
{
    EDITSPAN *pe = (EDITSPAN *)pv;
    size_t off = ps->offSpan, cbRemoved = ps->cbRemoved, cbInserted = ps->cbInserted;
    long long llGrowth = (long long)cbInserted - (long long)cbRemoved;

    if (!pe->fAny) {
        pe->fAny = true;
        pe->off = off;
        pe->cbNew = cbInserted;
        pe->llGrowth = llGrowth;
        return;
    }
    size_t offEnd = pe->off + pe->cbNew, offStart = off < pe->off ? off : pe->off;
    if (offEnd >= off + cbRemoved) /* the run's end lies after the span: it moves */
        offEnd = (size_t)((long long)offEnd + llGrowth);
    else if (offEnd > off) /* inside the span's old bytes: the span's end */
        offEnd = off + cbInserted;
    if (offEnd < off + cbInserted)
        offEnd = off + cbInserted;
    pe->off = offStart;
    pe->cbNew = offEnd - offStart;
    pe->llGrowth += llGrowth;
}

/*
** What the edit just made changed, recorded: the text before it (the copy)
** against the text now, where the engine said the edit changed it; the
** copy is then made the text now, by those bytes alone.
*/
static APIRET RecordEdit(RUN *pr, ULONG iEdit, PCSZ pszText, size_t cchNew)
{
    size_t cchOld = pr->cchBefore;
    TEXTSPAN span = {0, 0, 0};

    if (pr->span.fAny) {
        span.off = pr->span.off;
        span.cbNew = pr->span.cbNew;
        span.cbOld = (size_t)((long long)pr->span.cbNew - pr->span.llGrowth);
    }
    if (RecordSpan(&pr->changes, iEdit, pr->pchBefore, cchOld, EndOfText(pr->pchBefore, cchOld),
                   pszText, cchNew, EndOfText(pszText, cchNew), &span, &pr->marks) != NO_ERROR) {
        Report(pr->pa->pszFile, "out of memory");
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (!RoomBefore(pr, cchNew + 1))
        return ERROR_NOT_ENOUGH_MEMORY;
    PCHAR pch = pr->pchBefore + span.off;
    if (span.cbOld != span.cbNew)
        memmove(pch + span.cbNew, pch + span.cbOld, cchOld - span.off - span.cbOld + 1);
    memcpy(pch, pszText + span.off, span.cbNew);
    pr->cchBefore = cchNew;
    return NO_ERROR;
}

/*
** Whether LOG, and its part, lead neither to FILE nor to its backup (by
** name, or through a link of either kind): writing the record would replace
** the one or the other.  false, reported: the run writes nothing.
*/
static bool LogApart(const CSYSARGS *pa, const CONFIGFILE *pcf)
{
    PCSZ pszSuffix = (pa->flOptions & CSYSCMD_BACKUP) != 0 ? pa->pszBackup : NULL;
    CHAR szPart[PATH_MAX];

    snprintf(szPart, sizeof szPart, "%s" LOG_PART, pa->pszUndoFile);
    if (!PlatformLeadsToFile(pcf->hf, pszSuffix, pa->pszUndoFile) &&
        !PlatformLeadsToFile(pcf->hf, pszSuffix, szPart))
        return true;
    Report(pa->pszUndoFile, "leads to FILE or its backup, which the record would replace: "
                            "nothing was written");
    return false;
}

/* The edits of a run: each made on the text after the last, its changes recorded. */
static APIRET EditAndRecord(CONFIGFILE *pcf, PVOID pvRun)
{
    RUN *pr = (RUN *)pvRun;
    ULONG cEdits = pr->apEdit != NULL ? pr->cEdits : 1;
    bool fRecord = pr->pa->pszUndoFile != NULL || (pr->pa->flOptions & CSYSCMD_JSON) != 0;

    if (pr->pa->pszUndoFile != NULL && !WritesNothing(pr->pa) && !IsStdio(pr->pa->pszFile) &&
        !LogApart(pr->pa, pcf))
        return ERROR_INVALID_PARAMETER;
    ResetChanges(&pr->changes);
    if (fRecord) { /* the text as read: the copy the first edit is held to */
        pr->cchBefore = strlen(pcf->pszText);
        if (!RoomBefore(pr, pr->cchBefore + 1))
            return ERROR_NOT_ENOUGH_MEMORY;
        memcpy(pr->pchBefore, pcf->pszText, pr->cchBefore + 1);
        InitLineMarks(&pr->marks);
    }
    for (ULONG i = 0; i < cEdits; i++) {
        const SCRIPTEDIT *pe = pr->apEdit != NULL ? pr->apEdit[i] : NULL;
        const CSYSARGS *pa = pe != NULL ? &pe->args : pr->pa;
        size_t cchText;
        if (!fRecord) { /* apply alone: the edits, nothing to keep of them */
            if (!EditScriptLine(pcf, pa, pe, &cchText))
                return EditRefused(pr, pe);
            continue;
        }
        APIRET rc = pe != NULL ? NoteEdit(&pr->changes, pe->ulLine, pe->pchText, pe->cbText)
                               : NoteEdit(&pr->changes, 0, pr->pszWords, strlen(pr->pszWords));
        if (rc != NO_ERROR) {
            Report(pr->pa->pszFile, "out of memory");
            return rc;
        }
        if (pr->pa->pszUndoFile != NULL &&
            (rc = NoteMeanings(&pr->changes, i, pa, pcf->pszText)) != NO_ERROR) {
            Report(pr->pa->pszFile, "out of memory");
            return rc;
        }
        pr->span.fAny = false;
        SetEditSpans(TakeSpan, &pr->span);
        bool fOk = EditScriptLine(pcf, pa, pe, &cchText);
        SetEditSpans(NULL, NULL);
        if (!fOk)
            return EditRefused(pr, pe);
        if ((rc = RecordEdit(pr, i, pcf->pszText, cchText)) != NO_ERROR)
            return rc;
    }
    if (pr->pa->pszUndoFile != NULL && !WritesNothing(pr->pa) &&
        !WriteLogTemp(pr, pcf, BufferChanged(pcf)))
        return ERROR_WRITE_FAULT;
    return NO_ERROR;
}

/*
** LOG read into pr->record, once: what a killed run left as LOG's part
** settled first against FILE's bytes as read (pcf), so that the record of
** the text FILE holds is the one read.  A code, reported.
*/
static APIRET ReadRecord(RUN *pr, const CONFIGFILE *pcf)
{
    PCSZ pszLog = pr->pa->ppszOperands[0];
    CHAR szReason[256];
    PCHAR pchLog;
    size_t cbLog;

    if (pr->fRecordRead)
        return NO_ERROR;
    if (!IsStdio(pszLog) && (!PartName(pszLog) || !SettlePart(pcf->pchFile, pcf->cbFile)))
        return ERROR_ACCESS_DENIED;
    if (!ReadWhole(pszLog, CSYSRECORD_MAX_FILE, (pr->pa->flOptions & CSYSCMD_FOLLOW_LINKS) != 0,
                   &pchLog, &cbLog))
        return ERROR_READ_FAULT;
    APIRET rc = ParseRecord(pchLog, cbLog, &pr->record, szReason, sizeof szReason);
    free(pchLog);
    if (rc == NO_ERROR && pr->record.cChanges > 0 &&
        (pr->aiLeft = (ULONG *)malloc(pr->record.cChanges * sizeof *pr->aiLeft)) == NULL) {
        rc = ERROR_NOT_ENOUGH_MEMORY;
        strcpy(szReason, "out of memory");
    }
    if (rc != NO_ERROR) {
        Report(pszLog, "%s", szReason);
        return rc;
    }
    pr->fRecordRead = true;
    return NO_ERROR;
}

#define UNDO_SIZE_STEP 256 /* changes reverted between two looks at the text's size */

/* Whether a text of cbText bytes, as undo leaves it so far, fits the limit of a file; false,
   reported. */
static bool UndoFits(const RUN *pr, const CONFIGFILE *pcf, size_t cbText)
{
    if (cbText + pcf->cbTail <= CONFIG_MAX_FILE)
        return true;
    Report(pr->pa->pszFile, "the undo would make it larger than %lu bytes: nothing was written",
           (unsigned long)CONFIG_MAX_FILE);
    return false;
}

/* Before each change undo reverts: within FILE's time, and (now and then) its size limit. */
static bool UndoStep(PVOID pv, const CONFIGFILE *pcf, size_t cbText, ULONG iChange)
{
    const RUN *pr = (const RUN *)pv;
    /* FILE's time, the budget of its open: of a drive's file (an image's open is its
       appliance's start, which the images' own time bounds) */
    bool fTimed = !IsStdio(pr->pa->pszFile) && pr->pa->cImages == 0;

    if (fTimed && !PlatformBudgetLeft()) {
        Report(pr->pa->pszFile, "the undo takes longer than the file's time: nothing was "
                                "written");
        return false;
    }
    return (iChange % UNDO_SIZE_STEP != 0 && iChange + 1 != pr->record.cChanges) ||
           UndoFits(pr, pcf, cbText);
}

/* The changes of the record reverted, last first; those that no longer stand are left. */
static APIRET Revert(CONFIGFILE *pcf, PVOID pvRun)
{
    RUN *pr = (RUN *)pvRun;
    APIRET rc = ReadRecord(pr, pcf);

    if (rc != NO_ERROR)
        return rc;
    rc = UndoRecord(pcf, &pr->record, UndoStep, pr, pr->aiLeft, &pr->cLeft, &pr->cAlready);
    if (rc == ERROR_NOT_ENOUGH_MEMORY)
        Report(pr->pa->pszFile, "out of memory");
    if (rc != NO_ERROR)
        return rc;
    return UndoFits(pr, pcf, strlen(pcf->pszText)) ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

/*
** Reads FILE, makes the run's edit (pfnEdit) and writes it: through the
** reader and writer's loop, or for - on standard input and output.
** *pfWritten: whether the result went out.  Returns the exit status.
*/
static int RunThrough(RUN *pr, PFNCONFIGEDIT pfnEdit, bool *pfWritten)
{
    const CSYSARGS *pa = pr->pa;
    CONFIGFILE cf;
    BOOL fChanged = FALSE;
    int iStatus;

    *pfWritten = false;
    if (IsStdio(pa->pszFile)) {
        if (ReadStandardInput(&cf) != NO_ERROR) {
            Report(pa->pszFile, "%s", cf.szReason);
            ReleaseBuffer(&cf);
            return CSYSCMD_EXIT_TROUBLE;
        }
        if (pfnEdit(&cf, pr) != NO_ERROR) {
            ReleaseBuffer(&cf);
            return CSYSCMD_EXIT_TROUBLE;
        }
        fChanged = BufferChanged(&cf);
        iStatus = FinishEdit(pa, &cf, fChanged);
    } else {
        CONFIGEDIT ce;
        memset(&ce, 0, sizeof ce);
        ce.flRead = ReadFlags(pa);
        ce.flEdit = WritesNothing(pa) ? CONFIG_EDIT_NO_WRITE : 0;
        ce.pfnEdit = pfnEdit;
        ce.pvEdit = pr;
        APIRET rc = EditRunFile(pa, &ce, &cf);
        if (rc != NO_ERROR) {
            if (ce.usFailed != CONFIG_FAILED_EDIT) /* the edit reported its own */
                ReportFile(pa->pszFile, cf.szReason);
            ReleaseBuffer(&cf);
            return CSYSCMD_EXIT_TROUBLE;
        }
        fChanged = ce.fChanged;
        pr->fFileWritten = fChanged && !WritesNothing(pa);
        NoteWritten(pr->fFileWritten);
        iStatus = FinishEdit(pa, &cf, fChanged);
        if (cf.fBackupReplaced)
            ReportBackupReplaced(pa, &cf);
    }
    ReleaseBuffer(&cf);
    *pfWritten = !WritesNothing(pa);
    if ((pa->flOptions & CSYSCMD_JSON) != 0 && pfnEdit == EditAndRecord &&
        !WriteEditReport(stdout, pa->pszFile, fChanged, &pr->changes))
        iStatus = CSYSCMD_EXIT_TROUBLE;
    return iStatus;
}

static void InitRun(RUN *pr, const CSYSARGS *pa)
{
    memset(pr, 0, sizeof *pr);
    pr->pa = pa;
    InitChanges(&pr->changes);
    InitChanges(&pr->record);
}

static void FreeRun(RUN *pr)
{
    FreeChanges(&pr->changes);
    FreeChanges(&pr->record);
    free(pr->pchBefore);
    free(pr->aiLeft);
}

/* Runs the edits of pr, recorded; returns the exit status. */
static int RunEdits(RUN *pr)
{
    bool fWritten;
    int iStatus = RunThrough(pr, EditAndRecord, &fWritten);

    logRun.fFileWritten = pr->fFileWritten; /* the record is put in place at the end */
    return iStatus;
}

/* Combinations of the record's options that cannot be: reported, false. */
static bool RecordOptionsFit(const CSYSARGS *pa)
{
    PCSZ pszConflict = NULL;

    if ((pa->flOptions & CSYSCMD_JSON) != 0 && (pa->flOptions & CSYSCMD_DIFF) != 0)
        pszConflict = "--json and --diff both print to standard output: give one";
    else if ((pa->flOptions & CSYSCMD_JSON) != 0 && IsStdio(pa->pszFile) && !WritesNothing(pa))
        pszConflict = "--json with - as FILE needs --dry-run or --check: the new text goes to "
                      "standard output";
    else if (pa->pszUndoFile != NULL && strcmp(pa->pszUndoFile, CSYSCMD_STDIO) == 0)
        pszConflict = "--undo-file needs a file, not -";
    if (pszConflict != NULL)
        fprintf(stderr, "csys: %s\n", pszConflict);
    return pszConflict == NULL;
}

int RunRecordedEdit(const CSYSARGS *pa, PCSZ pszCommand)
{
    RUN run;

    if (!RecordOptionsFit(pa))
        return CSYSCMD_EXIT_TROUBLE;
    InitRun(&run, pa);
    PSZ pszWords = EditWords(pszCommand, pa);
    if (pszWords == NULL) {
        Report(pa->pszFile, "out of memory");
        return CSYSCMD_EXIT_TROUBLE;
    }
    run.pszWords = pszWords;
    int iStatus = RunEdits(&run);
    FreeRun(&run);
    free(pszWords);
    return iStatus;
}

int RunApply(const CSYSARGS *pa)
{
    PCSZ pszScript = pa->cOperands > 0 ? pa->ppszOperands[0] : CSYSCMD_STDIO;
    SCRIPT script;
    RUN run;

    if (IsStdio(pa->pszFile) && IsStdio(pszScript)) {
        fputs("csys: apply: FILE and SCRIPT cannot both be standard input\n", stderr);
        return CSYSCMD_EXIT_TROUBLE;
    }
    if (!RecordOptionsFit(pa))
        return CSYSCMD_EXIT_TROUBLE;
    if (!ReadScript(pa->pszFile, pszScript, (pa->flOptions & CSYSCMD_FOLLOW_LINKS) != 0, &script)) {
        FreeScript(&script);
        return CSYSCMD_EXIT_TROUBLE;
    }
    InitRun(&run, pa);
    run.apEdit = script.apEdit;
    run.cEdits = script.cEdits;
    int iStatus = RunEdits(&run);
    FreeRun(&run);
    FreeScript(&script);
    return iStatus;
}

/*
** Whether LOG, when it is a record that names its file, names FILE: looked
** at before FILE is read.  What is no record is left to the undo to say.
** False, reported.
*/
static bool RecordNamesFile(const CSYSARGS *pa, PCSZ pszLog)
{
    CHANGELIST l;
    CHAR szReason[256];
    struct stat st;
    PCHAR pch;
    size_t cb;

    if (lstat(pszLog, &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    if (!ReadWhole(pszLog, CSYSRECORD_MAX_FILE, (pa->flOptions & CSYSCMD_FOLLOW_LINKS) != 0, &pch,
                   &cb))
        return false;
    InitChanges(&l);
    bool fOk = ParseRecord(pch, cb, &l, szReason, sizeof szReason) != NO_ERROR || !l.fFile ||
               RecordOfFile(ChangeBytes(&l, l.offFile), l.cbFile, pa);
    free(pch);
    if (!fOk)
        OtherFilesRecord(pszLog, &l, pa);
    FreeChanges(&l);
    return fOk;
}

int RunUndo(const CSYSARGS *pa)
{
    PCSZ pszLog = pa->ppszOperands[0];
    RUN run;
    bool fWritten;

    if (IsStdio(pa->pszFile) && IsStdio(pszLog)) {
        fputs("csys: undo: FILE and LOG cannot both be standard input\n", stderr);
        return CSYSCMD_EXIT_TROUBLE;
    }
    InitRun(&run, pa);
    if (!IsStdio(pszLog) && !IsStdio(pa->pszFile) && !RecordNamesFile(pa, pszLog)) {
        FreeRun(&run);
        return CSYSCMD_EXIT_TROUBLE;
    }
    int iStatus = RunThrough(&run, Revert, &fWritten);
    if (iStatus != CSYSCMD_EXIT_TROUBLE) {
        for (ULONG i = 0; i < run.cLeft; i++) {
            const CHANGE *pc = &run.record.aChange[run.aiLeft[i]];
            const EDITNOTE *pe = &run.record.aEdit[pc->iEdit];
            CHAR szWhere[48] = "";
            if (pe->ulScriptLine != 0)
                snprintf(szWhere, sizeof szWhere, " (script line %lu)",
                         (unsigned long)pe->ulScriptLine);
            Report(pa->pszFile, "left the change at line %lu by \"%.*s\"%s: changed since",
                   (unsigned long)pc->ulLine, (int)(pe->cbText < 200 ? pe->cbText : 200),
                   ChangeBytes(&run.record, pe->offText), szWhere);
        }
        if (run.cAlready > 0 && (pa->flOptions & CSYSCMD_VERBOSE) != 0)
            Report(pa->pszFile, "%lu of the record's changes were reverted already",
                   (unsigned long)run.cAlready);
        if (iStatus == CSYSCMD_EXIT_OK && run.cLeft > 0)
            iStatus = CSYSCMD_EXIT_NO;
    }
    FreeRun(&run);
    return iStatus;
}
