/*
** Small rules of the CONFIG.SYS text that every layer shares: the case
** rule (ASCII letters only), the blanks (space and tab), the bytes that end
** a line (CR, LF, the end-of-file marker 0x1A, the NUL), a line's value,
** and how untrusted bytes are shown.  Plain static inline functions over
** bytes, without state; no layer's own headers are needed.
**
** Showing untrusted bytes.  Anything that goes into a message, the system
** log or a terminal (host paths, names from a file system, reasons) passes
** through EscapeByte: printable ASCII (0x20 to 0x7E) stands as it is;
** CR, LF and tab are shown as \r, \n and \t; every other byte as \xHH.
** So no byte from a drive tree can end a log line, forge another, or reach
** a terminal as a control sequence.  A backslash stays single (OS/2 paths
** stay readable); a message is for reading, not for parsing back.
*/
#ifndef COMMON_TEXTRULES_H
#define COMMON_TEXTRULES_H

#include <stddef.h>
#include <string.h>

#include "os2def.h"

#define TEXT_EOF_MARK '\x1a'    /* end-of-file marker of a CONFIG.SYS text */
#define TEXT_CCH_ESCAPED_BYTE 4 /* the longest form of one byte: \xHH */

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
    return IsNewline(ch) || ch == TEXT_EOF_MARK || ch == '\0';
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
    return strchrnul(psz, TEXT_EOF_MARK); /* one pass over the text */
#else
    size_t cch = strlen(psz);
    PSZ pchMark = (PSZ)memchr(psz, TEXT_EOF_MARK, cch);

    return pchMark != NULL ? pchMark : psz + cch;
#endif
}

/* The value of the line at pszLine: from the byte after its first '=', else its end. */
static inline PSZ ValueOf(PSZ pszLine)
{
    PSZ pch = pszLine;

    while (*pch != '=' && !IsLineEnd(*pch))
        pch++;
    return *pch == '=' ? pch + 1 : pch;
}

/* Writes the two hex digits of ch, lower case, to pchOut. */
static inline void HexDigits(UCHAR ch, CHAR *pchOut)
{
    static const char szHex[] = "0123456789abcdef";

    pchOut[0] = szHex[ch >> 4];
    pchOut[1] = szHex[ch & 15];
}

/*
** Writes the shown form of ch to pszOut (room for TEXT_CCH_ESCAPED_BYTE,
** no NUL); returns its length.  The one escaper of every layer: messages,
** a visible diff (which adds \\ for a backslash) and JSON's code points.
*/
static inline size_t EscapeByte(UCHAR ch, CHAR *pszOut)
{
    if (ch >= 0x20 && ch < 0x7f) {
        pszOut[0] = (CHAR)ch;
        return 1;
    }
    pszOut[0] = '\\';
    if (ch == '\r' || ch == '\n' || ch == '\t') {
        pszOut[1] = ch == '\r' ? 'r' : ch == '\n' ? 'n' : 't';
        return 2;
    }
    pszOut[1] = 'x';
    HexDigits(ch, pszOut + 2);
    return 4;
}

/*
** Appends the shown form of cb bytes at pch to the NUL-terminated pszOut,
** a buffer of cbOut bytes, cut whole bytes short to fit; pszOut stays
** NUL-terminated.  Returns whether everything fitted.
*/
static inline BOOL EscapeBytes(PSZ pszOut, size_t cbOut, const CHAR *pch, size_t cb)
{
    size_t cchOut = strlen(pszOut);
    CHAR achOne[TEXT_CCH_ESCAPED_BYTE];

    for (size_t i = 0; i < cb; i++) {
        size_t cch = EscapeByte((UCHAR)pch[i], achOne);
        if (cchOut + cch + 1 > cbOut) {
            pszOut[cchOut] = '\0';
            return FALSE;
        }
        memcpy(pszOut + cchOut, achOne, cch);
        cchOut += cch;
    }
    pszOut[cchOut] = '\0';
    return TRUE;
}

/*
** Lines, three of them, each for its own purpose:
**  - a statement's line (LineLength above): its bytes up to CR, LF, the
**    marker or the NUL, which the engine's statements are read from;
**  - a line of the text as csys numbers it (TextLineSpan below, and
**    EndsLineAt in csyscmd.h for a NUL-terminated text): it runs to its own
**    line end, one CR LF, CR alone or LF alone, or to the end of the text
**    without one; every line number csys shows or takes, the undo record's
**    and --json's included, counts these from 1;
**  - a line of a diff (csysdiff.cpp): it ends after each LF, as patch reads.
*/

/* The length of the text's line at pch, its own line end included, within cb bytes. */
static inline size_t TextLineSpan(const CHAR *pch, size_t cb)
{
    size_t i = 0;

    while (i < cb && pch[i] != '\r' && pch[i] != '\n')
        i++;
    if (i < cb && pch[i++] == '\r' && i < cb && pch[i] == '\n')
        i++;
    return i;
}

/* Whether a text's line starts at off of the text at pch: the start, or after a line end. */
static inline BOOL TextIsLineStart(const CHAR *pch, size_t off)
{
    if (off == 0 || pch[off - 1] == '\n')
        return TRUE;
    return pch[off - 1] == '\r' && pch[off] != '\n';
}

/* Whether the cb bytes at pch end with a line end (their last byte CR or LF). */
static inline BOOL TextEndsLine(const CHAR *pch, size_t cb)
{
    return cb > 0 && IsNewline(pch[cb - 1]);
}

/* The length of the line of cb bytes at pch less its line end. */
static inline size_t TextLessLineEnd(const CHAR *pch, size_t cb)
{
    while (cb > 0 && IsNewline(pch[cb - 1]))
        cb--;
    return cb;
}

#endif /* COMMON_TEXTRULES_H */
