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

/* Until called with 0, reports name line ulLine after FILE: "csys: SCRIPT:3: ...". */
void ReportLine(ULONG ulLine);

/*
** TRUE: Report shows, after FILE and its line, only that the line was not
** taken, none of the words it was given: the bytes are another user's
** (a script reached through another user's directory).
*/
void ReportWithheld(bool fWithheld);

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

/*
** From now on, each engine edit EditText makes reports the spans it
** changed to pfnSpan with pv (csys.h, "What an edit changed"); NULL: none.
*/
void SetEditSpans(PCSYSSPANFN pfnSpan, PVOID pv);

/* Whether FILE is -, standard input. */
bool IsStdio(PCSZ pszFile);

/* ReadFileToBuffer's flags for FILE. */
ULONG ReadFlags(const CSYSARGS *pa);

/*
** Reads standard input whole into pcf as ReadFileToBuffer reads a file;
** nothing is open afterwards.
*/
APIRET ReadStandardInput(CONFIGFILE *pcf);

/*
** What an edit prints once it succeeded (the new text of standard input,
** the diff, -v); returns the exit status.
*/
int FinishEdit(const CSYSARGS *pa, CONFIGFILE *pcf, BOOL fChanged);

/*
** The subcommand's edits (EditText), and a result larger than
** CONFIG_MAX_FILE refused; false, reported.  *pcchText (when pcchText is
** not NULL) receives the text's length after the edits.
*/
bool EditWhole(CONFIGFILE *pcf, const CSYSARGS *pa, size_t *pcchText);

/*
** EditConfigFile on FILE for the run (pce's edit), its backup as --backup
** names it: FILE and the suffix, or with numbered (existing) FILE.~N~, N
** one past the highest beside the host file once it is read.
*/
APIRET EditRunFile(const CSYSARGS *pa, CONFIGEDIT *pce, CONFIGFILE *pcf);

/* That the run wrote FILE: a failure of standard output after it is then exit status 3. */
void NoteWritten(bool fFileWritten);

/* Why FILE could not be read or written, with the option that would follow a link. */
void ReportFile(PCSZ pszFile, PCSZ pszReason);

/* That the write replaced an earlier backup: the one beside the file replaced (a link's target). */
void ReportBackupReplaced(const CSYSARGS *pa, const CONFIGFILE *pcf);

/*
** An edit subcommand with --undo-file or --json: its edit recorded
** (csysrecord.h), the record written once the file is.  pszCommand is the
** subcommand's name.  Returns the exit status.
*/
int RunRecordedEdit(const CSYSARGS *pa, PCSZ pszCommand);

/*
** The end of a run with --undo-file: its record given LOG's name when
** iStatus, the run's exit status, is not trouble, else removed, so that
** exit status 2 leaves LOG as it was.  Returns the exit status.
*/
int SettleRecord(int iStatus);

/* apply: FILE, and SCRIPT or standard input; returns the exit status. */
int RunApply(const CSYSARGS *pa);

/* undo: FILE and LOG; returns 0 all reverted, 1 some left, 2 trouble. */
int RunUndo(const CSYSARGS *pa);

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
