/*
** Small rules of text that every layer of the programs shares.  Plain
** static inline functions over bytes, without state; no layer's own
** headers are needed.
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

#define TEXT_CCH_ESCAPED_BYTE 4 /* the longest form of one byte: \xHH */

/* Writes the shown form of ch to pszOut (room for 4); returns its length. */
static inline size_t EscapeByte(UCHAR ch, CHAR *pszOut)
{
    static const char szHex[] = "0123456789abcdef";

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
    pszOut[2] = szHex[ch >> 4];
    pszOut[3] = szHex[ch & 15];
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

#endif /* COMMON_TEXTRULES_H */
