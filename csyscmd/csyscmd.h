/*
** csys, the command: reads and changes the statements of a CONFIG.SYS
** from a shell, through the engine (csys.h) and the reader and writer
** (configfile.h).  Its subcommands and options are in csys(1).
**
** Exit status: 0 done (get: found; --check: nothing to change), 1 get
** found nothing or --check found a change due, 2 trouble (the file left
** as it was), 3 the file written but standard output failed.  The pieces
** below are what the command is made of; CsysMain runs it.
*/
#ifndef CSYSCMD_CSYSCMD_H
#define CSYSCMD_CSYSCMD_H

#include <stdio.h>

#include "os2def.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef CSYSCMD_VERSION /* the build passes the project's; a build without it says so */
#define CSYSCMD_VERSION "(version unknown)"
#endif

#define CSYSCMD_EXIT_OK 0
#define CSYSCMD_EXIT_NO 1      /* get: no such statement; --check: a change is due */
#define CSYSCMD_EXIT_TROUBLE 2 /* the file left as it was */
#define CSYSCMD_EXIT_WRITTEN 3 /* the file written, but standard output or the record failed */

/* Subcommands (usCommand). */
#define CSYSCMD_GET 1
#define CSYSCMD_SET 2
#define CSYSCMD_HELP_ADD 3
#define CSYSCMD_LIST 4
#define CSYSCMD_SHOW_HELP 5 /* -h, --help */
#define CSYSCMD_VERSION_INFO 6
#define CSYSCMD_UNSET 7
#define CSYSCMD_PATH_ADD 8
#define CSYSCMD_PATH_REMOVE 9
#define CSYSCMD_LINE_ADD 10
#define CSYSCMD_LINE_REMOVE 11
#define CSYSCMD_REM 12
#define CSYSCMD_UNREM 13
#define CSYSCMD_APPLY 14  /* a script's edits in one read and one write */
#define CSYSCMD_UNDO 15   /* an undo record's changes reverted */
#define CSYSCMD_DRIVES 16 /* the partitions and letters of the disk images (-a) */

/* Options (flOptions). */
#define CSYSCMD_DIFF 0x0001 /* usDiff says which form */
#define CSYSCMD_DRY_RUN 0x0002
#define CSYSCMD_CHECK 0x0004
#define CSYSCMD_JSON 0x0008
#define CSYSCMD_ALL 0x0010
#define CSYSCMD_VERBOSE 0x0020
#define CSYSCMD_BACKUP 0x0040 /* pszBackup is the suffix */
#define CSYSCMD_FOLLOW_LINKS 0x0080
#define CSYSCMD_STRICT 0x0100 /* --strict, --existing: create no SET statement */

/* Forms of --diff (usDiff). */
#define CSYSCMD_DIFF_AUTO 0    /* plain into a pipe or file, visible on a terminal */
#define CSYSCMD_DIFF_PLAIN 1   /* the bytes as they are: what patch applies */
#define CSYSCMD_DIFF_VISIBLE 2 /* every byte shown: \r \n \t \x1a \\ \xHH */

/* Placements (usAt), --at. */
#define CSYSCMD_AT_END 0
#define CSYSCMD_AT_START 1
#define CSYSCMD_AT_BEFORE_LAST 2
#define CSYSCMD_AT_AFTER_LAST 3
#define CSYSCMD_AT_LINE 4   /* before line ulLine */
#define CSYSCMD_AT_BEFORE 5 /* path-add: before the element pszAtPath */
#define CSYSCMD_AT_AFTER 6  /* path-add: after the element pszAtPath */
#define CSYSCMD_AT_NONE 7   /* no --at given */

/* How --backup names the backup (usBackup): coreutils' CONTROL words. */
#define CSYSCMD_BACKUP_SIMPLE 0   /* simple, never: FILE and the suffix */
#define CSYSCMD_BACKUP_NUMBERED 1 /* numbered, t: FILE.~N~, N one past the highest there */
#define CSYSCMD_BACKUP_EXISTING 2 /* existing, nil: numbered when FILE has one, else simple */
#define CSYSCMD_BACKUP_NONE 3     /* none, off: no backup, whatever else was given */

#define CSYSCMD_BACKUP_SUFFIX ".bak" /* --backup without a suffix */
#define CSYSCMD_STDIO "-"            /* FILE: standard input, the new text to standard output */
#define CSYSCMD_CCH_ERROR 160
#define CSYSCMD_MAX_IMAGES 8 /* -a, the disks of one machine */

typedef struct _CSYSARGS {
    USHORT usCommand;
    ULONG flOptions;
    USHORT usDiff;                       /* with CSYSCMD_DIFF */
    USHORT usAt;                         /* CSYSCMD_AT_NONE when not given */
    ULONG ulLine;                        /* CSYSCMD_AT_LINE: from 1 */
    PCSZ pszAtPath;                      /* CSYSCMD_AT_BEFORE, CSYSCMD_AT_AFTER */
    PCSZ pszBackup;                      /* with CSYSCMD_BACKUP: the suffix */
    USHORT usBackup;                     /* with CSYSCMD_BACKUP: CSYSCMD_BACKUP_SIMPLE... */
    USHORT usHelpFor;                    /* CSYSCMD_SHOW_HELP after a subcommand: which */
    PCSZ pszUndoFile;                    /* --undo-file: where the run's undo record goes */
    PCSZ pszFile;                        /* FILE */
    PCSZ *ppszOperands;                  /* what follows FILE, in order */
    int cOperands;                       /* how many */
    PCSZ apszImage[CSYSCMD_MAX_IMAGES];  /* -a IMAGE, in order */
    PCSZ apszFormat[CSYSCMD_MAX_IMAGES]; /* the --format before each, NULL: told by its header */
    int cImages;
    PCSZ pszFormat;                  /* --format: for the -a that follow it */
    ULONG ulImageTimeout;            /* --image-timeout: seconds, 0 for the default */
    CHAR szError[CSYSCMD_CCH_ERROR]; /* a usage error, in words */
} CSYSARGS;

/*
** Parses the command line with getopt_long, argv left in its order: the
** subcommand first, then its options and operands in any order whatever
** POSIXLY_CORRECT says, "--" ending the options; --opt=value and --opt
** value alike, except that a word "--" or "--NAME" of an option is never
** taken as a value.  --version after a subcommand is as it is before it;
** -h and --help after one ask for its own help (usHelpFor).  The caller gives
** ppszOperands room for argc pointers.  Returns NO_ERROR, or
** ERROR_INVALID_PARAMETER with pa->szError saying what is wrong (a usage
** error).  Only the form is judged here, not the names and values.
*/
APIRET ParseCsysArgs(int argc, char **argv, PCSZ *ppszOperands, CSYSARGS *pa);

/*
** Writes the usage lines ("usage: csys ...") of the subcommand usCommand,
** or of every subcommand for 0, to pf.
*/
void WriteUsage(FILE *pf, USHORT usCommand);

/* Writes what the subcommand usCommand does, one line or a few, indented, to pf. */
void WriteCommandSummary(FILE *pf, USHORT usCommand);

/* Writes the options the subcommand usCommand takes, or every option for 0, to pf. */
void WriteOptionHelp(FILE *pf, USHORT usCommand);

/*
** Whether the byte at pch (of a NUL-terminated text) ends a line: an LF,
** or a CR that no LF follows.  Every line number csys shows and takes
** counts lines so, from 1: the text before its first 0x1A split after each
** CR LF, CR or LF, empty lines included.
*/
static inline BOOL EndsLineAt(PCSZ pch)
{
    return pch[0] == '\n' || (pch[0] == '\r' && pch[1] != '\n');
}

/*
** The offset of the start of line ulLine (from 1, as EndsLineAt counts) of
** the text.  One past the last line is the end of the text.  Returns -1 for
** any other number.  *pcLines receives the number of lines.
*/
LONG LineOffset(PCSZ pszText, ULONG ulLine, PULONG pcLines);

/* The number (from 1, as EndsLineAt counts) of the line of the text that holds pch. */
ULONG LineNumber(PCSZ pszText, PCSZ pch);

/*
** Writes cb bytes to pf: as they are, or with fEscape each as EscapeBytes
** (textrules.h) shows it.  Returns whether pf took them.
*/
BOOL WriteBytes(FILE *pf, const CHAR *pch, size_t cb, BOOL fEscape);

/*
** Writes a text of cb bytes to pf: as it is, or with fEscape each line as
** WriteBytes escapes it, its LF kept as the line's end.  Returns whether
** pf took it.
*/
BOOL WriteText(FILE *pf, const CHAR *pch, size_t cb, BOOL fEscape);

/*
** Writes cb bytes to pf as a JSON string, quotes included: printable
** ASCII as it is (with '"' and '\' escaped), every other byte b as the
** code point U+00bb, written \u00bb, so that the output is ASCII and
** parses whatever the bytes are.  Returns whether pf took it.
*/
BOOL WriteJsonString(FILE *pf, const CHAR *pch, size_t cb);

/*
** Writes to pf the unified diff (three lines of context) that turns the
** bytes at pchOld into those at pchNew, both named pszName.  Lines end
** after each LF.  CSYSCMD_DIFF_PLAIN writes the lines' bytes as they are,
** CR and all, with "\ No newline at end of file" after a last line without
** LF, so that patch --binary applied to the old bytes gives the new ones;
** CSYSCMD_DIFF_VISIBLE shows every byte as EscapeByte (textrules.h) does,
** a backslash as \\, each diff line being the file line with its line end
** made visible.  The
** header shows the name as EscapeBytes does when it holds a byte that is
** not printable ASCII.  Nothing is written when the two are equal.
** Returns NO_ERROR, ERROR_NOT_ENOUGH_MEMORY, or ERROR_WRITE_FAULT when pf
** failed.
*/
APIRET WriteDiff(FILE *pf, USHORT usForm, PCSZ pszName, const CHAR *pchOld, size_t cbOld,
                 const CHAR *pchNew, size_t cbNew);

/* Runs the command; returns its exit status. */
int CsysMain(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* CSYSCMD_CSYSCMD_H */
