/*
** The public headers compile together, as C and as C++, and the engine links
** and works through its C interface.  So do the engine's internal headers
** and functions, under the engine's own names.
*/
#include "csys.h"
#include "csysprim.h"
#include "os2def.h"

#include "csysint.h"
#include "csysscan.h"

#include <stdio.h>
#include <string.h>

/* Exercises the engine from plain C, through its public interface and its internal functions, on
   two static buffers that are edited in place. CheckCInterface returns 0, or the number of the
   first group of checks that failed. The order matters, as later checks read the text and the line
   pointer that earlier edits left. */
int CheckCInterface(void);

/* The spans an edit tells, kept for the check below. */
typedef struct {
    CSYSSPAN aSpans[4];
    ULONG c;
} SPANLOG;

static VOID KeepSpan(PVOID pvUser, const CSYSSPAN *pSpan)
{
    SPANLOG *pLog = (SPANLOG *)pvUser;
    if (pLog->c < 4)
        pLog->aSpans[pLog->c] = *pSpan;
    pLog->c++;
}

int CheckCInterface(void)
{
    static char szBuf[256] = "A=1\r\n\x1a";
    char szValue[CSYS_CCH_WORK];
    PSZ pszLine = CsysUpdate(szBuf, CSYS_SET, "qornls", "DISABLE", CSYS_AT_END);

    if (pszLine == NULL || strcmp(szBuf, "A=1\r\nSET QORNLS=DISABLE\r\n\x1a") != 0)
        return 1;
    if (CsysQuery(szBuf, CSYS_SET, "QORNLS", szValue) != pszLine || strcmp(szValue, "DISABLE") != 0)
        return 2;
    if (InsertString("", szBuf, szBuf) != 0)
        return 3;
    if (ToUpper('q') != 'Q' || TextEnd(szBuf) != szBuf + strlen(szBuf) - 1 ||
        FindLastLinePlain(szBuf, "SET QORNLS=") != pszLine)
        return 4;
    {
        static char szText[256] = "BASEDEV=IBM1S506.ADD\nLIBPATH=.;\n\x1a";
        const char *apszPaths[] = {"C:\\OS2\\DLL"};
        ULONG cChanged = 0;
        CSYSSTMT st;
        if (CsysKeywordKind("libpath") != CSYS_KW_ONE || CsysNewlineOf(szText) != CSYS_NL_LF)
            return 5;
        if (CsysLineAdd(szText, "BASEDEV=DANIS506.ADD", CSYS_AFTER_LAST, CSYS_NL_LF, NULL,
                        &cChanged) != NO_ERROR ||
            CsysPathAdd(szText, "LIBPATH", NULL, apszPaths, 1, CSYS_PATH_AT_END, NULL, CSYS_NL_LF,
                        &cChanged) != NO_ERROR ||
            strcmp(szText,
                   "BASEDEV=IBM1S506.ADD\nBASEDEV=DANIS506.ADD\nLIBPATH=.;C:\\OS2\\DLL;\n\x1a") !=
                0)
            return 6;
        if (CsysFindStatement(szText, "BASEDEV", NULL, &st) == NULL || st.cchKey != 12)
            return 7;
    }
    {
        /* SET without a name is refused by the lookups: it counts and finds nothing */
        static char szText[256] = "SET A=1\r\nSET  PATH = x\r\nSET A B=2\r\nSET =5\r\n\x1a";
        CSYSSTMT st;
        PSZ psz;
        if (CsysCountStatements(szText, "SET", NULL) != 0 ||
            CsysCountStatements(szText, "SET", "") != 0 ||
            CsysFindStatement(szText, "SET", NULL, &st) != NULL ||
            CsysNextStatement(szText, NULL, "SET", "", &st) != NULL)
            return 8;
        /* the walk of every statement yields SET A alone */
        if ((psz = CsysNextStatement(szText, NULL, NULL, NULL, &st)) != szText || st.cchKey != 1 ||
            CsysNextStatement(szText, psz, NULL, NULL, &st) != NULL)
            return 9;
    }
    {
        /* a new HELP list has no empty element; a position outside the list's value adds at its
           end */
        static char szText[256] = "X=1\r\n\x1a";
        PSZ pszHelp = CsysUpdate(szText, CSYS_SET_HELP, NULL, "C:\\A", CSYS_AT_END);
        if (pszHelp != szText + 5 || strcmp(szText, "X=1\r\nSET HELP=C:\\A;\r\n\x1a") != 0)
            return 10;
        if (CsysUpdate(szText, CSYS_SET_HELP, NULL, "C:\\B", szText + 1) != pszHelp ||
            CsysUpdate(szText, CSYS_SET_HELP, NULL, "C:\\C", strchr(szText, 0x1a)) != pszHelp ||
            strcmp(szText, "X=1\r\nSET HELP=C:\\A;C:\\B;C:\\C;\r\n\x1a") != 0)
            return 11;
    }
    {
        /* an edit tells the spans it changed: "REM " before each DEVICE line */
        static char szText[256] = "DEVICE=A\r\nX=1\r\nDEVICE=B\r\n\x1a";
        CSYSRESULT result;
        SPANLOG log;
        memset(&log, 0, sizeof log);
        if (CsysRemSpans(szText, "DEVICE", NULL, &result, KeepSpan, &log) != NO_ERROR ||
            result.cChanged != 2 || log.c != 2 || log.aSpans[0].offSpan != 0 ||
            log.aSpans[0].cbInserted != 4 || log.aSpans[1].offSpan != 19 ||
            log.aSpans[1].cbRemoved != 0 ||
            strcmp(szText, "REM DEVICE=A\r\nX=1\r\nREM DEVICE=B\r\n\x1a") != 0)
            return 12;
    }
    return 0;
}
