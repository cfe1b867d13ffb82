// Why the engine refuses: every refusal of every edit has its own reason, the Ex edits tell it
// and change nothing, the words are the engine's; a word of a command line split into its
// selector; and edits of many matches held to the reference at a size where each match counts.
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csys.h"
#include "fixture.h"
#include "stmtref.h"
#include "textbuf.h"

using fixture::Show;

namespace {

// The text offers one target of each sort the cases need: two lists (LIBPATH and a SET variable),
// a live DEVICE line, a DEVICE line behind REM, and FILES as a statement of one value. A refused
// edit must leave all of it as it is.
const char kText[] = "LIBPATH=.;C:\\OS2\\DLL;\r\n"
                     "SET PATH=C:\\OS2;C:\\A\r\n"
                     "DEVICE=C:\\OS2\\COM.SYS\r\n"
                     "REM DEVICE=C:\\OS2\\MOUSE.SYS\r\n"
                     "FILES=20\r\n\x1a";

// One call that must be refused, with the single reason expected for it.
struct Refusal {
    const char *name;
    // Gets the writable text and the result to fill in. The rows for "no text" ignore the first
    // argument and pass null to the engine themselves.
    std::function<APIRET(PSZ, PCSYSRESULT)> edit;
    ULONG ulReason;
};

// Each row runs on a fresh copy of kText, so no row depends on the one before it.
TEST(Reasons, EveryRefusalSaysWhyAndChangesNothing)
{
    // Static, so that the lambdas below can use the arrays without capturing them.
    static PCSZ const apszOne[] = {"C:\\X"};
    // The first path is good and only the second is refused. As the text must stay unchanged, the
    // paths have to be checked before the first one is added.
    static PCSZ const apszBad[] = {"C:\\X", "C:\\Y;C:\\Z"};
    const Refusal cases[] = {
        {"set: no text",
         [](PSZ, PCSYSRESULT p) {
             return CsysSetStatementEx(nullptr, "SET", "A", "1", CSYS_AT_END, 0, p);
         },
         CSYS_REASON_NO_TEXT},
        {"set: a word outside the table",
         [](PSZ t, PCSYSRESULT p) {
             // PATH is the name of a SET variable, not a keyword, so it cannot stand here alone.
             return CsysSetStatementEx(t, "PATH", nullptr, "1", CSYS_AT_END, 0, p);
         },
         CSYS_REASON_NO_KEYWORD},
        {"set: REM",
         [](PSZ t, PCSYSRESULT p) {
             // Lower case on purpose: the remark is recognised whatever its case, and gets its own
             // reason rather than that of an unknown word.
             return CsysSetStatementEx(t, "rem", nullptr, "1", CSYS_AT_END, 0, p);
         },
         CSYS_REASON_REMARK},
        {"set: SET without a name",
         [](PSZ t, PCSYSRESULT p) {
             // An empty name counts as a missing one; the rem row further down passes null and
             // expects the same code.
             return CsysSetStatementEx(t, "SET", "", "1", CSYS_AT_END, 0, p);
         },
         CSYS_REASON_NAME_MISSING},
        {"set: a name of 59 bytes",
         [](PSZ t, PCSYSRESULT p) {
             // The temporary string lives until the whole call expression ends, so the pointer
             // from c_str() stays valid while the engine reads it.
             return CsysSetStatementEx(t, "SET", std::string(59, 'N').c_str(), "1", CSYS_AT_END, 0,
                                       p);
         },
         CSYS_REASON_NAME_LONG},
        {"set: a name with a tab",
         [](PSZ t, PCSYSRESULT p) {
             return CsysSetStatementEx(t, "SET", "A\tB", "1", CSYS_AT_END, 0, p);
         },
         CSYS_REASON_NAME_BLANK},
        {"set: a name with '='",
         [](PSZ t, PCSYSRESULT p) {
             return CsysSetStatementEx(t, "SET", "A=B", "1", CSYS_AT_END, 0, p);
         },
         CSYS_REASON_NAME_EQUAL},
        {"set: a name with the marker",
         [](PSZ t, PCSYSRESULT p) {
             return CsysSetStatementEx(t, "SET", "A\x1a", "1", CSYS_AT_END, 0, p);
         },
         CSYS_REASON_NAME_LINE_END},
        {"set: a key for a keyword of one value",
         [](PSZ t, PCSYSRESULT p) {
             // A key is refused here, not ignored: FILES has just one statement, so there is
             // nothing for a key to select.
             return CsysSetStatementEx(t, "FILES", "X", "1", CSYS_AT_END, 0, p);
         },
         CSYS_REASON_KEY_NOT_TAKEN},
        {"set: a keyword of many lines",
         [](PSZ t, PCSYSRESULT p) {
             // DEVICE may stand on many lines, so setting "the" value would not say which line is
             // meant; such lines go in through CsysLineAddEx.
             return CsysSetStatementEx(t, "DEVICE", nullptr, "X.SYS", CSYS_AT_END, 0, p);
         },
         CSYS_REASON_MANY},
        {"set: no value",
         [](PSZ t, PCSYSRESULT p) {
             return CsysSetStatementEx(t, "SET", "A", nullptr, CSYS_AT_END, 0, p);
         },
         CSYS_REASON_NO_VALUE},
        {"set: a value with an LF",
         [](PSZ t, PCSYSRESULT p) {
             return CsysSetStatementEx(t, "SET", "A", "1\n2", CSYS_AT_END, 0, p);
         },
         CSYS_REASON_VALUE_LINE_END},
        {"set: a position outside the text",
         [](PSZ t, PCSYSRESULT p) {
             // sizeof counts the terminating NUL, so this points one byte beyond it.
             return CsysSetStatementEx(t, "SET", "A", "1", t + sizeof kText, 0, p);
         },
         CSYS_REASON_OUTSIDE},
        {"unset: a key that names no file",
         [](PSZ t, PCSYSRESULT p) { return CsysRemoveStatementEx(t, "DEVICE", "C:\\OS2\\", p); },
         CSYS_REASON_KEY_EMPTY},
        {"line-add: no line",
         [](PSZ t, PCSYSRESULT p) { return CsysLineAddEx(t, nullptr, CSYS_AT_END, 0, p); },
         CSYS_REASON_NO_LINE},
        {"line-add: a line with a CR",
         [](PSZ t, PCSYSRESULT p) { return CsysLineAddEx(t, "RUN=X\r", CSYS_AT_END, 0, p); },
         CSYS_REASON_LINE_LINE_END},
        {"line-add: a statement of one value",
         [](PSZ t, PCSYSRESULT p) { return CsysLineAddEx(t, "FILES=30", CSYS_AT_END, 0, p); },
         CSYS_REASON_LINE_ONE},
        {"line-add: a SET statement",
         [](PSZ t, PCSYSRESULT p) { return CsysLineAddEx(t, "SET A=1", CSYS_AT_END, 0, p); },
         CSYS_REASON_LINE_ONE},
        {"line-add: no keyword",
         [](PSZ t, PCSYSRESULT p) { return CsysLineAddEx(t, "FOO=X", CSYS_AT_END, 0, p); },
         CSYS_REASON_LINE_KEYWORD},
        {"line-add: a remark",
         [](PSZ t, PCSYSRESULT p) { return CsysLineAddEx(t, "REM RUN=X", CSYS_AT_END, 0, p); },
         CSYS_REASON_REMARK},
        {"line-add: a key that names no file",
         [](PSZ t, PCSYSRESULT p) {
             // The path ends in a backslash, which leaves no file name to serve as the line's key.
             return CsysLineAddEx(t, "DEVICE=C:\\OS2\\", CSYS_AT_END, 0, p);
         },
         CSYS_REASON_KEY_EMPTY},
        {"line-add: a position inside a line",
         [](PSZ t, PCSYSRESULT p) { return CsysLineAddEx(t, "RUN=X", t + 3, 0, p); },
         CSYS_REASON_MID_LINE},
        {"line-add: a position outside the text",
         [](PSZ t, PCSYSRESULT p) { return CsysLineAddEx(t, "RUN=X", t - 1, 0, p); },
         CSYS_REASON_OUTSIDE},
        {"path-add: no list",
         [](PSZ t, PCSYSRESULT p) {
             return CsysPathAddEx(t, "FILES", nullptr, apszOne, 1, CSYS_PATH_AT_END, nullptr, 0, p);
         },
         CSYS_REASON_NO_LIST},
        {"path-add: an unknown place",
         [](PSZ t, PCSYSRESULT p) {
             // The place is a bare number here because it must be none of the CSYS_PATH_ values.
             return CsysPathAddEx(t, "LIBPATH", nullptr, apszOne, 1, 4, nullptr, 0, p);
         },
         CSYS_REASON_WHERE},
        {"path-add: no paths",
         [](PSZ t, PCSYSRESULT p) {
             // The count says one path but the array is null, so the pointer has to be checked
             // before the count is used.
             return CsysPathAddEx(t, "LIBPATH", nullptr, nullptr, 1, CSYS_PATH_AT_END, nullptr, 0,
                                  p);
         },
         CSYS_REASON_NO_PATHS},
        {"path-add: the second path holds ';'",
         [](PSZ t, PCSYSRESULT p) {
             return CsysPathAddEx(t, "SET", "PATH", apszBad, 2, CSYS_PATH_AT_END, nullptr, 0, p);
         },
         CSYS_REASON_PATH_SEMICOLON},
        {"path-add: an empty anchor",
         [](PSZ t, PCSYSRESULT p) {
             return CsysPathAddEx(t, "SET", "PATH", apszOne, 1, CSYS_PATH_BEFORE, "", 0, p);
         },
         CSYS_REASON_ANCHOR_EMPTY},
        {"path-add: an anchor with a blank at its end",
         [](PSZ t, PCSYSRESULT p) {
             // PATH does hold C:\OS2, and the anchor differs from it only by the blank at its end.
             // The engine is expected to refuse it, not to trim it and find the element.
             return CsysPathAddEx(t, "SET", "PATH", apszOne, 1, CSYS_PATH_AFTER, "C:\\OS2 ", 0, p);
         },
         CSYS_REASON_ANCHOR_BLANK},
        {"path-add: an anchor with ';'",
         [](PSZ t, PCSYSRESULT p) {
             return CsysPathAddEx(t, "SET", "PATH", apszOne, 1, CSYS_PATH_AFTER, "A;B", 0, p);
         },
         CSYS_REASON_ANCHOR_SEMICOLON},
        {"path-add: an anchor with an LF",
         [](PSZ t, PCSYSRESULT p) {
             return CsysPathAddEx(t, "SET", "PATH", apszOne, 1, CSYS_PATH_AFTER, "A\n", 0, p);
         },
         CSYS_REASON_ANCHOR_LINE_END},
        {"path-remove: an empty path",
         [](PSZ t, PCSYSRESULT p) { return CsysPathRemoveEx(t, "SET", "PATH", "", p); },
         CSYS_REASON_PATH_EMPTY},
        {"path-remove: a path with a blank at its start",
         [](PSZ t, PCSYSRESULT p) { return CsysPathRemoveEx(t, "SET", "PATH", " C:\\A", p); },
         CSYS_REASON_PATH_BLANK},
        {"path-remove: a path with the marker",
         [](PSZ t, PCSYSRESULT p) { return CsysPathRemoveEx(t, "SET", "PATH", "C:\x1a", p); },
         CSYS_REASON_PATH_LINE_END},
        {"rem: SET without a name",
         [](PSZ t, PCSYSRESULT p) { return CsysRemEx(t, "SET", nullptr, p); },
         CSYS_REASON_NAME_MISSING},
        {"unrem: a word outside the table",
         [](PSZ t, PCSYSRESULT p) { return CsysUnremEx(t, "MOUSE", nullptr, p); },
         CSYS_REASON_NO_KEYWORD},
        {"unrem: no text",
         [](PSZ, PCSYSRESULT p) { return CsysUnremEx(nullptr, "DEVICE", nullptr, p); },
         CSYS_REASON_NO_TEXT},
    };
    // A set, because several rows share a code: "FILES=30" and "SET A=1" both give
    // CSYS_REASON_LINE_ONE. The size check after the loop counts distinct codes, so a code newly
    // added below CSYS_REASON_MID_LINE needs a row here, or that check fails.
    std::set<ULONG> seen;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TextBuf buf(kText, 64);
        CSYSRESULT result;
        // A pattern that is neither zero nor null, so the checks below pass only if the refusal
        // itself fills in the fields.
        memset(&result, 0xA5, sizeof result);
        EXPECT_EQ(c.edit(buf.Ptr(), &result), (APIRET)ERROR_INVALID_PARAMETER);
        EXPECT_EQ(result.ulReason, c.ulReason) << CsysReason(result.ulReason);
        EXPECT_EQ(result.cChanged, 0u);
        EXPECT_EQ(result.pszLine, nullptr);
        EXPECT_FALSE(result.fCreated);
        EXPECT_EQ(Show(buf.Str()), Show(kText));
        // Asks for the words of the expected code, not the returned one, so a row cannot name a
        // code that has no text.
        EXPECT_STRNE(CsysReason(c.ulReason), "");
        seen.insert(c.ulReason);
    }
    // every code, each by a refusal, but the one of a word's key (CsysSplitSelector's)
    EXPECT_EQ(seen.size(), (size_t)CSYS_REASON_MID_LINE - 1);
}

TEST(Reasons, EachCodeHasWordsOfItsOwn)
{
    std::set<std::string> words;
    EXPECT_STREQ(CsysReason(CSYS_REASON_NONE), "");
    // Relies on the codes running from 1 to CSYS_REASON_MID_LINE without a gap; a new last code
    // means changing this bound and the ones below.
    for (ULONG ul = 1; ul <= CSYS_REASON_MID_LINE; ul++) {
        SCOPED_TRACE(ul);
        std::string w = CsysReason(ul);
        EXPECT_FALSE(w.empty());
        // insert() reports false in second when the same words are there already, so two codes
        // sharing a text fail here.
        EXPECT_TRUE(words.insert(w).second) << w;
        EXPECT_EQ(w.find('\n'), std::string::npos);
    }
    // The first number past the table and the largest ULONG both get the fallback text, so a
    // caller may pass on a code without checking its range.
    EXPECT_STREQ(CsysReason(CSYS_REASON_MID_LINE + 1), "an unknown reason");
    EXPECT_STREQ(CsysReason(0xFFFFFFFFu), "an unknown reason");
}

// The calls without a result structure return only the error code. On refusal they zero the count
// but leave the caller's line pointer alone, unlike the Ex calls, which set pszLine to null.
TEST(Reasons, TheOldCallsKeepTheirCode)
{
    TextBuf buf(kText, 64);
    // Starts at 7 so that the zero seen after the first call must have been stored by it.
    ULONG c = 7;
    PSZ psz = (PSZ) "unchanged";
    EXPECT_EQ(CsysSetStatement(buf.Ptr(), "SET", "A B", "1", CSYS_AT_END, 0, &psz, &c),
              (APIRET)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(c, 0u);
    EXPECT_STREQ(psz, "unchanged");
    // The pointer for the line is null here: a caller that does not want the line need not supply
    // one.
    EXPECT_EQ(CsysLineAdd(buf.Ptr(), "DEVICE=C:\\OS2\\", CSYS_AT_END, 0, nullptr, &c),
              (APIRET)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CsysRem(buf.Ptr(), "REM", nullptr, &c), (APIRET)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Show(buf.Str()), Show(kText));
}

TEST(Reasons, SelectorReasonIsTheEditsRule)
{
    // A keyword with the key given to it and the reason expected. Null and empty are equal for
    // LIBPATH, which takes no key. "C:" has nothing after the drive and ",US" nothing before the
    // comma, so neither names a file.
    const struct {
        const char *kw, *key;
        ULONG ulReason;
    } cases[] = {
        {nullptr, nullptr, CSYS_REASON_NONE},
        {"set", "path", CSYS_REASON_NONE},
        {"SET", nullptr, CSYS_REASON_NAME_MISSING},
        {"SET", "A B", CSYS_REASON_NAME_BLANK},
        {"LIBPATH", nullptr, CSYS_REASON_NONE},
        {"LIBPATH", "", CSYS_REASON_NONE},
        {"LIBPATH", "X", CSYS_REASON_KEY_NOT_TAKEN},
        {"DEVICE", "C:\\OS2\\COM.SYS", CSYS_REASON_NONE},
        {"DEVICE", "C:", CSYS_REASON_KEY_EMPTY},
        {"DEVINFO", ",US", CSYS_REASON_KEY_EMPTY},
        {"REM", nullptr, CSYS_REASON_REMARK},
        {"PATH", nullptr, CSYS_REASON_NO_KEYWORD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kw ? c.kw : "(null)") + " " + (c.key ? c.key : "(null)"));
        EXPECT_EQ(CsysSelectorReason(c.kw, c.key), c.ulReason);
        // Built anew for each row, since the accepted selectors really do remove lines.
        TextBuf buf(kText, 64);
        CSYSRESULT result;
        if (c.kw != nullptr) { // the edits refuse exactly what it refuses
            // Both sides are booleans: the removal succeeds exactly where no reason was given.
            // This ties the check to the edit, so that a caller asking beforehand gets the same
            // verdict as the edit itself.
            EXPECT_EQ(CsysRemoveStatementEx(buf.Ptr(), c.kw, c.key, &result) == NO_ERROR,
                      c.ulReason == CSYS_REASON_NONE);
        }
    }
}

// The keyword is copied out in capitals, while the key keeps the case in which it was typed:
// "set\tpath" becomes SET and "path". One blank or tab separates the two; a second blank belongs
// to the name, and "SET  A" is refused for it.
TEST(Reasons, SplitSelectorReadsAWordAsACommandLineWritesIt)
{
    const struct {
        const char *word;
        // Tells whether the word may carry a key after '='. Without it an unknown word is taken as
        // the name of a SET variable, so "PATH" gives SET and PATH, and "A=B" gives SET with a
        // name refused for its '='. With it, "FOO=X" is an unknown keyword.
        bool fKey;
        // The parts are expected even for most refused words, so a message can quote them; only an
        // unknown keyword leaves kw empty and the key null. "DEVICE" and "DEVICE=" differ: the
        // first has no key and is accepted, the second has an empty one and is refused.
        const char *kw, *key; // key nullptr: none
        ULONG ulReason;
    } cases[] = {
        {"PATH", false, "SET", "PATH", CSYS_REASON_NONE},
        {"libpath", false, "LIBPATH", nullptr, CSYS_REASON_NONE},
        {"SET LIBPATH", false, "SET", "LIBPATH", CSYS_REASON_NONE},
        {"set\tpath", false, "SET", "path", CSYS_REASON_NONE},
        {"SET ", false, "SET", "", CSYS_REASON_NAME_MISSING},
        {"SET", false, "SET", nullptr, CSYS_REASON_NAME_MISSING},
        {"SET  A", false, "SET", " A", CSYS_REASON_NAME_BLANK},
        {"SET A=B", true, "SET", "A=B", CSYS_REASON_NAME_EQUAL},
        {"", false, "SET", "", CSYS_REASON_NAME_MISSING},
        {"A B", false, "SET", "A B", CSYS_REASON_NAME_BLANK},
        {"REM", true, "REM", nullptr, CSYS_REASON_REMARK},
        {"basedev=C:\\OS2\\IBM1S506.ADD", true, "BASEDEV", "C:\\OS2\\IBM1S506.ADD",
         CSYS_REASON_NONE},
        {"DEVICE", true, "DEVICE", nullptr, CSYS_REASON_NONE},
        {"DEVICE=", true, "DEVICE", "", CSYS_REASON_KEY_EMPTY},
        {"DEVICE=C:\\OS2\\", true, "DEVICE", "C:\\OS2\\", CSYS_REASON_KEY_EMPTY},
        {"FILES=20", true, "FILES", "20", CSYS_REASON_KEY_NOT_TAKEN},
        {"DEVICE=COM\r.SYS", true, "DEVICE", "COM\r.SYS", CSYS_REASON_KEY_LINE_END},
        {"RUN=\x1a", true, "RUN", "\x1a", CSYS_REASON_KEY_LINE_END},
        {"FOO=X", true, "", nullptr, CSYS_REASON_NO_KEYWORD},
        {"A=B", false, "SET", "A=B", CSYS_REASON_NAME_EQUAL},
        {"VIRTUALADDRESSLIMITXXXXXXXX=1", true, "", nullptr, CSYS_REASON_NO_KEYWORD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Show(c.word));
        CHAR szKeyword[CSYS_CCH_KEYWORD];
        // Neither null nor a key from the table, so rows expecting null prove that the call stored
        // it.
        PCSZ pszKey = "unset";
        EXPECT_EQ(CsysSplitSelector(c.word, c.fKey, szKeyword, &pszKey), c.ulReason);
        EXPECT_STREQ(szKeyword, c.kw);
        if (c.key == nullptr)
            EXPECT_EQ(pszKey, nullptr);
        else
            EXPECT_STREQ(pszKey, c.key);
    }
}

// The steps share one buffer and build on each other, so their order matters: a repeated call must
// find what the call before it made.
TEST(Reasons, ExEditsTellWhatTheyMade)
{
    // The spare bytes have to hold the growth of all the steps together, as the buffer is not
    // renewed between them.
    TextBuf buf(kText, 256);
    CSYSRESULT r;
    ASSERT_EQ(CsysSetStatementEx(buf.Ptr(), "FILES", nullptr, "30", CSYS_AT_END, 0, &r), NO_ERROR);
    EXPECT_EQ(r.cChanged, 1u);
    EXPECT_FALSE(r.fCreated);
    EXPECT_EQ(buf.IndexOf(r.pszLine), (long)std::string(kText).find("FILES="));
    // The value is already 30: success, but with a count of zero, which is how a caller learns
    // that nothing needs writing.
    ASSERT_EQ(CsysSetStatementEx(buf.Ptr(), "FILES", nullptr, "30", CSYS_AT_END, 0, &r), NO_ERROR);
    EXPECT_EQ(r.cChanged, 0u);
    EXPECT_FALSE(r.fCreated);
    // The new line goes in front of all the others, so its address is that of the text itself.
    ASSERT_EQ(CsysSetStatementEx(buf.Ptr(), "SET", "NEW", "1", CSYS_AT_START, 0, &r), NO_ERROR);
    EXPECT_TRUE(r.fCreated);
    EXPECT_EQ(r.pszLine, buf.Ptr());
    // The key is the file name alone: D:\COM.SYS meets the existing C:\OS2\COM.SYS line and
    // replaces it, and CSYS_AFTER_LAST plays no part.
    ASSERT_EQ(CsysLineAddEx(buf.Ptr(), "DEVICE=D:\\COM.SYS", CSYS_AFTER_LAST, 0, &r), NO_ERROR);
    EXPECT_FALSE(r.fCreated); // the same file name: the line changed where it stands
    EXPECT_EQ(r.cChanged, 1u);
    ASSERT_EQ(CsysLineAddEx(buf.Ptr(), "DEVICE=D:\\X.SYS", CSYS_AFTER_LAST, 0, &r), NO_ERROR);
    EXPECT_TRUE(r.fCreated);
    // The statement has 15 bytes; the sixteenth is the CR, which shows that the new line got a
    // line end of its own.
    EXPECT_EQ(std::string(r.pszLine, 16), "DEVICE=D:\\X.SYS\r");
    static PCSZ const apsz[] = {"C:\\B"};
    // There is no DPATH yet, so the call makes the whole statement. The same call again finds C:\B
    // in the list and changes nothing.
    ASSERT_EQ(CsysPathAddEx(buf.Ptr(), "SET", "DPATH", apsz, 1, CSYS_PATH_AT_END, nullptr, 0, &r),
              NO_ERROR);
    EXPECT_TRUE(r.fCreated);
    ASSERT_EQ(CsysPathAddEx(buf.Ptr(), "SET", "DPATH", apsz, 1, CSYS_PATH_AT_END, nullptr, 0, &r),
              NO_ERROR);
    EXPECT_FALSE(r.fCreated);
    EXPECT_EQ(r.cChanged, 0u);
}

// Edits of many matches, each match moving what follows it: held to the reference, in a buffer
// of exactly the text and its growth, with matches at the start, side by side, apart, and last
// without a line end.
TEST(OnePass, ManyMatchesAgreeWithTheReference)
{
    // Seven kinds of line in rotation, so that matches, remarks and unrelated lines alternate
    // through the text.
    std::string t;
    for (int i = 0; i < 3000; i++) {
        switch (i % 7) {
        // Cases 0 and 1 put two equal lines next to each other; case 2 adds a third DEVICE line
        // right behind them, which matches only when no key is given.
        case 0:
        case 1:
            t += "DEVICE=C:\\OS2\\COM.SYS\r\n";
            break;
        case 2:
            // Leading blanks, lower case, blanks around '=' and a bare LF: still a DEVICE
            // statement, but its file name is different each time.
            t += "  device = X" + std::to_string(i) + ".SYS\n";
            break;
        case 3:
            t += "REM DEVICE=C:\\R" + std::to_string(i) + ".SYS\r\n";
            break;
        case 4:
            // A remark with tabs and a blank before the keyword and a lone CR as line end, so that
            // taking REM off has to cope with more than "REM " and CR LF.
            t += "rem\t \tdevice=COM.SYS\r";
            break;
        case 5:
            // No DEVICE edit may touch these lines; they are there to be moved when something
            // before them grows or shrinks. The list differs in length now and then: i = 5 has
            // three elements, i = 12 has four.
            t += "SET PATH=" + std::string(i % 3 == 0 ? "C:\\A;" : "") + "C:\\A;c:\\a\\;C:\\B\r\n";
            break;
        default:
            t += "\r\n\r\nFILES=" + std::to_string(i) + "\r\n";
            break;
        }
    }
    // The first ending makes the very last line a match, without a line end; the second puts the
    // last match further up, with ordinary text after it.
    for (const std::string &last : {std::string("DEVICE=COM.SYS"), std::string("FILES=1")}) {
        // Behind the marker stands another DEVICE=COM.SYS. It is no longer part of the text, so an
        // edit that runs past the marker shows up as a difference.
        const std::string text = t + last + "\x1a" + "tail DEVICE=COM.SYS\r\n";
        // Null selects every DEVICE line, the next two name the same file, once with another
        // directory and in lower case, and NONE.SYS matches nothing, so its edits must succeed
        // with a count of zero.
        for (const char *key : {(const char *)nullptr, "COM.SYS", "c:\\x\\com.sys", "NONE.SYS"}) {
            SCOPED_TRACE(std::string(key ? key : "(every line)") + " / " + last);
            // Counted before any edit: the number sizes the buffer for CsysRem and is then checked
            // against what CsysRem and CsysRemoveStatement report.
            ULONG c = CsysCountStatements((PSZ)text.c_str(), "DEVICE", key), cChanged = 0;
            {
                // Only CsysRem makes the text longer, so it alone gets room, and exactly as much
                // as the macro gives for c matches; the edits below run without spare bytes.
                TextBuf buf(text, CSYS_CB_REM_GROWTH(c));
                ref::Result r = ref::Rem(text, "DEVICE", key);
                ASSERT_EQ(CsysRem(buf.Ptr(), "DEVICE", key, &cChanged), NO_ERROR);
                EXPECT_EQ(cChanged, r.changed);
                EXPECT_EQ(cChanged, c);
                // Compared as a plain condition, so that a failure does not print two texts of
                // several thousand lines.
                EXPECT_TRUE(buf.Str() == r.text);
            }
            {
                TextBuf buf(text);
                ref::Result r = ref::Unrem(text, "DEVICE", key);
                ASSERT_EQ(CsysUnrem(buf.Ptr(), "DEVICE", key, &cChanged), NO_ERROR);
                // Not compared with c, which counts live statements: this edit works on the
                // remarks instead.
                EXPECT_EQ(cChanged, r.changed);
                EXPECT_TRUE(buf.Str() == r.text);
            }
            {
                TextBuf buf(text);
                ref::Result r = ref::Remove(text, "DEVICE", key);
                ASSERT_EQ(CsysRemoveStatement(buf.Ptr(), "DEVICE", key, &cChanged), NO_ERROR);
                EXPECT_EQ(cChanged, r.changed);
                EXPECT_EQ(cChanged, c);
                EXPECT_TRUE(buf.Str() == r.text);
            }
        }
    }
}

// Removed elements take a ';' with them, and which one depends on where they stand, so the rows
// place them at the start, in the middle, at the end and throughout the list.
TEST(OnePass, PathRemoveOfManyEqualElements)
{
    const struct {
        const char *name;
        // value is one list, repeated below to make longer ones; path is the element to take out.
        // Elements differing only in case, a final backslash or blanks around them are mixed in as
        // equals.
        std::string value, path;
    } cases[] = {
        {"every element", "C:\\A;c:\\a\\; C:\\A ;C:\\A", "C:\\A"},
        {"every element, a ';' at the end", "C:\\A;C:\\A;C:\\A;", "C:\\A"},
        {"all but the first", "C:\\B;C:\\A;C:\\A;C:\\A", "C:\\A"},
        {"all but the last", "C:\\A;C:\\A;C:\\A;C:\\B", "C:\\A"},
        {"every other", "C:\\A;C:\\B;C:\\A;C:\\B;C:\\A", "C:\\A"},
        {"empty elements stay", "C:\\A;;C:\\A;;", "C:\\A"},
        {"trailing blanks stay", "C:\\A;C:\\B;C:\\A \t", "C:\\A"},
    };
    for (const auto &c : cases) {
        // Once as written, twice to test the seam between two copies, and 150 times for a list
        // with hundreds of matches.
        for (int n : {1, 2, 150}) {
            SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(n));
            // The copies are joined by ';', so a value that itself ends in ';' gives an empty
            // element at each seam: "C:\A;" twice becomes "C:\A;;C:\A;".
            std::string value;
            for (int i = 0; i < n; i++)
                value += (i == 0 ? "" : ";") + c.value;
            // PATH2 holds the very path being removed and must keep it, which shows that the
            // variable's name is compared to its end and not just as a prefix.
            const std::string text = "SET PATH=" + value + "\r\nSET PATH2=C:\\A\r\n\x1a";
            TextBuf buf(text);
            ULONG cChanged = 0;
            // Worked out from the untouched text and not from the buffer, so the expected result
            // cannot be affected by the edit being tested.
            ref::Result r = ref::PathRemove(text, "SET", "PATH", c.path.c_str());
            ASSERT_EQ(CsysPathRemove(buf.Ptr(), "SET", "PATH", c.path.c_str(), &cChanged),
                      NO_ERROR);
            EXPECT_EQ(cChanged, r.changed);
            EXPECT_EQ(Show(buf.Str()), Show(r.text));
        }
    }
}

} // namespace
