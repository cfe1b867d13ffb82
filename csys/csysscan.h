/*
** The search for the last line of a text whose formatted form begins with a
** prefix (internal, not installed).  The engine's, fast, is in csysscan.cpp
** behind CsysQuery, which looks for the kind's prefix; FindLastLinePlain
** walks the lines one by one and is the reference that the tests and the
** fuzzer hold CsysQuery to.  Both decide a line by LineMatches, which
** compares it in place.
**
** The lines of a text are those NextLine steps through: the text's start,
** and every byte after a run of CR and LF, up to the end of the text (its
** first 0x1A, or its NUL).  The formatted form of a line is FormatLine's
** (csys.h).
*/
#ifndef CSYS_CSYSSCAN_H
#define CSYS_CSYSSCAN_H

#include <string.h>

#include "csysint.h"
#include "csysprim.h"

/* Whether an '=' stands on the line at pch, from pch on. */
static inline BOOL EqualFollows(PCSZ pch)
{
    for (; !IsLineEnd(*pch); pch++)
        if (*pch == '=')
            return TRUE;
    return FALSE;
}

/*
** Whether the formatted form of the line at pszLine begins with the
** cchPrefix bytes at pszPrefix, decided on the line in place.  The form is
** the line after its leading blanks, upper-cased, less one run of blanks:
** the first run that starts at or after pchCut (four bytes on when the line
** opens with "SET" and a blank, else at once), when it lies before the
** line's first '='.  Before that run, and after it, the form is the line's
** own bytes, so they are compared where they stand.
*/
static inline BOOL LineMatches(PCSZ pszLine, PCSZ pszPrefix, size_t cchPrefix)
{
    PCSZ pch = pszLine;
    PCSZ pchCut;
    BOOL fCutDone = FALSE; /* the run is dropped, or can no longer be */
    size_t i;

    while (IsBlank(*pch))
        pch++;
    pchCut = BeginsWithSetBlank(pch) ? pch + 4 : pch;
    for (i = 0; i < cchPrefix; i++, pch++) {
        if (!fCutDone && pch >= pchCut && IsBlank(*pch)) {
            PCSZ pchAfter = pch;
            while (IsBlank(*pchAfter))
                pchAfter++;
            if (EqualFollows(pchAfter)) /* no '=' came before: the run goes */
                pch = pchAfter;
            fCutDone = TRUE;
        }
        if (*pch == '=')
            fCutDone = TRUE; /* a run after the first '=' stays */
        if (IsLineEnd(*pch) || ToUpper(*pch) != pszPrefix[i])
            return FALSE;
    }
    return TRUE;
}

/*
** Start of the last line, from pszText on, whose formatted form begins with
** pszPrefix, or NULL when none does: every line in turn.
*/
static inline PSZ FindLastLinePlain(PSZ pszText, PCSZ pszPrefix)
{
    size_t cchPrefix = strlen(pszPrefix);
    PSZ pszFound = NULL;
    PSZ psz;

    for (psz = pszText; psz != NULL; psz = NextLine(psz))
        if (LineMatches(psz, pszPrefix, cchPrefix))
            pszFound = psz;
    return pszFound;
}

#endif /* CSYS_CSYSSCAN_H */
