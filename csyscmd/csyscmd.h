/*
** csys, the command: reads and changes the SET statements of a CONFIG.SYS
** from a shell, through the engine (csys.h) and the reader and writer
** (configfile.h).
**
**   csys get      FILE NAME            the value of the last SET NAME=
**   csys set      FILE NAME=VALUE...   one read, every update, one write
**   csys help-add FILE PATH...         paths added to SET HELP unless listed
**   csys list     FILE                 each name's last SET statement
**
** Exit status: 0 done (get: found; --check: nothing to change), 1 get
** found nothing or --check found a change due, 2 trouble.  The pieces
** below are pure and are what the command is made of; CsysMain runs it.
*/
#ifndef CSYSCMD_CSYSCMD_H
#define CSYSCMD_CSYSCMD_H

#include <stdio.h>

#include "os2def.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef CSYSCMD_VERSION /* the build passes the project's */
#define CSYSCMD_VERSION "2.0.0"
#endif

#define CSYSCMD_EXIT_OK 0
#define CSYSCMD_EXIT_NO 1 /* get: no such statement; --check: a change is due */
#define CSYSCMD_EXIT_TROUBLE 2

/* Subcommands (usCommand). */
#define CSYSCMD_GET 1
#define CSYSCMD_SET 2
#define CSYSCMD_HELP_ADD 3
#define CSYSCMD_LIST 4
#define CSYSCMD_SHOW_HELP 5 /* -h, --help */
#define CSYSCMD_VERSION_INFO 6

/* Options (flOptions). */
#define CSYSCMD_DIFF 0x0001
#define CSYSCMD_DRY_RUN 0x0002
#define CSYSCMD_CHECK 0x0004

/* Placements (usAt), --at. */
#define CSYSCMD_AT_END 0
#define CSYSCMD_AT_START 1
#define CSYSCMD_AT_BEFORE_LAST 2
#define CSYSCMD_AT_AFTER_LAST 3
#define CSYSCMD_AT_LINE 4 /* before line ulLine */

#define CSYSCMD_CCH_ERROR 160

typedef struct _CSYSARGS {
    USHORT usCommand;
    ULONG flOptions;
    USHORT usAt;
    ULONG ulLine;                    /* CSYSCMD_AT_LINE: from 1 */
    PCSZ pszFile;                    /* FILE */
    PCSZ *ppszOperands;              /* what follows FILE, in order */
    int cOperands;                   /* how many */
    CHAR szError[CSYSCMD_CCH_ERROR]; /* a usage error, in words */
} CSYSARGS;

/*
** Parses the command line.  Options follow the subcommand, anywhere before
** "--"; --at takes its value as the next word or after '='.  The caller
** gives ppszOperands room for argc pointers.  Returns NO_ERROR, or
** ERROR_INVALID_PARAMETER with pa->szError saying what is wrong (a usage
** error).  Only the form is judged here, not the names and values.
*/
APIRET ParseCsysArgs(int argc, char *const *argv, PCSZ *ppszOperands, CSYSARGS *pa);

/*
** Why the word cannot be the name of a SET statement (empty, longer than
** CSYS_MAX_NAME, holding a blank, a tab, '=', CR, LF or 0x1A), or NULL
** when it can.
*/
PCSZ NameFault(PCSZ pszName);

/* Why the word cannot be a value (CR, LF, 0x1A), or NULL. */
PCSZ ValueFault(PCSZ pszValue);

/*
** Why the word cannot be a SET HELP path (empty, longer than
** CSYS_MAX_HELP_PATH, holding ';', CR, LF or 0x1A), or NULL.
*/
PCSZ HelpPathFault(PCSZ pszPath);

/*
** The offset of the start of line ulLine (from 1) of the text: its bytes
** before the first 0x1A (or its NUL), split after each LF.  One past the
** last line is the end of the text.  Returns -1 for any other number.
** *pcLines receives the number of lines.
*/
LONG LineOffset(PCSZ pszText, ULONG ulLine, PULONG pcLines);

/*
** Appends the bytes to pszOut (cbOut bytes, always NUL-terminated, cut to
** fit) so that each is visible: CR, LF and 0x1A as \r \n \x1a, other
** control bytes (tab included), DEL and bytes from 0x80 as \xHH; with
** fBackslash a backslash as \\, so the form is unambiguous.
*/
VOID ShowBytes(PSZ pszOut, size_t cbOut, const CHAR *pch, size_t cb, BOOL fBackslash);

/*
** Writes to pf the unified diff (three lines of context) that turns the
** bytes at pchOld into those at pchNew, both named pszName.  Lines end
** after each LF; every byte is shown as ShowBytes does with fBackslash,
** so each diff line is the file line with its line end made visible.
** Nothing is written when the two are equal.  Returns NO_ERROR,
** ERROR_NOT_ENOUGH_MEMORY, or ERROR_WRITE_FAULT when pf failed.
*/
APIRET WriteDiff(FILE *pf, PCSZ pszName, const CHAR *pchOld, size_t cbOld, const CHAR *pchNew,
                 size_t cbNew);

/* Runs the command; returns its exit status. */
int CsysMain(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* CSYSCMD_CSYSCMD_H */
