/*
** The small rules of the CONFIG.SYS text, in one place: the case rule, the
** blanks, the bytes that end a line, the "SET" that opens a statement, a
** line's value and the names the engine takes.  An internal header (not
** installed): plain static inline functions over bytes, without state, for
** the engine and for any code of the program that compares names the way
** the engine does.
*/
#ifndef CSYS_CSYSINT_H
#define CSYS_CSYSINT_H

#include <stddef.h>
#include <string.h>

#include "csys.h"
#include "csysprim.h" /* CSYS_EOF_MARK */

#define CSYS_CCH_PREFIX 64 /* "SET " + name + "=" + NUL: a kind's prefix */

/* ch upper-cased: only the ASCII letters a to z change. */
static inline CHAR ToUpper(CHAR ch)
{
    return (ch >= 'a' && ch <= 'z') ? (CHAR)(ch - 'a' + 'A') : ch;
}

/* Whether ch is a blank: space or tab. */
static inline BOOL IsBlank(CHAR ch)
{
    return ch == ' ' || ch == '\t';
}

/* Whether ch separates lines: CR or LF, alone or in any sequence. */
static inline BOOL IsNewline(CHAR ch)
{
    return ch == '\r' || ch == '\n';
}

/* Whether ch ends a line: CR, LF, the end-of-file marker or the NUL. */
static inline BOOL IsLineEnd(CHAR ch)
{
    return IsNewline(ch) || ch == CSYS_EOF_MARK || ch == '\0';
}

/* Bytes of the line at pch, up to its end (CR, LF, 0x1A or NUL). */
static inline size_t LineLength(PCSZ pch)
{
    size_t cch = 0;

    while (!IsLineEnd(pch[cch]))
        cch++;
    return cch;
}

/* The end of the text at psz: its first 0x1A, or its NUL when it holds none. */
static inline PSZ TextEnd(PSZ psz)
{
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strchrnul(psz, CSYS_EOF_MARK); /* one pass over the text */
#else
    size_t cch = strlen(psz);
    PSZ pchMark = (PSZ)memchr(psz, CSYS_EOF_MARK, cch);

    return pchMark != NULL ? pchMark : psz + cch;
#endif
}

/*
** Whether the bytes at pch begin with "SET", in any case, and a blank: the
** opening of a statement, whose blank formatting keeps.  Reads no byte
** past the first that differs, so never past the line's end.
*/
static inline BOOL BeginsWithSetBlank(PCSZ pch)
{
    return ToUpper(pch[0]) == 'S' && ToUpper(pch[1]) == 'E' && ToUpper(pch[2]) == 'T' &&
           IsBlank(pch[3]);
}

/* The value of the line at pszLine: from the byte after its first '=', else its end. */
static inline PSZ ValueOf(PSZ pszLine)
{
    size_t cchLine = LineLength(pszLine);
    PSZ pchEqual = (PSZ)memchr(pszLine, '=', cchLine);

    return pchEqual != NULL ? pchEqual + 1 : pszLine + cchLine;
}

/*
** Whether CsysQuery and CsysUpdate take the name for the kind: only CSYS_SET
** uses one, and a name of more than CSYS_MAX_NAME bytes, or one that holds
** a blank (formatting drops it, or the line's first '=' ends the name), '='
** or a line end, never matches the statement made for it.
*/
static inline BOOL IsUsableName(USHORT usType, PCSZ pszName)
{
    size_t cchName = 0;

    if (usType != CSYS_SET || pszName == NULL)
        return TRUE;
    for (; pszName[cchName] != '\0'; cchName++)
        if (IsBlank(pszName[cchName]) || pszName[cchName] == '=' || IsLineEnd(pszName[cchName]))
            return FALSE;
    return cchName <= CSYS_MAX_NAME;
}

#endif /* CSYS_CSYSINT_H */
