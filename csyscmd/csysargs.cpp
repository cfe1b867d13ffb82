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

/* The subcommands: name, the words of its usage after "csys NAME", and what it does. */
static const struct {
    const char *pszName;
    // Codes must be non-zero, since 0 stands for every subcommand in the writers below and for an
    // unknown one in ParseCsysArgs. They also serve as bit numbers in ONLY, so each must stay
    // below the width of an unsigned long.
    USHORT usCommand;
    // WriteUsage may break a long line before the first " FILE " it finds here, so the blanks on
    // both sides matter. A usage that ends in FILE, or has none, stays on one line.
    const char *pszUsage;
    // Each newline makes WriteCommandSummary start an indented continuation line; the text itself
    // ends without one.
    const char *pszWhat;
} aCommand[] = {{"get", CSYSCMD_GET, "[-a IMAGE]... [--json] FILE NAME",
                 "print the value in force; of a keyword of many lines, each"},
                {"list", CSYSCMD_LIST, "[-a IMAGE]... [--all] [--json] FILE",
                 "NAME=VALUE of each SET name's last statement, in file order;\n"
                 "--all: every statement in force, names upper-cased"},
                {"set", CSYSCMD_SET,
                 "[-a IMAGE]... [--at PLACE] [--strict] [EDIT-OPTION...] FILE NAME=VALUE...",
                 "give each NAME its VALUE where its last statement stands, or\n"
                 "create the statement at PLACE"},
                {"unset", CSYSCMD_UNSET, "[-a IMAGE]... [--strict] [EDIT-OPTION...] FILE NAME...",
                 "remove every statement of each NAME"},
                {"path-add", CSYSCMD_PATH_ADD,
                 "[-a IMAGE]... [--at WHERE] [--strict] [EDIT-OPTION...] FILE LIST PATH...",
                 "add each PATH to the list LIST (LIBPATH or a SET name)\n"
                 "unless an element matches it; help-add is path-add HELP"},
                {"path-remove", CSYSCMD_PATH_REMOVE,
                 "[-a IMAGE]... [--strict] [EDIT-OPTION...] FILE LIST PATH...",
                 "remove every element of the list that matches a PATH"},
                {"help-add", CSYSCMD_HELP_ADD,
                 "[-a IMAGE]... [--at WHERE] [--strict] [EDIT-OPTION...] FILE PATH...",
                 "path-add HELP: add each PATH to the list of SET HELP"},
                {"line-add", CSYSCMD_LINE_ADD,
                 "[-a IMAGE]... [--at PLACE] [EDIT-OPTION...] FILE KEYWORD=VALUE...",
                 "replace the last line of the same keyword and file name, or\n"
                 "add the line after the last of its keyword (or at PLACE)"},
                {"line-remove", CSYSCMD_LINE_REMOVE,
                 "[-a IMAGE]... [--strict] [EDIT-OPTION...] FILE KEYWORD=FILE-NAME...",
                 "remove every line of the keyword and file name"},
                {"rem", CSYSCMD_REM, "[-a IMAGE]... [--strict] [EDIT-OPTION...] FILE SELECTOR...",
                 "put REM before every matching line"},
                {"unrem", CSYSCMD_UNREM,
                 "[-a IMAGE]... [--strict] [EDIT-OPTION...] FILE SELECTOR...",
                 "take REM off every matching remark"},
                {"apply", CSYSCMD_APPLY, "[-a IMAGE]... [EDIT-OPTION...] FILE [SCRIPT]",
                 "make the edits of SCRIPT (one a line, as the subcommands\n"
                 "take them; - or none: standard input) in one read and one\n"
                 "write, all or none"},
                {"undo", CSYSCMD_UNDO, "[-a IMAGE]... [EDIT-OPTION...] FILE LOG",
                 "revert, last first, each change the undo record LOG holds\n"
                 "whose lines still stand as that run left them"},
                {"drives", CSYSCMD_DRIVES, "[--json] [--format=FORMAT] -a IMAGE...",
                 "the partitions of the disk images with their drive letters"}};

/* The subcommands by bit (1 << usCommand), for the options each takes. */
#define ONLY(us) (1ul << (us))
#define READS (ONLY(CSYSCMD_GET) | ONLY(CSYSCMD_LIST))
// The subcommands that can create something and so need to be told where: this is the set that
// takes --at.
#define PLACES                                                                                     \
    (ONLY(CSYSCMD_SET) | ONLY(CSYSCMD_PATH_ADD) | ONLY(CSYSCMD_HELP_ADD) | ONLY(CSYSCMD_LINE_ADD))
// The single edits. apply and undo stay out, because options such as --strict are checked against
// this set, and they join in RECORDS and RUNS.
#define EDITS                                                                                      \
    (PLACES | ONLY(CSYSCMD_UNSET) | ONLY(CSYSCMD_PATH_REMOVE) | ONLY(CSYSCMD_LINE_REMOVE) |        \
     ONLY(CSYSCMD_REM) | ONLY(CSYSCMD_UNREM))
#define RECORDS (EDITS | ONLY(CSYSCMD_APPLY)) /* --undo-file, --json */
#define RUNS (RECORDS | ONLY(CSYSCMD_UNDO))   /* the edit options */

/* Option codes beyond the characters of the short ones. */
enum {
    // Codes from 256 up cannot collide with a character, so OptionName and the error branch of
    // ParseCsysArgs can tell an option without a short form by its code alone.
    OPT_AT = 256,
    OPT_DIFF,
    OPT_CHECK,
    OPT_JSON,
    OPT_ALL,
    OPT_BACKUP,
    OPT_FOLLOW,
    OPT_STRICT,
    OPT_VERSION,
    OPT_UNDO_FILE,
    OPT_FORMAT,
    OPT_SUFFIX,
    OPT_IMAGE_TIMEOUT,
    OPT_OPERAND = 1 /* getopt's code of an operand, with "-" leading its optstring */
};

// Where two rows share a code, as strict and existing do, OptionName reports the first one. Rows
// of one code belong next to each other, because Candidates compares a row with the last one it
// listed. The row of NULLs ends the scan for getopt_long and for the loops here.
static const struct option aLongOption[] = {{"at", required_argument, NULL, OPT_AT},
                                            {"diff", optional_argument, NULL, OPT_DIFF},
                                            {"dry-run", no_argument, NULL, 'n'},
                                            {"check", no_argument, NULL, OPT_CHECK},
                                            {"json", no_argument, NULL, OPT_JSON},
                                            {"all", no_argument, NULL, OPT_ALL},
                                            {"verbose", no_argument, NULL, 'v'},
                                            {"backup", optional_argument, NULL, OPT_BACKUP},
                                            {"suffix", required_argument, NULL, OPT_SUFFIX},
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
    // The answer is a mask that ParseCsysArgs tests against the bit of the subcommand, and
    // WriteOptionHelp uses the same mask, so what is accepted and what is shown cannot drift
    // apart.
    switch (iOption) {
    case OPT_AT:
        return PLACES;
    case OPT_DIFF:
    case 'n':
    case OPT_CHECK:
    case OPT_BACKUP:
    case OPT_SUFFIX:
    case 'v':
        return RUNS;
    case OPT_JSON:
        return READS | RECORDS | ONLY(CSYSCMD_DRIVES);
    case OPT_UNDO_FILE:
        return RECORDS;
    case 'a':
    // These two qualify -a, so they go wherever -a goes.
    case OPT_FORMAT:
    case OPT_IMAGE_TIMEOUT:
        return READS | RUNS | ONLY(CSYSCMD_DRIVES);
    case OPT_ALL:
        return ONLY(CSYSCMD_LIST);
    case OPT_FOLLOW:
        return READS | RUNS;
    // line-add is taken out because it creates lines and no SET statement, and has no selection
    // that could come up empty.
    case OPT_STRICT: /* create no SET statement; select at least one line or element */
        return EDITS & ~ONLY(CSYSCMD_LINE_ADD);
    // -h and --version land here too. ParseCsysArgs acts on them before it asks, and
    // WriteOptionHelp treats 'h' apart.
    default:
        return 0;
    }
}

/*
** The help of each option, in the order --help shows them: its code, the
** subcommands a row is for when the option reads otherwise for others (0:
** all that take it), its words.  Rows after an empty one are the edit
** options.
*/
static const struct {
    int iOption;
    // This narrows the mask of TakenBy and cannot widen it: a subcommand named here that does not
    // take the option still gets no help row.
    ULONG flFor;
    const char *pszHelp;
} aOptionHelp[] = {
    {OPT_AT, ONLY(CSYSCMD_SET) | ONLY(CSYSCMD_LINE_ADD),
     "  --at PLACE       end, start, before-last, after-last, or line:N (before\n"
     "                   line N; one past the last line is the end)\n"},
    {OPT_AT, ONLY(CSYSCMD_PATH_ADD) | ONLY(CSYSCMD_HELP_ADD),
     "  --at WHERE       start, end, before:P or after:P (the first element that\n"
     "                   matches P; when none does, the end)\n"},
    {OPT_JSON, 0, "  --json           one JSON document (get, list, an edit, apply, drives)\n"},
    {OPT_ALL, 0, "  --all            list: every statement of the table too\n"},
    {OPT_STRICT, ONLY(CSYSCMD_SET) | ONLY(CSYSCMD_PATH_ADD) | ONLY(CSYSCMD_HELP_ADD),
     "  --strict, --existing  set, path-add, help-add: create no SET statement\n"},
    {OPT_STRICT, EDITS & ~PLACES,
     "  --strict, --existing  unset, path-remove, line-remove, rem, unrem: exit 2,\n"
     "                   writing nothing, when an operand selects nothing\n"
     "                   (without it: said on standard error, exit 0)\n"},
    {OPT_FOLLOW, 0, "  --follow-symlinks  follow links anywhere (unsafe on trees others own)\n"},
    {'a', 0,
     "  -a IMAGE         FILE is an OS/2 path on the drives of this disk image\n"
     "                   (repeatable: the disks of one machine, in order)\n"},
    {OPT_FORMAT, 0,
     "  --format=FORMAT  raw, qcow2, vdi, vmdk, vpc, or auto, for the -a after it\n"},
    {OPT_IMAGE_TIMEOUT, 0,
     "  --image-timeout=SECONDS  the time each image's machine is given for all\n"
     "                   its work (default 120)\n"},
    {'h', 0, "  -h, --help       print this help; --version: the version\n"},
    {0, 0, NULL},
    {OPT_DIFF, 0,
     "  --diff[=FORM]    print the change as a unified diff: plain (what patch\n"
     "                   applies) or visible (every byte shown); without FORM,\n"
     "                   plain into a pipe or file and visible on a terminal\n"},
    {'n', 0, "  -n, --dry-run    write nothing\n"},
    {OPT_CHECK, 0,
     "  --check          write nothing; exit 1 when a change is due, 0 when none is\n"},
    {OPT_BACKUP, 0,
     "  --backup[=CONTROL]  keep the old file: simple (FILE" CSYSCMD_BACKUP_SUFFIX
     " or FILESUFFIX, the\n"
     "                   default, also never), numbered (FILE.~N~, also t),\n"
     "                   existing (numbered when FILE has one, also nil), none\n"
     "                   (also off); another value is the suffix (--backup=.sav)\n"},
    {OPT_SUFFIX, 0, "  --suffix=SUFFIX  the simple backup's suffix; implies --backup\n"},
    {'v', 0,
     "  -v, --verbose    say FILE: changed (would change) or FILE: unchanged on\n"
     "                   standard error\n"},
    {OPT_UNDO_FILE, 0, "  --undo-file=LOG  write what the run changed to LOG, for undo\n"},
};

// With usCommand 0 every subcommand is listed, followed by the line for the global options;
// otherwise the one whose code matches.
void WriteUsage(FILE *pf, USHORT usCommand)
{
    PCSZ pszLead = "usage: ";

    for (size_t i = 0; i < sizeof aCommand / sizeof aCommand[0]; i++) {
        if (usCommand != 0 && aCommand[i].usCommand != usCommand)
            continue;
        // The blanks in the search keep it from stopping at words such as FILE-NAME. For list and
        // drives it finds nothing.
        PCSZ pszUsage = aCommand[i].pszUsage, pszFile = strstr(pszUsage, " FILE ");
        // For set this is 7 + 5 + 3 + 1 = 16, the column where the options begin and to which a
        // second line is indented.
        int cchLead = (int)(7 + 5 + strlen(aCommand[i].pszName) + 1); /* "usage: csys NAME " */
        // The usage of set is 73 characters long, and 16 + 73 = 89 passes 79, so it is split
        // before FILE. That of get has 32, and 16 + 32 = 48 fits. The field width cchLead with an
        // empty string prints the indent, and pszFile + 1 skips the blank at the break.
        if (cchLead + strlen(pszUsage) > 79 && pszFile != NULL)       /* FILE and the rest below */
            fprintf(pf, "%scsys %s %.*s\n%*s%s\n", pszLead, aCommand[i].pszName,
                    (int)(pszFile - pszUsage), pszUsage, cchLead, "", pszFile + 1);
        else
            fprintf(pf, "%scsys %s %s\n", pszLead, aCommand[i].pszName, pszUsage);
        // Seven blanks, as wide as "usage: ", keep the later lines aligned under the first.
        pszLead = "       ";
    }
    if (usCommand == 0)
        fprintf(pf, "%scsys -h | --help | --version\n", pszLead);
}

void WriteCommandSummary(FILE *pf, USHORT usCommand)
{
    for (size_t i = 0; i < sizeof aCommand / sizeof aCommand[0]; i++) {
        if (usCommand != 0 && aCommand[i].usCommand != usCommand)
            continue;
        PCSZ psz = aCommand[i].pszWhat;
        // Two blanks and a 13-wide field make 15 columns, the same 15 the continuation lines are
        // padded to; change both together. The longest names, such as path-remove, have 11
        // characters.
        fprintf(pf, "  %-13s", aCommand[i].pszName);
        // Each pass prints the text up to a newline and then indents the next line, so the last
        // piece, or the whole text when it has no newline, is left for the final fprintf.
        for (PCSZ pszLF; (pszLF = strchr(psz, '\n')) != NULL; psz = pszLF + 1)
            fprintf(pf, "%.*s\n%15s", (int)(pszLF - psz), psz, "");
        fprintf(pf, "%s\n", psz);
    }
}

void WriteOptionHelp(FILE *pf, USHORT usCommand)
{
    // Without a subcommand all bits are set, so no row is dropped for its subcommand, and both
    // rows of --at and of --strict appear.
    ULONG flCommand = usCommand != 0 ? ONLY(usCommand) : ~(ULONG)0;
    BOOL fEditOptions = FALSE;

    for (size_t i = 0; i < sizeof aOptionHelp / sizeof aOptionHelp[0]; i++) {
        if (aOptionHelp[i].pszHelp == NULL) {
            // The heading is only noted here and printed with the first edit option that passes
            // the test below. Thus get, list and drives, which take none of them, show no empty
            // heading.
            fEditOptions = TRUE;
            continue;
        }
        ULONG flFor = aOptionHelp[i].flFor != 0 ? aOptionHelp[i].flFor : ~(ULONG)0;
        // TakenBy gives 0 for 'h', which would hide the help row, so it gets all bits here.
        ULONG flTaken = aOptionHelp[i].iOption == 'h' ? ~(ULONG)0 : TakenBy(aOptionHelp[i].iOption);
        // The three masks must share a bit. For set, the first --at row passes, since PLACES and
        // the row's own mask both hold set; the second row, for the path lists, drops out.
        if ((flTaken & flFor & flCommand) == 0)
            continue;
        if (fEditOptions) {
            fputs("Edit options:\n", pf);
            fEditOptions = FALSE;
        }
        fputs(aOptionHelp[i].pszHelp, pf);
    }
}

/* The option as a user writes it: "--name" or "-c". */
static void OptionName(int iOption, PSZ pszOut, size_t cbOut)
{
    // An option that has a short form is named by it however it was typed: 'n' gives "-n", while
    // OPT_CHECK gives "--check".
    for (const struct option *po = aLongOption; po->name != NULL; po++)
        if (po->val == iOption && iOption >= 256) {
            snprintf(pszOut, cbOut, "--%s", po->name);
            return;
        }
    snprintf(pszOut, cbOut, "-%c", iOption);
}

// Leaves the message in pa->szError and returns the error code, so that callers can write "return
// Usage(...)". The format must hold exactly one %s and pszWord must not be NULL; a message without
// a word ends in %s and passes "".
static APIRET Usage(CSYSARGS *pa, PCSZ pszFormat, PCSZ pszWord)
{
    CHAR szWord[64] = "";

    // What the user typed goes through EscapeBytes into a buffer of 64 before it enters the
    // message.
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
        // A word that another subcommand takes is passed over here and ends as an unknown place:
        // path-add accepts end and start but not after-last.
        ULONG flTakenBy;
    } aPlace[] = {
        {"end", CSYSCMD_AT_END, PLACES},
        {"start", CSYSCMD_AT_START, PLACES},
        {"before-last", CSYSCMD_AT_BEFORE_LAST, ONLY(CSYSCMD_SET) | ONLY(CSYSCMD_LINE_ADD)},
        {"after-last", CSYSCMD_AT_AFTER_LAST, ONLY(CSYSCMD_SET) | ONLY(CSYSCMD_LINE_ADD)},
    };
    // Relies on usCommand being set and on ParseCsysArgs having refused --at for subcommands
    // outside PLACES. So when fList is FALSE the subcommand is set or line-add.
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
        // The first colon ends the keyword, so a drive letter survives: before:C:\OS2 gives
        // C:\OS2. The pointer goes into the argument itself, nothing is copied.
        pa->pszAtPath = strchr(psz, ':') + 1;
        return TRUE;
    }
    // line:N is for set and line-add; a list has elements and no line numbers to count.
    if (fList || strncmp(psz, "line:", 5) != 0 || psz[5] == '\0')
        return FALSE;
    for (psz += 5; *psz != '\0'; psz++) {
        // The bound is checked before the multiplication. (0x7FFFFFFF - 9) / 10 is 214748363, so
        // the largest number that gets through is 2147483639, which still fits a signed 32-bit
        // value. A sign, a blank or any other character is refused.
        if (*psz < '0' || *psz > '9' || ulLine > (0x7FFFFFFFu - 9) / 10)
            return FALSE;
        ulLine = ulLine * 10 + (ULONG)(*psz - '0');
    }
    // Lines count from 1, so line:0 and line:00 are no places.
    if (ulLine == 0)
        return FALSE;
    // Stored once the whole number has been checked; a refused value leaves CSYSCMD_AT_NONE from
    // the reset above.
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
    // 0 is the code of no option, so the first match is not taken for a repeat.
    int cFound = 0, iLast = 0;

    szOut[0] = '\0';
    for (const struct option *po = aLongOption; po->name != NULL; po++)
        if (strncmp(po->name, pch, cch) == 0 && po->val != iLast) {
            // A full name is not ambiguous even if longer names begin with it. szOut may be
            // incomplete then, so callers use it when the result is above 1.
            if (strlen(po->name) == cch)
                return 1; /* the option's whole name */
            size_t cchOut = strlen(szOut);
            // For "ver" this builds "--verbose, --version" and the count reaches 2. When szOut is
            // full, snprintf cuts the text but the counting goes on, so the result does not depend
            // on the size of the buffer.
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
    // The part from '=' on is left off, so --diff=plain counts as an option as well. Just the
    // count matters here, which is why a buffer of 8 will do for names that are thrown away.
    return Candidates(pszWord + 2, strcspn(pszWord + 2, "="), szNames, sizeof szNames) != 0;
}

/* Whether the word after a bare --backup looks like a suffix meant for it (".sav"). */
static BOOL LooksLikeSuffix(PCSZ pszWord)
{
    // A lone "." and ".." are directories, a word with '/' is a path and one with '=' an
    // assignment; each of these may be an honest operand after a bare --backup.
    return pszWord != NULL && pszWord[0] == '.' && pszWord[1] != '\0' &&
           strcmp(pszWord, "..") != 0 && strpbrk(pszWord, "/=") == NULL;
}

/*
** The CONTROL word of --backup that the value names, as coreutils takes
** it: the whole word or, unless fWhole, a prefix of words of one meaning;
** CSYSCMD_BACKUP_SIMPLE..., -1 for none (a suffix), -2 for an ambiguous one.
*/
static int BackupControl(PCSZ pszValue, BOOL fWhole)
{
    static const struct {
        const char *pszWord;
        USHORT usBackup;
    } aControl[] = {{"none", CSYSCMD_BACKUP_NONE},         {"off", CSYSCMD_BACKUP_NONE},
                    {"numbered", CSYSCMD_BACKUP_NUMBERED}, {"t", CSYSCMD_BACKUP_NUMBERED},
                    {"existing", CSYSCMD_BACKUP_EXISTING}, {"nil", CSYSCMD_BACKUP_EXISTING},
                    {"simple", CSYSCMD_BACKUP_SIMPLE},     {"never", CSYSCMD_BACKUP_SIMPLE}};
    size_t cch = strlen(pszValue);
    // -1 means nothing matched yet. After -2 neither branch below can change the value, so an
    // ambiguity stays one.
    int iFound = -1;

    for (size_t i = 0; i < sizeof aControl / sizeof aControl[0]; i++) {
        // A whole word wins at once, even after prefixes have matched, so "t" or "nil" is settled
        // whatever else begins with it.
        if (strcmp(pszValue, aControl[i].pszWord) == 0)
            return aControl[i].usBackup;
        // An empty value would be a prefix of every word, so it is kept out and ends as -1.
        if (fWhole || cch == 0 || strncmp(pszValue, aControl[i].pszWord, cch) != 0)
            continue;
        // "n" begins none and numbered, which differ in meaning, and gives -2. "nu" finds numbered
        // alone, and "ne" finds never, which means simple.
        if (iFound >= 0 && iFound != aControl[i].usBackup)
            iFound = -2;
        else if (iFound == -1)
            iFound = aControl[i].usBackup;
    }
    return iFound;
}

/* Takes the option iOption with its value pszValue (or NULL); pszNext is the word after it. */
static APIRET TakeOption(int iOption, PCSZ pszValue, PCSZ pszNext, CSYSARGS *pa)
{
    int iControl;

    switch (iOption) {
    case 'a': /* with the --format given before it, as the virt tools take it */
        // Checked before the store, as cImages is the index into both arrays.
        if (pa->cImages == CSYSCMD_MAX_IMAGES)
            return Usage(pa, "at most 8 disk images%s", "");
        // The two arrays run in parallel, and a format holds until the next --format. In
        // "--format=raw -a A -a B" both images are raw; in "-a A --format=raw" A keeps NULL, as
        // with auto.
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
        // The loop stops as soon as the sum passes the maximum, so a long row of digits cannot
        // overflow it. The test below then refuses that sum, and also an empty value, zero, and
        // anything after the digits, such as the s of 90s.
        for (; *psz >= '0' && *psz <= '9' && ulSeconds <= PLATFORM_IMAGE_TIME_MAX_S; psz++)
            ulSeconds = ulSeconds * 10 + (ULONG)(*psz - '0');
        if (*psz != '\0' || psz == pszValue || ulSeconds == 0 ||
            ulSeconds > PLATFORM_IMAGE_TIME_MAX_S)
            return Usage(pa, "--image-timeout is 1 to 86400 seconds, not %s", pszValue);
        pa->ulImageTimeout = ulSeconds;
        break;
    }
    case OPT_AT:
        // getopt gives --at the following word whatever it is, so in "--at --diff FILE" the option
        // would vanish into the value. This check names the real mistake.
        if (NamesOption(pszValue))
            return Usage(pa, "--at needs a value, not the option %s", pszValue);
        if (!ParsePlace(pszValue, pa))
            return Usage(pa, "no such placement here: %s", pszValue);
        break;
    case OPT_DIFF:
        pa->flOptions |= CSYSCMD_DIFF;
        // getopt hands over an optional value only when it is joined with '=', so a word after a
        // bare --diff remains an operand.
        if (pszValue == NULL)
            pa->usDiff = CSYSCMD_DIFF_AUTO;
        else if (strcmp(pszValue, "plain") == 0)
            pa->usDiff = CSYSCMD_DIFF_PLAIN;
        else if (strcmp(pszValue, "visible") == 0)
            pa->usDiff = CSYSCMD_DIFF_VISIBLE;
        else
            return Usage(pa, "--diff is plain or visible, not %s", pszValue);
        break;
    case 'n':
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
    case OPT_BACKUP: /* a CONTROL word, or else a suffix */
        pa->flOptions |= CSYSCMD_BACKUP;
        // Without '=' the word after --backup would become the FILE operand. The match is for
        // whole words, so "--backup none" is refused, while a file called "no" is still taken as a
        // file.
        if (pszValue == NULL && pszNext != NULL && strcmp(pszNext, "--") != 0 &&
            BackupControl(pszNext, TRUE) >= 0)
            return Usage(pa, "--backup takes its CONTROL after '=': --backup=%s", pszNext);
        if (pszValue == NULL && LooksLikeSuffix(pszNext))
            return Usage(pa, "--backup takes its suffix after '=': --backup=%s", pszNext);
        // A bare --backup asks for a backup but leaves the kind and suffix given earlier:
        // --backup=numbered followed by --backup stays numbered.
        if (pszValue == NULL)
            break;
        // CONTROL words are tried before suffixes. --backup=n is ambiguous and refused,
        // --backup=nu is numbered, and --backup=.sav matches no word and goes on as a suffix.
        if ((iControl = BackupControl(pszValue, FALSE)) == -2)
            return Usage(pa, "ambiguous --backup CONTROL: %s", pszValue);
        if (iControl >= 0) {
            pa->usBackup = (USHORT)iControl;
            break;
        }
        // An empty value, --backup=, also arrives here, and the suffix check it falls into refuses
        // it.
        pa->usBackup = CSYSCMD_BACKUP_SIMPLE; /* no CONTROL word: a suffix */
        [[fallthrough]];
    case OPT_SUFFIX: /* implies --backup, as for coreutils */
        pa->flOptions |= CSYSCMD_BACKUP;
        // --suffix alone leaves usBackup as it is, so it does not turn a numbered backup into a
        // simple one. The suffix is appended to the file's name, where a '/' would point into
        // another directory.
        pa->pszBackup = pszValue;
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
    // FILE has already been taken off, so cOperands counts what follows it. drives does not come
    // here, as ParseCsysArgs finishes it earlier.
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
        // All operands are checked before the command line is accepted, so a malformed last one is
        // reported before the run starts.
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
        // No operand is fine here: the script then comes from standard input.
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
        // The first operand is the list, so one operand means that a list was named but no path.
        if (pa->cOperands == 1)
            return Usage(pa, "PATH is missing%s", "");
        break;
    // The list is implied for help-add, so a single operand is enough where path-add needs two.
    default: /* help-add */
        if (pa->cOperands == 0)
            return Usage(pa, "PATH is missing%s", "");
        break;
    }
    return NO_ERROR;
}

// Fills pa from the command line; on failure the message is in pa->szError and the result is
// ERROR_INVALID_PARAMETER. ppszOperands is the caller's array and needs room for every word after
// the subcommand, argc - 2 at most. The operands and option values kept in pa point into argv, and
// pa->ppszOperands into the caller's array, so both must outlive pa.
APIRET ParseCsysArgs(int argc, char **argv, PCSZ *ppszOperands, CSYSARGS *pa)
{
    CHAR szOption[48];
    int cWords = 0, iOption;

    // Everything not set below starts as 0 or NULL, which later steps rely on: no images, no
    // operands, no flags.
    memset(pa, 0, sizeof *pa);
    pa->ppszOperands = ppszOperands;
    pa->usAt = CSYSCMD_AT_NONE;
    pa->pszBackup = CSYSCMD_BACKUP_SUFFIX;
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
    // The search above left the 0 from memset, so no name matched. A leading '-' gets its own
    // message because options belong after the subcommand.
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
    // From here on, indexes such as optind count from the subcommand: ppszArgs[1] is the first
    // word after it.
    char **ppszArgs = argv + 1;
    // getopt prints nothing itself; the messages are made here. The ':' after the '-' in the
    // optstring makes a missing value return ':' instead of '?', so the two errors can be told
    // apart.
    opterr = 0;
    // For GNU getopt 0 also resets its inner state and makes it read the leading characters of the
    // optstring anew, which 1 would not do after an earlier scan.
    optind = 0; /* a fresh scan */
    while ((iOption = getopt_long(cArgs, ppszArgs, "-:hvna:", aLongOption, NULL)) != -1) {
        PCSZ pszWord = ppszArgs[optind - 1]; /* the word just taken (a value: its option's) */
        if (iOption == OPT_OPERAND) {
            ppszOperands[cWords++] = optarg;
            continue;
        }
        if (iOption == '?') {
            // A long option given a value it does not take leaves its code in optopt: --check=1
            // arrives as OPT_CHECK and is reported as "--check takes no value".
            if (optopt >= 256) {
                OptionName(optopt, szOption, sizeof szOption);
                return Usage(pa, "%s takes no value", szOption);
            }
            if (optopt != 0) {
                snprintf(szOption, sizeof szOption, "-%c", optopt);
                return Usage(pa, "no such option: %s", szOption);
            }
            // optopt is 0 for a long name that is unknown or ambiguous, and getopt does not say
            // which, so Candidates counts again. Half of the message's size leaves room for the
            // words around the list.
            CHAR szCandidates[CSYSCMD_CCH_ERROR / 2];
            size_t cchName = strcspn(pszWord, "=");
            snprintf(szOption, sizeof szOption, "%.*s", (int)cchName, pszWord);
            // More than two characters means that a name follows the dashes; an empty one would
            // match every option.
            if (cchName > 2 &&
                Candidates(pszWord + 2, cchName - 2, szCandidates, sizeof szCandidates) > 1) {
                // Written directly, because Usage takes one word and its buffer of 64 would cut
                // the list short. For --ver the message names --verbose and --version.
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
        if (iOption == 'h' || iOption == OPT_VERSION) {         /* after any subcommand too */
            // The subcommand must be saved before the next line overwrites it. "csys set -h" thus
            // asks for the help of set alone; the words after -h are not looked at, and no FILE is
            // required.
            pa->usHelpFor = iOption == 'h' ? pa->usCommand : 0; /* its own help */
            pa->usCommand = iOption == 'h' ? CSYSCMD_SHOW_HELP : CSYSCMD_VERSION_INFO;
            return NO_ERROR;
        }
        // Asked before TakeOption, whose cases can therefore assume that the option belongs to the
        // subcommand.
        if ((TakenBy(iOption) & ONLY(pa->usCommand)) == 0) {
            OptionName(iOption, szOption, sizeof szOption);
            if (strncmp(pszWord, "--", 2) == 0) /* as written: --dry-run, not -n */
                snprintf(szOption, sizeof szOption, "%.*s", (int)strcspn(pszWord, "="), pszWord);
            return Usage(pa, "no such option here: %s", szOption);
        }
        // The next word is passed for the checks of a bare --backup, and is NULL at the end of the
        // line. TakeOption does not consume it.
        APIRET rc = TakeOption(iOption, optarg, optind < cArgs ? ppszArgs[optind] : NULL, pa);
        if (rc != NO_ERROR)
            return rc;
    }
    // Without "--" optind has reached cArgs by now, since operands were handed over in the loop,
    // and nothing is copied. After it every word is an operand, even one that starts with '-'.
    for (int i = optind; i < cArgs; i++) /* after "--" */
        ppszOperands[cWords++] = ppszArgs[i];
    // Decided after the whole scan, so the order does not matter: --suffix=.old sets the flag
    // before or after --backup=none, and either way it is cleared. Of several CONTROL words the
    // last counts.
    if (pa->usBackup == CSYSCMD_BACKUP_NONE) /* none, off: whatever else asked for one */
        pa->flOptions &= ~(ULONG)CSYSCMD_BACKUP;
    // Must come before the check for FILE, because drives works on images alone and has none.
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
    // The first operand, wherever it stood among the options, is FILE. The rest is the same array
    // seen from its second element, with the count lowered to match, as CheckOperands expects.
    pa->ppszOperands = ppszOperands + 1;
    pa->cOperands = cWords - 1;
    return CheckOperands(pa);
}
