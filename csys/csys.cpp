/*
** Statement lookup and update: finds the statement of a kind in a
** CONFIG.SYS text by its formatted form, creates it where it is missing,
** replaces a SET value and extends the SET HELP path list.
*/
#include "csys.h"

#include <string.h>

#include "csysint.h"
#include "csysprim.h"

#define CCH_PREFIX 64 /* "SET " + name + "=" + NUL */

static bool IsPlacement(PSZ pszInsertAt)
{
    return pszInsertAt == CSYS_AT_END || pszInsertAt == CSYS_AT_START ||
           pszInsertAt == CSYS_BEFORE_LAST || pszInsertAt == CSYS_AFTER_LAST;
}

static void CopyUpper(PSZ pszTarget, PCSZ pchSource, size_t cch)
{
    for (size_t i = 0; i < cch; i++)
        pszTarget[i] = ToUpper(pchSource[i]);
    pszTarget[cch] = '\0';
}

/*
** Writes at most cchMax bytes of the formatted form of the line at pszPos,
** and a NUL.  The form is computed on the line itself, so a line of any
** length formats exactly: only the copy is cut.
*/
static void FormatLineN(PCSZ pszPos, PSZ pszOut, size_t cchMax)
{
    PCSZ pch = pszPos;
    size_t cchLine, iStartDel, iEqual, iWhite, iRunEnd;
    size_t cchOut = 0;

    while (IsBlank(*pch))
        pch++;
    cchLine = LineLength(pch);
    iStartDel = BeginsWithSetBlank(pch) ? 4 : 0;
    for (iEqual = 0; iEqual < cchLine && pch[iEqual] != '='; iEqual++)
        ;
    for (iWhite = iStartDel; iWhite < cchLine && !IsBlank(pch[iWhite]); iWhite++)
        ;
    iRunEnd = iWhite;
    if (iWhite < iEqual && iEqual < cchLine) /* a blank run before the '=' */
        while (IsBlank(pch[iRunEnd]))
            iRunEnd++;
    for (size_t i = 0; i < cchLine && cchOut < cchMax; i++) {
        if (i == iWhite)
            i = iRunEnd;
        pszOut[cchOut++] = ToUpper(pch[i]);
    }
    pszOut[cchOut] = '\0';
}

/*
** Whether the formatted form of the line at psz begins with the prefix.
** Up to the first blank that formatting may drop (one after "SET" and its
** blank), the form is the line's own bytes upper-cased, so the line is
** compared in place until it differs or ends; only a line that reaches
** such a blank while still agreeing is formatted.
*/
static bool LineMatches(PCSZ psz, PCSZ pszPrefix, size_t cchPrefix)
{
    PCSZ pch = psz;
    size_t iStartDel;

    while (IsBlank(*pch))
        pch++;
    iStartDel = BeginsWithSetBlank(pch) ? 4 : 0;
    for (size_t i = 0; i < cchPrefix; i++) {
        CHAR ch = pch[i];
        if (i >= iStartDel && IsBlank(ch)) {
            CHAR szFormatted[CCH_PREFIX];
            FormatLineN(psz, szFormatted, cchPrefix);
            return strncmp(szFormatted, pszPrefix, cchPrefix) == 0;
        }
        if (IsLineEnd(ch) || ToUpper(ch) != pszPrefix[i])
            return false;
    }
    return true;
}

/* The eight bytes at pch as a word, the first byte in its lowest bits. */
static uint64_t Load8(PCSZ pch)
{
    const UCHAR *pb = (const UCHAR *)pch;

    return (uint64_t)pb[0] | (uint64_t)pb[1] << 8 | (uint64_t)pb[2] << 16 | (uint64_t)pb[3] << 24 |
           (uint64_t)pb[4] << 32 | (uint64_t)pb[5] << 40 | (uint64_t)pb[6] << 48 |
           (uint64_t)pb[7] << 56;
}

/* The cb (below eight) bytes at pch as a word, the bytes above them 0. */
static uint64_t LoadTail(PCSZ pch, size_t cb)
{
    uint64_t w = 0;

    while (cb-- > 0)
        w = w << 8 | (UCHAR)pch[cb];
    return w;
}

/* The byte whose flag (0x80) is the lowest one set in fFlags. */
static unsigned FirstFlagged(uint64_t fFlags)
{
#if defined(__GNUC__)
    return (unsigned)__builtin_ctzll(fFlags) / 8;
#else
    unsigned i = 0;
    while ((fFlags & 0x80) == 0)
        fFlags >>= 8, i++;
    return i;
#endif
}

#if defined(__GNUC__)
typedef UCHAR Bytes16 __attribute__((vector_size(16)));

/*
** Whether any of the 16 bytes at pch equals chFirst (a byte or'ed with
** 0x20) when or'ed with 0x20 and follows a byte up to 0x20.  The byte
** before pch belongs to the text.
*/
static bool AnyCandidate16(PCSZ pch, UCHAR chFirst)
{
    Bytes16 v, vBefore, fHit;
    uint64_t afHit[2];

    memcpy(&v, pch, sizeof v);
    memcpy(&vBefore, pch - 1, sizeof vBefore);
    fHit = (Bytes16)((v | 0x20) == chFirst) & (Bytes16)(vBefore <= 0x20);
    memcpy(afHit, &fHit, sizeof afHit);
    return (afHit[0] | afHit[1]) != 0;
}
#endif

/*
** Last line from pszFrom on whose formatted form begins with the prefix.
** The lines are those NextLine steps through: pszFrom, and each start after
** a run of CR and LF, up to the end of the text.
**
** A line can match only if its first byte after the leading blanks equals
** the prefix's first byte ignoring case.  The text is read eight bytes at
** a time for such bytes just after a byte up to 0x20 (which covers CR, LF
** and the blanks) or at pszFrom; the flags may hold a few more bytes than
** that but never miss one.  Each is then walked back over blanks to see
** whether a line starts there, and that line is compared.  Where the
** compiler has vectors, 16 bytes at a time that hold no such byte are
** passed over first.
*/
static PSZ FindLast(PSZ pszFrom, PCSZ pszPrefix)
{
    const uint64_t ones = 0x0101010101010101u, highs = ones * 0x80;
    const UCHAR chFirst = (UCHAR)(pszPrefix[0] | 0x20);
    const uint64_t first = ones * chFirst;
    size_t cchPrefix = strlen(pszPrefix);
    PSZ pchEnd = TextEnd(pszFrom);
    PSZ pszFound = NULL;

    for (PSZ pch = pszFrom; pch < pchEnd;) {
#if defined(__GNUC__)
        if (pch > pszFrom && pchEnd - pch >= 16 && !AnyCandidate16(pch, chFirst)) {
            pch += 16;
            continue;
        }
#endif
        size_t cb = (size_t)(pchEnd - pch) < 8 ? (size_t)(pchEnd - pch) : 8;
        uint64_t w = cb == 8 ? Load8(pch) : LoadTail(pch, cb);
        uint64_t x = (w | ones * 0x20) ^ first;
        uint64_t fFirst = (x - ones) & ~x & highs; /* bytes equal to the first, and some more */
        uint64_t fGap = (w - ones * 0x21) & ~w & highs; /* bytes up to 0x20, and some more */
        /* pszFrom counts as coming after a line end */
        uint64_t fAfterGap = pch == pszFrom || (UCHAR)pch[-1] <= 0x20 ? 0x80 : 0;
        uint64_t fCandidates = fFirst & (fGap << 8 | fAfterGap);

        if (cb < 8)
            fCandidates &= ((uint64_t)1 << (8 * cb)) - 1;
        while (fCandidates != 0) {
            PSZ psz = pch + FirstFlagged(fCandidates);
            fCandidates &= fCandidates - 1;
            while (psz > pszFrom && IsBlank(psz[-1]))
                psz--;
            if ((psz == pszFrom || IsNewline(psz[-1])) && LineMatches(psz, pszPrefix, cchPrefix))
                pszFound = psz;
        }
        pch += cb;
    }
    return pszFound;
}

/* The value of the line at pszLine: the byte after its first '='. */
static PSZ ValueOf(PSZ pszLine)
{
    size_t cchLine = LineLength(pszLine);
    PSZ pchEqual = (PSZ)memchr(pszLine, '=', cchLine);

    return pchEqual != NULL ? pchEqual + 1 : pszLine + cchLine;
}

static bool NameFits(USHORT usType, PCSZ pszOptStr)
{
    return usType != CSYS_SET || pszOptStr == NULL || strlen(pszOptStr) <= CSYS_MAX_NAME;
}

VOID BuildAssignment(USHORT usType, PCSZ pszOptStr, PSZ pszAssignment)
{
    size_t cch = 0;

    if (usType == CSYS_SET) {
        size_t cchName = pszOptStr != NULL ? strlen(pszOptStr) : 0;
        memcpy(pszAssignment, "SET ", 4);
        CopyUpper(pszAssignment + 4, pszOptStr != NULL ? pszOptStr : "", cchName);
        cch = 4 + cchName;
    } else if (usType == CSYS_SET_HELP) {
        memcpy(pszAssignment, "SET HELP", 8);
        cch = 8;
    }
    pszAssignment[cch] = '=';
    pszAssignment[cch + 1] = '\0';
}

VOID FormatLine(PCSZ pszPos, PSZ pszFormatted)
{
    FormatLineN(pszPos, pszFormatted, CSYS_CCH_WORK - 1);
}

PSZ CsysQuery(PSZ pszFileBuff, USHORT usType, PCSZ pszOptStr, PSZ pszRetValue)
{
    CHAR szLeftOfEqual[CCH_PREFIX];
    PSZ pszFound = NULL;

    if (pszRetValue != NULL)
        pszRetValue[0] = '\0';
    if (pszFileBuff == NULL || !NameFits(usType, pszOptStr))
        return NULL;
    BuildAssignment(usType, pszOptStr, szLeftOfEqual);
    pszFound = FindLast(pszFileBuff, szLeftOfEqual);
    if (pszFound != NULL && pszRetValue != NULL) {
        PSZ pszValue = ValueOf(pszFound);
        size_t cch = LineLength(pszValue);
        if (cch > CSYS_CCH_WORK - 1)
            cch = CSYS_CCH_WORK - 1;
        memcpy(pszRetValue, pszValue, cch);
        pszRetValue[cch] = '\0';
    }
    return pszFound;
}

/*
** Readies the end of the text for a new line: a CR LF goes before the
** marker unless the last line already ends with LF (or there is no line).
** Returns the marker's position.
*/
static PSZ PrepareEnd(PSZ pszFileBuff)
{
    PSZ pchEnd = TextEnd(pszFileBuff);

    if (pchEnd > pszFileBuff && pchEnd[-1] != '\n') {
        InsertString("\r\n", pchEnd, pchEnd);
        pchEnd += 2;
    }
    return pchEnd;
}

/* Where a missing statement of usType goes, readying the end if needed. */
static PSZ InsertionPoint(PSZ pszFileBuff, USHORT usType, PSZ pszInsertAt)
{
    CHAR szAnyOfKind[CCH_PREFIX];
    PSZ pszAt, pszTemp;

    BuildAssignment(usType, NULL, szAnyOfKind);
    if (pszInsertAt == CSYS_AT_END || usType == CSYS_SET_HELP)
        return PrepareEnd(pszFileBuff);
    if (pszInsertAt == CSYS_AT_START)
        return pszFileBuff;
    if (pszInsertAt == CSYS_BEFORE_LAST) {
        pszAt = FindLast(pszFileBuff, szAnyOfKind);
        return pszAt != NULL ? pszAt : PrepareEnd(pszFileBuff);
    }
    if (pszInsertAt == CSYS_AFTER_LAST) {
        pszAt = PrepareEnd(pszFileBuff);
        pszTemp = FindLast(pszFileBuff, szAnyOfKind);
        while (pszTemp != NULL) {
            pszTemp = NextLine(pszTemp);
            if (pszTemp != NULL) {
                pszAt = pszTemp;
                pszTemp = FindLast(pszTemp, szAnyOfKind);
            } else {
                pszAt = PrepareEnd(pszFileBuff);
            }
        }
        return pszAt;
    }
    return pszInsertAt;
}

/*
** Adds the path to the SET HELP value at pszScan (cchValue bytes long)
** unless the path occurs in it, ignoring case.
*/
static void AddHelpPath(PSZ pszScan, size_t cchValue, PCSZ pszPath, PSZ pszInsertAt)
{
    CHAR szQueryResult[CSYS_CCH_WORK];
    CHAR szTempBuff[CSYS_CCH_WORK];
    CHAR szUpdateFormatted[CSYS_CCH_WORK];
    size_t cchPath = strlen(pszPath);
    PSZ pchTarget = pszScan;

    CopyUpper(szQueryResult, pszScan, cchValue);
    CopyUpper(szTempBuff, pszPath, cchPath);
    if (strstr(szQueryResult, szTempBuff) != NULL)
        return; /* already listed */
    szUpdateFormatted[0] = '\0';
    if (!IsPlacement(pszInsertAt)) {
        pchTarget = pszInsertAt;
    } else if (pszInsertAt != CSYS_AT_START) { /* the end of the list */
        size_t cchKeep = cchValue;
        while (cchKeep > 0 && IsBlank(pszScan[cchKeep - 1]))
            cchKeep--; /* trailing blanks stay behind the new path */
        pchTarget = pszScan + cchKeep;
        if (cchKeep == 0 || pszScan[cchKeep - 1] != ';')
            strcpy(szUpdateFormatted, ";");
    }
    strcat(szUpdateFormatted, pszPath);
    strcat(szUpdateFormatted, ";");
    InsertString(szUpdateFormatted, pchTarget, pchTarget);
}

PSZ CsysUpdate(PSZ pszFileBuff, USHORT usType, PCSZ pszOptStr, PCSZ pszUpdate, PSZ pszInsertAt)
{
    CHAR szLeftOfEqual[CCH_PREFIX];
    CHAR szNewUpToEqual[CCH_PREFIX + 2];
    PSZ pszUpdateBegin, pszScan;
    uintptr_t uAt = (uintptr_t)pszInsertAt;

    if (pszFileBuff == NULL || !NameFits(usType, pszOptStr))
        return NULL;
    if (pszUpdate == NULL)
        pszUpdate = "";
    if (!IsPlacement(pszInsertAt) &&
        (uAt < (uintptr_t)pszFileBuff || uAt > (uintptr_t)TextEnd(pszFileBuff)))
        return NULL; /* a position outside the text */
    if (usType == CSYS_SET_HELP && strlen(pszUpdate) > CSYS_MAX_HELP_PATH)
        return NULL;

    BuildAssignment(usType, pszOptStr, szLeftOfEqual);
    pszUpdateBegin = FindLast(pszFileBuff, szLeftOfEqual);
    if (pszUpdateBegin != NULL) {
        if (usType == CSYS_SET_HELP && LineLength(ValueOf(pszUpdateBegin)) >= CSYS_CCH_WORK)
            return NULL; /* the list does not fit the work buffers */
    } else {
        pszUpdateBegin = InsertionPoint(pszFileBuff, usType, pszInsertAt);
        strcpy(szNewUpToEqual, szLeftOfEqual);
        strcat(szNewUpToEqual, "\r\n");
        InsertString(szNewUpToEqual, pszUpdateBegin, pszUpdateBegin);
    }

    pszScan = ValueOf(pszUpdateBegin);
    if (usType == CSYS_SET)
        InsertString(pszUpdate, pszScan, pszScan + LineLength(pszScan));
    else if (usType == CSYS_SET_HELP)
        AddHelpPath(pszScan, LineLength(pszScan), pszUpdate, pszInsertAt);
    return pszUpdateBegin;
}
