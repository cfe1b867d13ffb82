/*
** What csys prints of a file's bytes: as they are, escaped for a
** terminal, or as JSON strings.
*/
#include <string.h>

#include "csyscmd.h"
#include "textrules.h"

// Writes bytes to a stream raw, escaped or as a JSON string. The escaping writers gather their
// output in a 1024-byte buffer and flush it as it fills, so input of any length needs no
// allocation. WriteText builds on WriteBytes, line by line. A short write ends each of them with
// FALSE, possibly after part of the output is out.
BOOL WriteBytes(FILE *pf, const CHAR *pch, size_t cb, BOOL fEscape)
{
    CHAR achOut[1024];
    size_t cchOut = 0;

    if (!fEscape)
        return fwrite(pch, 1, cb, pf) == cb;
    for (size_t i = 0; i < cb; i++) {
        if (cchOut + TEXT_CCH_ESCAPED_BYTE > sizeof achOut) {
            if (fwrite(achOut, 1, cchOut, pf) != cchOut)
                return FALSE;
            cchOut = 0;
        }
        cchOut += EscapeByte((UCHAR)pch[i], achOut + cchOut);
    }
    return fwrite(achOut, 1, cchOut, pf) == cchOut;
}

BOOL WriteText(FILE *pf, const CHAR *pch, size_t cb, BOOL fEscape)
{
    while (fEscape && cb > 0) { /* each line escaped, its LF kept as the line's end */
        const CHAR *pchLF = (const CHAR *)memchr(pch, '\n', cb);
        size_t cbLine = pchLF != NULL ? (size_t)(pchLF - pch) : cb;
        if (!WriteBytes(pf, pch, cbLine, TRUE) || (pchLF != NULL && fputc('\n', pf) < 0))
            return FALSE;
        // Steps over the LF as well: "a\nb" moves on by 2 and leaves 1 byte.
        cbLine += pchLF != NULL;
        pch += cbLine, cb -= cbLine;
    }
    // Escaped text is all written by now; raw text skipped the loop and goes out here whole.
    return fEscape || fwrite(pch, 1, cb, pf) == cb;
}

BOOL WriteJsonString(FILE *pf, const CHAR *pch, size_t cb)
{
    CHAR achOut[1024];
    size_t cchOut = 0;

    achOut[cchOut++] = '"';
    for (size_t i = 0; i < cb; i++) {
        UCHAR ch = (UCHAR)pch[i];
        // Room for the longest escape, 6 characters, and the closing quote, which is therefore
        // added below without a check.
        if (cchOut + 6 + 1 > sizeof achOut) {
            if (fwrite(achOut, 1, cchOut, pf) != cchOut)
                return FALSE;
            cchOut = 0;
        }
        if (ch == '"' || ch == '\\') {
            achOut[cchOut++] = '\\';
            achOut[cchOut++] = (CHAR)ch;
        } else if (ch >= 0x20 && ch < 0x7f) {
            achOut[cchOut++] = (CHAR)ch;
        } else { /* the code point of the same value */
            memcpy(achOut + cchOut, "\\u00", 4);
            HexDigits(ch, achOut + cchOut + 4);
            cchOut += 6;
        }
    }
    achOut[cchOut++] = '"';
    return fwrite(achOut, 1, cchOut, pf) == cchOut;
}
