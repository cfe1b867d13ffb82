/*
** get and list: the statements the engine finds, printed as text (the
** values as bytes, escaped on a terminal) or as one JSON document.
*/
#include <stdlib.h>
#include <string.h>

#include "csysrun.h"
#include "textrules.h"

/*
** The name the line is a SET statement of, into szName: the formatted
** line's text between "SET " and the first '=', as get finds the line by
** it (a name NameFault accepts).  false for any other line.
*/
static bool SetName(PCSZ pszLine, PSZ szName)
{
    CHAR szFormatted[CSYS_CCH_WORK];

    CsysFormatLine(pszLine, szFormatted);
    if (strncmp(szFormatted, "SET ", 4) != 0)
        return false;
    PCSZ pchEqual = strchr(szFormatted + 4, '=');
    size_t cchName = pchEqual != NULL ? (size_t)(pchEqual - szFormatted - 4) : 0;
    if (cchName == 0 || cchName > CSYS_MAX_NAME)
        return false;
    memcpy(szName, szFormatted + 4, cchName);
    szName[cchName] = '\0';
    return NameFault(szName) == NULL;
}

typedef struct _FOUNDSTMT {
    CSYSSTMT st;
    ULONG ulLine;                   /* its number, as the diff counts */
    CHAR szName[CSYS_MAX_NAME + 1]; /* SET: as the engine matches it; else the keyword */
} FOUNDSTMT;

typedef struct _FOUND {
    FOUNDSTMT *a;
    size_t c, cRoom;
} FOUND;

static bool Keep(FOUND *pf, const FOUNDSTMT *ps)
{
    if (pf->c == pf->cRoom) {
        size_t cNew = pf->cRoom != 0 ? 2 * pf->cRoom : 64;
        FOUNDSTMT *aNew = (FOUNDSTMT *)realloc(pf->a, cNew * sizeof *aNew);
        if (aNew == NULL)
            return false;
        pf->a = aNew, pf->cRoom = cNew;
    }
    pf->a[pf->c++] = *ps;
    return true;
}

/* Many of a kind: every line is in force, none stands for another. */
static bool IsMany(const FOUNDSTMT *p)
{
    return p->st.usKind == CSYS_KW_LOAD || p->st.usKind == CSYS_KW_DEVINFO;
}

/* By name within a kind, then by place: the last of each name comes last. */
static int CompareByName(const void *pv1, const void *pv2)
{
    const FOUNDSTMT *p1 = (const FOUNDSTMT *)pv1, *p2 = (const FOUNDSTMT *)pv2;
    int iOrder = (int)p1->st.usKind - (int)p2->st.usKind;

    if (iOrder == 0 && !IsMany(p1))
        iOrder = strcmp(p1->szName, p2->szName);
    return iOrder != 0                       ? iOrder
           : p1->st.pszLine < p2->st.pszLine ? -1
                                             : p1->st.pszLine > p2->st.pszLine;
}

static int CompareByPlace(const void *pv1, const void *pv2)
{
    const FOUNDSTMT *p1 = (const FOUNDSTMT *)pv1, *p2 = (const FOUNDSTMT *)pv2;

    return p1->st.pszLine < p2->st.pszLine ? -1 : p1->st.pszLine > p2->st.pszLine;
}

/* Keeps of each name of a one-value kind only the last statement, in file order. */
static void KeepLastOfEach(FOUND *pf)
{
    size_t cKept = 0;

    if (pf->c == 0)
        return;
    qsort(pf->a, pf->c, sizeof *pf->a, CompareByName);
    for (size_t i = 0; i < pf->c; i++)
        if (IsMany(&pf->a[i]) || i + 1 == pf->c || pf->a[i].st.usKind != pf->a[i + 1].st.usKind ||
            strcmp(pf->a[i].szName, pf->a[i + 1].szName) != 0)
            pf->a[cKept++] = pf->a[i];
    pf->c = cKept;
    qsort(pf->a, pf->c, sizeof *pf->a, CompareByPlace);
}

/*
** The statements to print, in file order: for get those of the selector
** (of a one-value kind the last), for list each SET name's last, with
** --all also each one-value keyword's last and every line of many of a
** kind.  false when out of memory.
*/
static bool FindStatements(const CSYSARGS *pa, PSZ pszText, FOUND *pf)
{
    bool fGet = pa->usCommand == CSYSCMD_GET, fAll = (pa->flOptions & CSYSCMD_ALL) != 0;
    PCSZ pszKeyword = NULL, pszKey = NULL;
    PSZ pchCounted = pszText;
    ULONG ulLine = 1;
    SELECTOR sel;
    FOUNDSTMT fs;

    memset(pf, 0, sizeof *pf);
    if (fGet) {
        ParseSelector(pa->ppszOperands[0], strlen(pa->ppszOperands[0]), TRUE, &sel);
        pszKeyword = sel.szKeyword;
        pszKey = sel.szKey[0] != '\0' ? sel.szKey : NULL;
    }
    for (PSZ pszLine = CsysNextStatement(pszText, NULL, pszKeyword, pszKey, &fs.st);
         pszLine != NULL;
         pszLine = CsysNextStatement(pszText, pszLine, pszKeyword, pszKey, &fs.st)) {
        if (fs.st.usKind == CSYS_KW_SET) {
            if (!SetName(pszLine, fs.szName))
                continue;
        } else if (!fGet && !fAll) {
            continue;
        } else {
            snprintf(fs.szName, sizeof fs.szName, "%s", fs.st.pszKeyword);
        }
        for (; pchCounted < pszLine; pchCounted++) /* the lines before it, in one pass */
            ulLine += *pchCounted == '\n';
        fs.ulLine = ulLine;
        if (!Keep(pf, &fs))
            return false;
    }
    KeepLastOfEach(pf);
    return true;
}

/* The statements as one JSON document. */
static void PrintJson(const CSYSARGS *pa, const FOUND *pf)
{
    static PCSZ const apszKind[] = {"", "one", "load", "devinfo", "set", ""};

    fputs("{\"file\": ", stdout);
    WriteJsonString(stdout, pa->pszFile, strlen(pa->pszFile));
    fputs(", \"statements\": [", stdout);
    for (size_t i = 0; i < pf->c; i++) {
        const FOUNDSTMT *p = &pf->a[i];
        printf("%s\n  {\"line\": %lu, \"kind\": \"%s\", \"name\": ", i == 0 ? "" : ",",
               (unsigned long)p->ulLine, apszKind[p->st.usKind]);
        WriteJsonString(stdout, p->szName, strlen(p->szName));
        if (IsMany(p)) {
            fputs(", \"key\": ", stdout);
            WriteJsonString(stdout, p->st.pchKey, p->st.cchKey);
        }
        fputs(", \"value\": ", stdout);
        WriteJsonString(stdout, p->st.pchValue, p->st.cchValue);
        fputc('}', stdout);
    }
    fputs(pf->c == 0 ? "]}\n" : "\n]}\n", stdout);
}

/* The statements as text: get their values, list NAME=VALUE (with --all as written). */
static void PrintText(const CSYSARGS *pa, const FOUND *pf, BOOL fTerminal)
{
    bool fGet = pa->usCommand == CSYSCMD_GET, fAll = (pa->flOptions & CSYSCMD_ALL) != 0;

    for (size_t i = 0; i < pf->c; i++) {
        const FOUNDSTMT *p = &pf->a[i];
        if (!fGet) {
            if (fAll && p->st.usKind == CSYS_KW_SET)
                fputs("SET ", stdout);
            WriteBytes(stdout, p->szName, strlen(p->szName), fTerminal);
            fputc('=', stdout);
        }
        WriteBytes(stdout, p->st.pchValue, p->st.cchValue, fTerminal);
        fputc('\n', stdout);
    }
}

/*
** Whether the engine refuses the selector of get: it finds nothing even in
** a line made of the selector itself (as a key that names no file, C:\).
*/
static bool Refused(const CSYSARGS *pa)
{
    CHAR szLine[CSYS_CCH_KEYWORD + CSYS_MAX_HELP_PATH + 8];
    SELECTOR sel;

    ParseSelector(pa->ppszOperands[0], strlen(pa->ppszOperands[0]), TRUE, &sel);
    snprintf(szLine, sizeof szLine, "%s%s%s\r\n", sel.szKeyword,
             sel.usKind == CSYS_KW_SET ? " " : "=", sel.szKey);
    if (sel.usKind == CSYS_KW_SET)
        strcpy(szLine + strlen(szLine) - 2, "=\r\n");
    return CsysNextStatement(szLine, NULL, sel.szKeyword, sel.szKey[0] != '\0' ? sel.szKey : NULL,
                             NULL) == NULL;
}

int LookText(const CSYSARGS *pa, PSZ pszText, BOOL fTerminal)
{
    FOUND found;

    if (!FindStatements(pa, pszText, &found)) {
        Report(pa->pszFile, "out of memory");
        free(found.a);
        return CSYSCMD_EXIT_TROUBLE;
    }
    if (pa->usCommand == CSYSCMD_GET && found.c == 0 && Refused(pa)) {
        Report(pa->pszFile, "the engine refused to look up \"%s\"", pa->ppszOperands[0]);
        free(found.a);
        return CSYSCMD_EXIT_TROUBLE;
    }
    if ((pa->flOptions & CSYSCMD_JSON) != 0)
        PrintJson(pa, &found);
    else
        PrintText(pa, &found, fTerminal);
    int iStatus = pa->usCommand == CSYSCMD_GET && found.c == 0 ? CSYSCMD_EXIT_NO : CSYSCMD_EXIT_OK;
    free(found.a);
    return iStatus;
}
