/*
** A program of another project that uses the installed csys engine: it is
** compiled as C against the installed headers and library only.  It edits
** a CONFIG.SYS text in a buffer and checks every byte of the result.
** Exits 0 when all checks pass.
*/
#include <stdio.h>
#include <string.h>

#include <csys/csys.h>

/*
** The names the engine uses inside are not the library's: a program has its
** own (a static libcsys.a that defined one would not link with these).
*/
int NextLine, FormatLine, BuildAssignment, StringLength, ScootString, CopyNBytes, InsertString,
    StripFrontWhite, CopyLine;

static int failures;

static void Expect(int ok, const char *what)
{
    if (!ok) {
        printf("FAIL: %s\n", what);
        failures++;
    }
}

int main(void)
{
    static const char before[] = "REM boot\r\nSET QORNLS=ENABLE\r\nSET PATH=C:\\OS2\r\n\x1a";
    static const char edited[] = "REM boot\r\nSET QORNLS=DISABLE\r\nSET PATH=C:\\OS2\r\n\x1a";
    static const char fresh[] = "REM boot\r\n\x1a";
    static const char added[] = "REM boot\r\nSET QORNLS=DISABLE\r\n\x1a";
    CHAR buf[4096];
    CHAR value[CSYS_CCH_WORK];
    PSZ line;

    /* An existing statement gets the new value where it stands. */
    strcpy(buf, before);
    line = CsysUpdate(buf, CSYS_SET, "qornls", "DISABLE", CSYS_AT_END);
    Expect(line == buf + 10, "CsysUpdate returns the statement's line");
    Expect(strcmp(buf, edited) == 0, "SET QORNLS replaced in place");

    /* Lookup reads the value back. */
    line = CsysQuery(buf, CSYS_SET, "QORNLS", value);
    Expect(line == buf + 10 && strcmp(value, "DISABLE") == 0, "CsysQuery finds the new value");

    /* A missing SET HELP is created after the other lines, before the marker. */
    line = CsysUpdate(buf, CSYS_SET_HELP, NULL, "C:\\OS2\\HELP", CSYS_AT_END);
    Expect(line == buf + sizeof edited - 2, "SET HELP goes where the marker was");
    Expect(strncmp(buf, edited, sizeof edited - 2) == 0, "the lines before SET HELP stay");
    Expect(strcmp(buf + strlen(buf) - 3, "\r\n\x1a") == 0,
           "the text still ends in CR LF and the marker");
    Expect(CsysQuery(buf, CSYS_SET_HELP, NULL, value) == line &&
               strstr(value, "C:\\OS2\\HELP") != NULL,
           "SET HELP lists the path");

    /* A missing SET statement is created at the end. */
    strcpy(buf, fresh);
    line = CsysUpdate(buf, CSYS_SET, "QORNLS", "DISABLE", CSYS_AT_END);
    Expect(line == buf + 10 && strcmp(buf, added) == 0, "SET QORNLS created at the end");

    /* The rest of the interface links too. */
    CsysFormatLine("  set   qornls  =x", value);
    Expect(strcmp(value, "SET QORNLS  =X") == 0, "CsysFormatLine formats the line");
    Expect(CsysNextLine(buf) == buf + 10, "CsysNextLine finds the second line");
    Expect(CsysNextLine(buf + 10) == NULL, "CsysNextLine ends at the marker");

    if (failures == 0)
        printf("consumer: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
