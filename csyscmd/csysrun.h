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
** A statement as an operand names it, in the engine's terms: "SET" and
** NAME, or a keyword of the table and a key (empty for every line of it).
*/
typedef struct _SELECTOR {
    USHORT usKind;                      /* CsysKeywordKind of szKeyword */
    CHAR szKeyword[CSYS_CCH_KEYWORD];   /* "SET" or the keyword, upper-cased */
    CHAR szKey[CSYS_MAX_HELP_PATH + 3]; /* NAME for SET, else the key or "" */
} SELECTOR;

/*
** The selector a word names: NAME (a SET name, or a keyword of the table
** standing for its statements), "SET NAME" (the SET statement even where
** NAME is a keyword), or with fKey also KEYWORD=KEY for a many-of-a-kind
** keyword.  Returns NULL, or why the word names no statement, in words
** that follow the word.
*/
PCSZ ParseSelector(PCSZ pszWord, size_t cchWord, BOOL fKey, SELECTOR *ps);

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

/*
** Disk images (-a): opens the images given for the run, and the reporting
** of their appliance (progress on a terminal, -v's phases); false,
** reported, when one cannot be used.
*/
bool UseImages(const CSYSARGS *pa);

/* Shuts the images' appliances down; false, reported, when one did not cleanly. */
bool EndImages(const CSYSARGS *pa);

/* csys drives: the partitions of the images with their letters; the exit status. */
int RunDrives(const CSYSARGS *pa);

#endif /* CSYSCMD_CSYSRUN_H */
