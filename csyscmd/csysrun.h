/*
** What the units of the csys command share among themselves: reports,
** the selectors of statements, the edits and the looks.  Not installed.
*/
#ifndef CSYSCMD_CSYSRUN_H
#define CSYSCMD_CSYSRUN_H

#include "configfile.h"
#include "csys.h"
#include "csyscmd.h"

/* "csys: FILE: " and the rest, one line on stderr, every byte of it escaped. */
void Report(PCSZ pszFile, PCSZ pszFormat, ...) __attribute__((format(printf, 2, 3)));

/*
** The statement an operand names, in the engine's terms (CsysSplitSelector):
** "SET" and NAME, or a keyword of the table and a key (NULL for every line
** of it).
*/
typedef struct _NAMED {
    USHORT usKind;                    /* CsysKeywordKind of szKeyword */
    CHAR szKeyword[CSYS_CCH_KEYWORD]; /* "SET" or the keyword, upper-cased */
    PCSZ pszKey;                      /* NAME for SET, else the key or NULL: in the word */
} NAMED;

/*
** The statement a word names: NAME (a SET name, or a keyword of the table
** standing for its statements), "SET NAME" (the SET statement even where
** NAME is a keyword), or with fKey also KEYWORD=KEY for a many-of-a-kind
** keyword.  Returns the engine's reason when the word names none, else
** CSYS_REASON_NONE.  pn->pszKey points into the word.
*/
ULONG ParseSelector(PCSZ pszWord, BOOL fKey, NAMED *pn);

/*
** Checks the operands of the subcommand (names, values, paths, selectors)
** and reports the first fault; false then.
*/
bool OperandsFit(const CSYSARGS *pa);

/*
** Makes the subcommand's edits on the text, all operands in order, as a
** layer over the engine; false, reported, when one is refused (the text is
** then to be dropped).
*/
bool EditText(CONFIGFILE *pcf, const CSYSARGS *pa);

/* Prints what get or list finds in the text; returns the exit status. */
int LookText(const CSYSARGS *pa, PSZ pszText, BOOL fTerminal);

#endif /* CSYSCMD_CSYSRUN_H */
