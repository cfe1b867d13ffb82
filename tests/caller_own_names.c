/*
** A caller with names of its own: its BOOL is an int, TRUE, FALSE, VOID,
** NULL and a result code are its own macros, and it has functions named as
** the engine names its internal ones, of other kinds.  It includes
** <csys/csys.h> after them and uses the library beside its own: neither
** the compiler nor the linker sees a clash, and the library's calls reach
** the library's functions, not these.  Exits 0 when all checks pass.
*/
typedef int BOOL;
#define BOOL BOOL /* announced: os2def.h leaves BOOL alone */
#define TRUE (0 == 0)
#define FALSE (0 != 0)
#define VOID void
#define NULL ((void *)0)
#define NO_ERROR 0L

#include <csys/csys.h>

#include <stdio.h>
#include <string.h>

/* The engine's own names, as another program might use them. */
int NextLine(int iLine)
{
    return iLine + 1;
}
const char *FormatLine(void)
{
    return "caller's";
}
long StringLength(long l)
{
    return -l;
}
int InsertString, CopyLine, ScootString, CopyNBytes, StripFrontWhite, BuildAssignment;

static int failures;

static VOID Expect(BOOL fOk, const char *pszWhat)
{
    if (!fOk) {
        printf("FAIL: %s\n", pszWhat);
        failures++;
    }
}

int main(void)
{
    char szText[256] = "A=1\r\nSET =\r\nB=2\r\n\x1a";
    char szValue[CSYS_CCH_WORK];
    long rc = NO_ERROR;
    PSZ pszLine;

    /* After the last "SET =": a search, CsysNextLine and insertions inside. */
    pszLine = CsysUpdate(szText, CSYS_SET, "qornls", "DISABLE", CSYS_AFTER_LAST);
    Expect(pszLine == szText + 12, "CsysUpdate puts the line after the last SET =");
    Expect(strcmp(szText, "A=1\r\nSET =\r\nSET QORNLS=DISABLE\r\nB=2\r\n\x1a") == 0,
           "CsysUpdate makes the text");
    Expect(CsysQuery(szText, CSYS_SET, "QORNLS", szValue) == pszLine &&
               strcmp(szValue, "DISABLE") == 0,
           "CsysQuery reads the value back");
    Expect(CsysNextLine(szText) == szText + 5, "CsysNextLine steps to the second line");
    CsysFormatLine("  set   qornls  =x", szValue);
    Expect(strcmp(szValue, "SET QORNLS  =X") == 0, "CsysFormatLine formats the line");

    /* The caller's own names are still its own. */
    Expect(NextLine(1) == 2 && strcmp(FormatLine(), "caller's") == 0 && StringLength(3) == -3,
           "the caller's functions");
    InsertString = CopyLine = ScootString = CopyNBytes = StripFrontWhite = BuildAssignment = 1;
    Expect(TRUE && !FALSE && sizeof(BOOL) == sizeof(int) && rc == 0, "the caller's macros");

    return failures == 0 ? 0 : 1;
}
