/*
** The csys command line: the subcommand, then its options (getopt_long,
** GNU conventions) and operands in any order, whatever POSIXLY_CORRECT
** says: the operands are taken in order as getopt meets them.  A new
** option is a row of aLongOption, a row of TakenBy and a case of
** TakeOption; a new subcommand a row of aCommand and of CheckOperands.
*/
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include "csyscmd.h"
#include "os2.h"
#include "textrules.h"

static const struct {
    const char *pszName;
    USHORT usCommand;
} aCommand[] = {{"get", CSYSCMD_GET},
                {"set", CSYSCMD_SET},
                {"unset", CSYSCMD_UNSET},
                {"path-add", CSYSCMD_PATH_ADD},
                {"path-remove", CSYSCMD_PATH_REMOVE},
                {"help-add", CSYSCMD_HELP_ADD},
                {"line-add", CSYSCMD_LINE_ADD},
                {"line-remove", CSYSCMD_LINE_REMOVE},
                {"rem", CSYSCMD_REM},
                {"unrem", CSYSCMD_UNREM},
                {"list", CSYSCMD_LIST},
                {"apply", CSYSCMD_APPLY},
                {"undo", CSYSCMD_UNDO},
                {"drives", CSYSCMD_DRIVES}};

/* The subcommands by bit (1 << usCommand), for the options each takes. */
#define ONLY(us) (1ul << (us))
#define READS (ONLY(CSYSCMD_GET) | ONLY(CSYSCMD_LIST))
#define PLACES                                                                                     \
    (ONLY(CSYSCMD_SET) | ONLY(CSYSCMD_PATH_ADD) | ONLY(CSYSCMD_HELP_ADD) | ONLY(CSYSCMD_LINE_ADD))
#define EDITS                                                                                      \
    (PLACES | ONLY(CSYSCMD_UNSET) | ONLY(CSYSCMD_PATH_REMOVE) | ONLY(CSYSCMD_LINE_REMOVE) |        \
     ONLY(CSYSCMD_REM) | ONLY(CSYSCMD_UNREM))
#define RECORDS (EDITS | ONLY(CSYSCMD_APPLY)) /* --undo-file, --json */
#define RUNS (RECORDS | ONLY(CSYSCMD_UNDO))   /* the edit options */

/* Option codes beyond the characters of the short ones. */
enum {
    OPT_AT = 256,
    OPT_DIFF,
    OPT_DRY_RUN,
    OPT_CHECK,
    OPT_JSON,
    OPT_ALL,
    OPT_BACKUP,
    OPT_FOLLOW,
    OPT_STRICT,
    OPT_VERSION,
    OPT_UNDO_FILE,
    OPT_FORMAT,
    OPT_IMAGE_TIMEOUT,
    OPT_OPERAND = 1 /* getopt's code of an operand, with "-" leading its optstring */
};

static const struct option aLongOption[] = {{"at", required_argument, NULL, OPT_AT},
                                            {"diff", optional_argument, NULL, OPT_DIFF},
                                            {"dry-run", no_argument, NULL, OPT_DRY_RUN},
                                            {"check", no_argument, NULL, OPT_CHECK},
                                            {"json", no_argument, NULL, OPT_JSON},
                                            {"all", no_argument, NULL, OPT_ALL},
                                            {"verbose", no_argument, NULL, 'v'},
                                            {"backup", optional_argument, NULL, OPT_BACKUP},
                                            {"follow-symlinks", no_argument, NULL, OPT_FOLLOW},
                                            {"strict", no_argument, NULL, OPT_STRICT},
                                            {"existing", no_argument, NULL, OPT_STRICT},
                                            {"add", required_argument, NULL, 'a'},
                                            {"format", required_argument, NULL, OPT_FORMAT},
                                            {"image-timeout", required_argument, NULL,
                                             OPT_IMAGE_TIMEOUT},
                                            {"help", no_argument, NULL, 'h'},
                                            {"version", no_argument, NULL, OPT_VERSION},
                                            {"undo-file", required_argument, NULL, OPT_UNDO_FILE},
                                            {NULL, 0, NULL, 0}};

/* Which subcommands take an option, by its code. */
static ULONG TakenBy(int iOption)
{
    switch (iOption) {
    case OPT_AT:
        return PLACES;
    case OPT_DIFF:
    case OPT_DRY_RUN:
    case OPT_CHECK:
    case OPT_BACKUP:
    case 'v':
        return RUNS;
    case OPT_JSON:
        return READS | RECORDS | ONLY(CSYSCMD_DRIVES);
    case OPT_UNDO_FILE:
        return RECORDS;
    case 'a':
    case OPT_FORMAT:
    case OPT_IMAGE_TIMEOUT:
        return READS | RUNS | ONLY(CSYSCMD_DRIVES);
    case OPT_ALL:
        return ONLY(CSYSCMD_LIST);
    case OPT_FOLLOW:
        return READS | RUNS;
    case OPT_STRICT: /* the edits that may create a SET statement */
        return ONLY(CSYSCMD_SET) | ONLY(CSYSCMD_PATH_ADD) | ONLY(CSYSCMD_HELP_ADD);
    default:
        return 0;
    }
}

/* The option as a user writes it: "--name" or "-c". */
static void OptionName(int iOption, PSZ pszOut, size_t cbOut)
{
    for (const struct option *po = aLongOption; po->name != NULL; po++)
        if (po->val == iOption && iOption >= 256) {
            snprintf(pszOut, cbOut, "--%s", po->name);
            return;
        }
    snprintf(pszOut, cbOut, "-%c", iOption);
}

static APIRET Usage(CSYSARGS *pa, PCSZ pszFormat, PCSZ pszWord)
{
    CHAR szWord[64] = "";

    EscapeBytes(szWord, sizeof szWord, pszWord, strlen(pszWord));
    snprintf(pa->szError, sizeof pa->szError, pszFormat, szWord);
    return ERROR_INVALID_PARAMETER;
}

/* The value of --at for the subcommand; FALSE when it is none of its places. */
static BOOL ParsePlace(PCSZ psz, CSYSARGS *pa)
{
    static const struct {
        const char *pszName;
        USHORT usAt;
        ULONG flTakenBy;
    } aPlace[] = {
        {"end", CSYSCMD_AT_END, PLACES},
        {"start", CSYSCMD_AT_START, PLACES},
        {"before-last", CSYSCMD_AT_BEFORE_LAST, ONLY(CSYSCMD_SET) | ONLY(CSYSCMD_LINE_ADD)},
        {"after-last", CSYSCMD_AT_AFTER_LAST, ONLY(CSYSCMD_SET) | ONLY(CSYSCMD_LINE_ADD)},
    };
    ULONG flCommand = ONLY(pa->usCommand), ulLine = 0;
    BOOL fList = (flCommand & (ONLY(CSYSCMD_PATH_ADD) | ONLY(CSYSCMD_HELP_ADD))) != 0;

    pa->usAt = CSYSCMD_AT_NONE; /* a later --at replaces an earlier one whole */
    pa->ulLine = 0;
    pa->pszAtPath = NULL;

    for (size_t i = 0; i < sizeof aPlace / sizeof aPlace[0]; i++)
        if (strcmp(psz, aPlace[i].pszName) == 0 && (aPlace[i].flTakenBy & flCommand) != 0) {
            pa->usAt = aPlace[i].usAt;
            return TRUE;
        }
    if (fList && (strncmp(psz, "before:", 7) == 0 || strncmp(psz, "after:", 6) == 0)) {
        pa->usAt = psz[0] == 'b' ? CSYSCMD_AT_BEFORE : CSYSCMD_AT_AFTER;
        pa->pszAtPath = strchr(psz, ':') + 1;
        return TRUE;
    }
    if (fList || strncmp(psz, "line:", 5) != 0 || psz[5] == '\0')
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

/*
** The long options whose names begin with the cch bytes at pch, into
** szOut as "--one, --two" (one row of each code); returns how many.
*/
static int Candidates(PCSZ pch, size_t cch, PSZ szOut, size_t cbOut)
{
    int cFound = 0, iLast = 0;

    szOut[0] = '\0';
    for (const struct option *po = aLongOption; po->name != NULL; po++)
        if (strncmp(po->name, pch, cch) == 0 && po->val != iLast) {
            if (strlen(po->name) == cch)
                return 1; /* the option's whole name */
            size_t cchOut = strlen(szOut);
            snprintf(szOut + cchOut, cbOut - cchOut, "%s--%s", cFound != 0 ? ", " : "", po->name);
            cFound++, iLast = po->val;
        }
    return cFound;
}

/* Whether the word is "--", or "--" and the name of a long option (or a prefix of one). */
static BOOL NamesOption(PCSZ pszWord)
{
    CHAR szNames[8];

    if (strncmp(pszWord, "--", 2) != 0)
        return FALSE;
    if (pszWord[2] == '\0')
        return TRUE; /* the end of the options */
    return Candidates(pszWord + 2, strcspn(pszWord + 2, "="), szNames, sizeof szNames) != 0;
}

/* Whether the word after a bare --backup looks like a suffix meant for it (".sav"). */
static BOOL LooksLikeSuffix(PCSZ pszWord)
{
    return pszWord != NULL && pszWord[0] == '.' && pszWord[1] != '\0' &&
           strcmp(pszWord, "..") != 0 && strpbrk(pszWord, "/=") == NULL;
}

/* Takes the option iOption with its value pszValue (or NULL); pszNext is the word after it. */
static APIRET TakeOption(int iOption, PCSZ pszValue, PCSZ pszNext, CSYSARGS *pa)
{
    switch (iOption) {
    case 'a': /* with the --format given before it, as the virt tools take it */
        if (pa->cImages == CSYSCMD_MAX_IMAGES)
            return Usage(pa, "at most 8 disk images%s", "");
        pa->apszFormat[pa->cImages] = pa->pszFormat;
        pa->apszImage[pa->cImages++] = pszValue;
        break;
    case OPT_FORMAT:
        if (strcmp(pszValue, "auto") == 0)
            pa->pszFormat = NULL;
        else if (strcmp(pszValue, "raw") == 0 || strcmp(pszValue, "qcow2") == 0 ||
                 strcmp(pszValue, "vdi") == 0 || strcmp(pszValue, "vmdk") == 0 ||
                 strcmp(pszValue, "vpc") == 0)
            pa->pszFormat = pszValue;
        else
            return Usage(pa, "--format is raw, qcow2, vdi, vmdk, vpc or auto, not %s", pszValue);
        break;
    case OPT_IMAGE_TIMEOUT: {
        ULONG ulSeconds = 0;
        PCSZ psz = pszValue;
        for (; *psz >= '0' && *psz <= '9' && ulSeconds <= PLATFORM_IMAGE_TIME_MAX_S; psz++)
            ulSeconds = ulSeconds * 10 + (ULONG)(*psz - '0');
        if (*psz != '\0' || psz == pszValue || ulSeconds == 0 ||
            ulSeconds > PLATFORM_IMAGE_TIME_MAX_S)
            return Usage(pa, "--image-timeout is 1 to 86400 seconds, not %s", pszValue);
        pa->ulImageTimeout = ulSeconds;
        break;
    }
    case OPT_AT:
        if (NamesOption(pszValue))
            return Usage(pa, "--at needs a value, not the option %s", pszValue);
        if (!ParsePlace(pszValue, pa))
            return Usage(pa, "no such placement here: %s", pszValue);
        break;
    case OPT_DIFF:
        pa->flOptions |= CSYSCMD_DIFF;
        if (pszValue == NULL)
            pa->usDiff = CSYSCMD_DIFF_AUTO;
        else if (strcmp(pszValue, "plain") == 0)
            pa->usDiff = CSYSCMD_DIFF_PLAIN;
        else if (strcmp(pszValue, "visible") == 0)
            pa->usDiff = CSYSCMD_DIFF_VISIBLE;
        else
            return Usage(pa, "--diff is plain or visible, not %s", pszValue);
        break;
    case OPT_DRY_RUN:
        pa->flOptions |= CSYSCMD_DRY_RUN;
        break;
    case OPT_CHECK:
        pa->flOptions |= CSYSCMD_CHECK;
        break;
    case OPT_JSON:
        pa->flOptions |= CSYSCMD_JSON;
        break;
    case OPT_ALL:
        pa->flOptions |= CSYSCMD_ALL;
        break;
    case 'v':
        pa->flOptions |= CSYSCMD_VERBOSE;
        break;
    case OPT_BACKUP:
        pa->flOptions |= CSYSCMD_BACKUP;
        pa->pszBackup = pszValue != NULL ? pszValue : CSYSCMD_BACKUP_SUFFIX;
        if (pszValue == NULL && LooksLikeSuffix(pszNext))
            return Usage(pa, "--backup takes its suffix after '=': --backup=%s", pszNext);
        if (pa->pszBackup[0] == '\0' || strchr(pa->pszBackup, '/') != NULL)
            return Usage(pa, "a backup suffix is not empty and holds no '/': %s", pa->pszBackup);
        break;
    case OPT_FOLLOW:
        pa->flOptions |= CSYSCMD_FOLLOW_LINKS;
        break;
    case OPT_UNDO_FILE:
        if (pszValue[0] == '\0')
            return Usage(pa, "--undo-file needs a file name%s", "");
        pa->pszUndoFile = pszValue;
        break;
    case OPT_STRICT:
        pa->flOptions |= CSYSCMD_STRICT;
        break;
    }
    return NO_ERROR;
}

/* The operands after FILE, counted for the subcommand. */
static APIRET CheckOperands(CSYSARGS *pa)
{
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
    case CSYSCMD_LINE_ADD:
    case CSYSCMD_LINE_REMOVE:
        if (pa->cOperands == 0)
            return Usage(pa,
                         pa->usCommand == CSYSCMD_SET        ? "NAME=VALUE is missing%s"
                         : pa->usCommand == CSYSCMD_LINE_ADD ? "KEYWORD=VALUE is missing%s"
                                                             : "KEYWORD=FILE-NAME is missing%s",
                         "");
        for (int i = 0; i < pa->cOperands; i++)
            if (strchr(pa->ppszOperands[i], '=') == NULL)
                return Usage(pa,
                             pa->usCommand == CSYSCMD_SET ? "NAME=VALUE expected: %s"
                                                          : "KEYWORD=... expected: %s",
                             pa->ppszOperands[i]);
        break;
    case CSYSCMD_UNSET:
        if (pa->cOperands == 0)
            return Usage(pa, "NAME is missing%s", "");
        break;
    case CSYSCMD_REM:
    case CSYSCMD_UNREM:
        if (pa->cOperands == 0)
            return Usage(pa, "SELECTOR is missing%s", "");
        break;
    case CSYSCMD_APPLY:
        if (pa->cOperands > 1)
            return Usage(pa, "apply takes FILE and one SCRIPT%s", "");
        break;
    case CSYSCMD_UNDO:
        if (pa->cOperands != 1)
            return Usage(
                pa, pa->cOperands == 0 ? "LOG is missing%s" : "undo takes FILE and one LOG%s", "");
        break;
    case CSYSCMD_PATH_ADD:
    case CSYSCMD_PATH_REMOVE:
        if (pa->cOperands == 0)
            return Usage(pa, "LIST is missing%s", "");
        if (pa->cOperands == 1)
            return Usage(pa, "PATH is missing%s", "");
        break;
    default: /* help-add */
        if (pa->cOperands == 0)
            return Usage(pa, "PATH is missing%s", "");
        break;
    }
    return NO_ERROR;
}

APIRET ParseCsysArgs(int argc, char **argv, PCSZ *ppszOperands, CSYSARGS *pa)
{
    CHAR szOption[48];
    int cWords = 0, iOption;

    memset(pa, 0, sizeof *pa);
    pa->ppszOperands = ppszOperands;
    pa->usAt = CSYSCMD_AT_NONE;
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

    /*
     * The subcommand stands where getopt expects the program's name.  The
     * "-" leading the optstring hands over each operand in its place
     * (OPT_OPERAND), so that getopt permutes nothing and POSIXLY_CORRECT
     * cannot make an option after FILE an operand.
     */
    int cArgs = argc - 1;
    char **ppszArgs = argv + 1;
    opterr = 0;
    optind = 0; /* a fresh scan */
    while ((iOption = getopt_long(cArgs, ppszArgs, "-:hva:", aLongOption, NULL)) != -1) {
        PCSZ pszWord = ppszArgs[optind - 1]; /* the word just taken (a value: its option's) */
        if (iOption == OPT_OPERAND) {
            ppszOperands[cWords++] = optarg;
            continue;
        }
        if (iOption == '?') {
            if (optopt >= 256) {
                OptionName(optopt, szOption, sizeof szOption);
                return Usage(pa, "%s takes no value", szOption);
            }
            if (optopt != 0) {
                snprintf(szOption, sizeof szOption, "-%c", optopt);
                return Usage(pa, "no such option: %s", szOption);
            }
            CHAR szCandidates[CSYSCMD_CCH_ERROR / 2];
            size_t cchName = strcspn(pszWord, "=");
            snprintf(szOption, sizeof szOption, "%.*s", (int)cchName, pszWord);
            if (cchName > 2 &&
                Candidates(pszWord + 2, cchName - 2, szCandidates, sizeof szCandidates) > 1) {
                snprintf(pa->szError, sizeof pa->szError, "ambiguous option: %s (%s)", szOption,
                         szCandidates);
                return ERROR_INVALID_PARAMETER;
            }
            return Usage(pa, "no such option: %s", szOption);
        }
        if (iOption == ':') {
            OptionName(optopt, szOption, sizeof szOption);
            return Usage(pa, "%s needs a value", szOption);
        }
        if (iOption == 'h' || iOption == OPT_VERSION) { /* after any subcommand too */
            pa->usCommand = iOption == 'h' ? CSYSCMD_SHOW_HELP : CSYSCMD_VERSION_INFO;
            return NO_ERROR;
        }
        if ((TakenBy(iOption) & ONLY(pa->usCommand)) == 0) {
            OptionName(iOption, szOption, sizeof szOption);
            return Usage(pa, "no such option here: %s", szOption);
        }
        APIRET rc = TakeOption(iOption, optarg, optind < cArgs ? ppszArgs[optind] : NULL, pa);
        if (rc != NO_ERROR)
            return rc;
    }
    for (int i = optind; i < cArgs; i++) /* after "--" */
        ppszOperands[cWords++] = ppszArgs[i];
    if (pa->usCommand == CSYSCMD_DRIVES) {
        if (cWords != 0)
            return Usage(pa, "drives takes -a IMAGE... only, not %s", ppszOperands[0]);
        if (pa->cImages == 0)
            return Usage(pa, "drives needs -a IMAGE%s", "");
        pa->ppszOperands = ppszOperands;
        return NO_ERROR;
    }
    if (cWords == 0)
        return Usage(pa, "FILE is missing%s", "");
    pa->pszFile = ppszOperands[0];
    pa->ppszOperands = ppszOperands + 1;
    pa->cOperands = cWords - 1;
    return CheckOperands(pa);
}
