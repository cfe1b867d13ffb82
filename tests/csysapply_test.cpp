// csys apply, --undo-file and csys undo: random texts of every line-end form under random
// scripts of every edit kind, reverted byte for byte (in process, through the undo record's
// text), with unrelated edits in between; and the real command on real files: the script's
// syntax, all or nothing, the record, what undo leaves, --json.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csysmeaning.h"
#include "csysrecord.h"
#include "csysrun.h"
#include "csystest.h"

using namespace csystest;

namespace {

// ---- Random texts and edits ----

const char *const kLines[] = {
    "SET PATH=C:\\OS2;C:\\OS2\\SYSTEM",
    "SET DPATH=C:\\OS2;",
    "SET HELP=C:\\OS2\\HELP;",
    "SET A=1",
    "  set  b = 2",
    "SET TZ=CET-1",
    "SET PROMPT=$i[$p]",
    "LIBPATH=.;C:\\OS2\\DLL;",
    "BASEDEV=IBM1S506.ADD /V",
    "BASEDEV=OS2DASD.DMD",
    "DEVICE=C:\\OS2\\BOOT\\COM.SYS (1,3F8,4)",
    "REM DEVICE=C:\\OLD\\OLD.SYS",
    "REM SET A=0",
    "IFS=C:\\OS2\\HPFS.IFS /CACHE:2048",
    "PROTSHELL=C:\\OS2\\PMSHELL.EXE",
    "FILES=20",
    "",
    "some words",
};

// The list must not be empty: size() - 1 would wrap round to the largest size_t and the index
// would run off the end.
std::string Pick(std::mt19937 &rng, const std::vector<std::string> &from)
{
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

// Draws 0 to 99 and compares, so 0 percent is never true and 100 always is; with 30, the draws 0
// to 29 are true.
bool Chance(std::mt19937 &rng, int percent)
{
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
}

// The two parts are kept apart because Buffer holds a zero-terminated string and the tail can hold
// a zero byte. The tests in process use text alone, while those that write real files join both.
struct Text {
    std::string text; // up to and with the marker
    std::string tail; // after the marker
};

// A CONFIG.SYS: CR LF, LF, CR alone or mixed; with or without the marker, the last
// line with or without a line end; bytes after the marker.
Text RandomText(std::mt19937 &rng)
{
    // Each inner list is the pool from which a line's end is drawn. The first three give a uniform
    // file, the fourth draws afresh for every line and so mixes the forms.
    static const std::vector<std::string> kEnds[] = {
        {"\r\n"}, {"\n"}, {"\r"}, {"\r\n", "\n", "\r"}};
    const std::vector<std::string> &ends = kEnds[std::uniform_int_distribution<int>(0, 3)(rng)];
    // Zero lines is a wanted outcome: the text is then empty or just the marker.
    int cLines = std::uniform_int_distribution<int>(0, 14)(rng);
    Text t;
    for (int i = 0; i < cLines; i++) {
        t.text += kLines[std::uniform_int_distribution<size_t>(0, std::size(kLines) - 1)(rng)];
        // Lines before the last need an end or they would run together. The last one gets an end
        // in about 60 of 100 texts, so the marker may directly follow a word, as in "SET
        // TZ=X\x1a".
        if (i + 1 < cLines || Chance(rng, 60))
            t.text += Pick(rng, ends);
    }
    if (Chance(rng, 80)) {
        t.text += '\x1a';
        // The length 10 is given because the literal holds a zero byte, at which the constructor
        // without a length would stop. The other tail is a second marker directly after the first.
        if (Chance(rng, 30))
            t.tail = Chance(rng, 50) ? std::string("\x1a\0\xff tail\r\n", 10) : "\x1a";
    }
    return t;
}

using Words = std::vector<std::string>;

// Both bounds are included: Num(rng, 0, 3) gives one of "0", "1", "2" and "3".
std::string Num(std::mt19937 &rng, int lo, int hi)
{
    return std::to_string(std::uniform_int_distribution<int>(lo, hi)(rng));
}

// One edit of any kind, as a script line's words; `theirs` picks only names our edits never use.
Words RandomEdit(std::mt19937 &rng, bool theirs)
{
    // The names made here, THEIR0 to THEIR3, THEIRLIST and paths under C:\THEIR, occur neither in
    // kLines nor in the lists below. That keeps the two sets of edits on separate lines, which
    // UnrelatedEditsInBetweenAreKept relies on.
    if (theirs) {
        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0:
            return {"set", Chance(rng, 50) ? "--at=start" : "--at=end",
                    "THEIR" + Num(rng, 0, 3) + "=" + Num(rng, 0, 9)};
        case 1:
            return {"line-add", "RUN=C:\\THEIR\\T" + Num(rng, 0, 2) + ".EXE"};
        default:
            return {"path-add", "THEIRLIST", "C:\\THEIR" + Num(rng, 0, 3)};
        }
    }
    static const std::vector<std::string> kNames = {"A",      "B",       "NEW",   "TZ",
                                                    "PROMPT", "LIBPATH", "FILES", "PROTSHELL"};
    static const std::vector<std::string> kPlaces = {"end", "start", "before-last", "after-last"};
    static const std::vector<std::string> kLists = {"LIBPATH", "PATH", "DPATH", "NEWLIST"};
    static const std::vector<std::string> kPaths = {"C:\\OS2", "C:\\OS2\\DLL\\", "C:\\XYZ",
                                                    "C:\\Program Files\\X", "."};
    // The forms vary on purpose: a bare keyword, SET with a name, a keyword with a file name, and
    // a bare name that stands in the sample texts only as a SET variable.
    static const std::vector<std::string> kSelectors = {
        "BASEDEV", "SET A", "DEVICE=OLD.SYS", "IFS", "A", "FILES", "BASEDEV=OS2DASD.DMD"};
    Words w;
    // Two of the ten numbers lead to set, so it turns up twice as often as each other kind.
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0:
    case 1:
        w = {"set"};
        // A position of line:1 to line:4 can lie beyond a short text, and the edit is then
        // refused. RecordEdits skips such an edit, while for the real command it fails the whole
        // script.
        if (Chance(rng, 40))
            w.push_back("--at=" +
                        (Chance(rng, 20) ? "line:" + Num(rng, 1, 4) : Pick(rng, kPlaces)));
        // One value in five is empty. The others, such as "V 37", hold a blank, so that the
        // rest-of-line rule in ScriptLine is exercised too.
        w.push_back(Pick(rng, kNames) + "=" + (Chance(rng, 20) ? "" : "V " + Num(rng, 0, 99)));
        return w;
    case 2:
        return {"unset", Pick(rng, kNames)};
    case 3:
        w = {"path-add"};
        // The path after "after:" may be the one with a blank, which makes ScriptLine put the
        // whole option in quotes.
        if (Chance(rng, 40))
            w.push_back(Chance(rng, 50) ? "--at=start" : "--at=after:" + Pick(rng, kPaths));
        w.push_back(Pick(rng, kLists));
        w.push_back(Pick(rng, kPaths));
        // Sometimes a second path follows, so that one edit adds two entries.
        if (Chance(rng, 30))
            w.push_back("C:\\ADD" + Num(rng, 0, 9));
        return w;
    case 4:
        return {"path-remove", Pick(rng, kLists), Pick(rng, kPaths)};
    case 5:
        return {"help-add", "C:\\HLP" + Num(rng, 0, 3)};
    case 6:
        w = {"line-add"};
        if (Chance(rng, 30))
            w.push_back("--at=" + Pick(rng, kPlaces));
        // The DEVICE line has the same file name as the sample REM line and the selector
        // DEVICE=OLD.SYS, so later rem and unrem edits can meet more than one candidate.
        w.push_back(Chance(rng, 50) ? "BASEDEV=X" + Num(rng, 0, 3) + ".ADD /A:0"
                                    : "DEVICE=C:\\DRV\\OLD.SYS /Q");
        return w;
    case 7:
        return {"line-remove", Chance(rng, 50) ? "BASEDEV=IBM1S506.ADD" : "DEVICE=COM.SYS"};
    case 8:
        return {"rem", Pick(rng, kSelectors)};
    default:
        return {"unrem", Pick(rng, kSelectors)};
    }
}

// The words as a script line writes them: a word with a blank in quotes.
std::string ScriptLine(const Words &w)
{
    std::string s;
    for (size_t i = 0; i < w.size(); i++) {
        bool last = i + 1 == w.size();
        // For set and line-add the last word runs to the end of the script line and needs no
        // quotes: {"set", "A=V 12"} becomes set A=V 12. A path is one word among several, so
        // {"path-add", "PATH", "C:\Program Files\X"} gets quotes round the path. Quotes inside a
        // word are not doubled here, so words passed in must hold none.
        bool rest = last && (w[0] == "set" || w[0] == "line-add");
        if (i > 0)
            s += ' ';
        if (w[i].find(' ') != std::string::npos && !rest)
            s += '"' + w[i] + '"';
        else
            s += w[i];
    }
    return s;
}

// ---- In process: the edits through the command's own layer, recorded ----

struct Buffer {
    // Owns the text block at cf.pszText. The edit functions work on this structure directly, so
    // the block is reached through cf each time and no copy of the pointer is kept.
    CONFIGFILE cf;
    explicit Buffer(const std::string &text)
    {
        // Clears the members that are not set below, so that the edit code finds no stray values
        // in them.
        memset(&cf, 0, sizeof cf);
        // The room counts the terminating zero as well as the headroom, which leaves space for
        // text an edit adds.
        cf.cbRoom = (ULONG)(text.size() + 1 + CONFIG_HEADROOM);
        cf.pszText = (PSZ)malloc(cf.cbRoom);
        memcpy(cf.pszText, text.c_str(), text.size() + 1);
    }
    ~Buffer()
    {
        free(cf.pszText);
    }
    // A copy would hold the same pointer, and the two destructors would free one block twice.
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    // Puts an earlier text back into the same buffer. Room is reserved before the copy, and
    // pszText is read only after that call, so the copy goes to the block then in use.
    void Reset(const std::string &text)
    {
        ASSERT_EQ(ReserveBuffer(&cf, (ULONG)text.size()), (APIRET)NO_ERROR);
        memcpy(cf.pszText, text.c_str(), text.size() + 1);
    }
    // Reads up to the first zero byte, so the result is the text without any tail.
    std::string Str() const
    {
        return cf.pszText;
    }
};

// Makes the edit on the buffer as apply would, its meanings noted in pl as edit iEdit (pl NULL:
// none); false when it is refused.
bool Edit(Buffer &b, const Words &w, CHANGELIST *pl = nullptr, ULONG iEdit = 0)
{
    std::vector<std::string> args = {"csys", w[0]};
    size_t i = 1;
    for (; i < w.size() && w[i].rfind("--", 0) == 0; i++)
        args.push_back(w[i]);
    args.push_back("--");
    args.push_back("F");
    for (; i < w.size(); i++)
        args.push_back(w[i]);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<PCSZ> operands(args.size() + 1);
    CSYSARGS pa;
    if (ParseCsysArgs((int)args.size(), argv.data(), operands.data(), &pa) != NO_ERROR)
        return false;
    if (!OperandsFit(&pa))
        return false;
    if (pl != nullptr) {
        EXPECT_EQ(NoteMeanings(pl, iEdit, &pa, b.cf.pszText), (APIRET)NO_ERROR);
    }
    return EditText(&b.cf, &pa);
}

// Our edits recorded, refused ones left out; the record is what WriteRecord wrote.
std::string LinesOf(const std::string &s);

std::string RecordEdits(Buffer &b, const std::vector<Words> &edits, bool *emptied = nullptr)
{
    CHANGELIST l;
    InitChanges(&l);
    for (const Words &w : edits) {
        std::string before = b.Str(), line = ScriptLine(w);
        ULONG iEdit = l.cEdits;
        if (!Edit(b, w, &l, iEdit)) {
            DropChangesFrom(&l, iEdit);
            b.Reset(before);
            continue;
        }
        EXPECT_EQ(NoteEdit(&l, 1, line.data(), line.size()), (APIRET)NO_ERROR);
        EXPECT_EQ(RecordChanges(&l, iEdit, before.c_str(), b.cf.pszText), (APIRET)NO_ERROR);
        if (emptied != nullptr && (LinesOf(b.Str()) == "" || LinesOf(b.Str()) == "\x1a|"))
            *emptied = true;
    }
    char *pch = nullptr;
    size_t cb = 0;
    FILE *pf = open_memstream(&pch, &cb);
    EXPECT_TRUE(WriteRecord(pf, "F", &l));
    fclose(pf);
    std::string record(pch, cb);
    free(pch);
    FreeChanges(&l);
    return record;
}

// Reverts the record's changes, last first; returns how many were left.
int Undo(Buffer &b, const std::string &record)
{
    CHANGELIST l;
    char szReason[256];
    InitChanges(&l);
    EXPECT_EQ(ParseRecord(record.data(), record.size(), &l, szReason, sizeof szReason),
              (APIRET)NO_ERROR)
        << szReason;
    std::vector<ULONG> left(l.cChanges + 1);
    ULONG cLeft = 0, cAlready = 0;
    EXPECT_EQ(UndoRecord(&b.cf, &l, nullptr, nullptr, left.data(), &cLeft, &cAlready),
              (APIRET)NO_ERROR);
    FreeChanges(&l);
    return (int)cLeft;
}

// Gives 1 to cMax edits, so a script is not empty, though all its edits may be refused.
std::vector<Words> RandomScript(std::mt19937 &rng, bool theirs, int cMax)
{
    std::vector<Words> edits;
    int c = std::uniform_int_distribution<int>(1, cMax)(rng);
    for (int i = 0; i < c; i++)
        edits.push_back(RandomEdit(rng, theirs));
    return edits;
}

std::string Described(const std::string &text, const std::vector<Words> &edits)
{
    std::string s = "text: " + Show(text) + "\nscript:\n";
    for (const Words &w : edits)
        s += "  " + ScriptLine(w) + "\n";
    return s;
}

// The seed decides both the text and the script, and the trace shows all three, so a failure can
// be repeated alone. The strings compared go through Show, which makes line ends and the marker
// readable in the message.
TEST(CsysUndoRoundTrip, RandomScriptsRevertByteForByte)
{
    for (unsigned seed = 1; seed <= 3000; seed++) {
        std::mt19937 rng(seed);
        Text t = RandomText(rng);
        std::vector<Words> edits = RandomScript(rng, false, 8);
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + Described(t.text, edits));
        Buffer b(t.text);
        std::string record = RecordEdits(b, edits);
        // Refused edits are not in the record, so no change may be left, whatever the script held.
        EXPECT_EQ(Undo(b, record), 0);
        ASSERT_EQ(Show(b.Str()), Show(t.text));
    }
}

// The text's lines less their line ends, empty lines left out.
std::string LinesOf(const std::string &s)
{
    std::string lines, line;
    // The added LF closes a last line that has no end of its own: "A\r\n\r\nB" gives "A|B|". The
    // CR and the LF of a pair each end a line, and the empty one between them is dropped.
    for (char ch : s + "\n") {
        if (ch != '\r' && ch != '\n') {
            line += ch;
        } else if (!line.empty()) {
            lines += line + "|";
            line.clear();
        }
    }
    return lines;
}

// Theirs made after ours: every change of ours reverted, theirs kept, so that the text is
// what theirs alone make of the text before ours.  Byte for byte when that text's lines all
// end with LF; else the line ends may differ where lines were added after the last line,
// which an edit that adds a line there first readies (CR LF after a last line without one,
// or after one that ends in CR alone): that depends on what stood last at the time.
TEST(CsysUndoRoundTrip, UnrelatedEditsInBetweenAreKept)
{
    for (unsigned seed = 1; seed <= 3000; seed++) {
        // The factor gives this test other random sequences than the test above has for most of
        // its seeds.
        std::mt19937 rng(seed * 7919u);
        Text t = RandomText(rng);
        std::vector<Words> ours = RandomScript(rng, false, 6), theirs = RandomScript(rng, true, 4);
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + Described(t.text, ours) + "theirs:\n" +
                     Described("", theirs));
        // Both buffers start from the same text. One gets ours, then theirs, then the undo of
        // ours; the other gets theirs alone and so shows what should remain.
        Buffer b(t.text), expected(t.text);
        bool emptied = false;
        std::string recordOurs = RecordEdits(b, ours, &emptied);
        // Their edits go through the same function so that refused ones are handled alike on both
        // buffers. Their records are not needed.
        RecordEdits(b, theirs);
        RecordEdits(expected, theirs);
        EXPECT_EQ(Undo(b, recordOurs), 0);
        // The count of changes left has already been checked above; just the comparison of the
        // texts is skipped.
        if (emptied) // ours left no line: nothing tells where theirs stand among ours
            continue;
        // Without a marker, find returns npos and substr takes the whole text, so both cases need
        // no branch.
        std::string body = t.text.substr(0, t.text.find('\x1a'));
        bool loneCr = false;
        // Finds a CR that no LF follows. In "A\r\nB\r" the first CR is part of a pair, but the
        // second stands at the end and sets the flag.
        for (size_t i = 0; i < body.size(); i++)
            loneCr |= body[i] == '\r' && (i + 1 == body.size() || body[i + 1] != '\n');
        if (!loneCr && (body.empty() || body.back() == '\n'))
            ASSERT_EQ(Show(b.Str()), Show(expected.Str()));
        else
            ASSERT_EQ(LinesOf(b.Str()), LinesOf(expected.Str()));
    }
}

// Another installer's elements added to the lists ours changed (at their ends, after ours): our
// undo takes ours out of the lists, by meaning where a list's line is no longer as ours left
// it, and keeps theirs, as if ours had never been.  Ours are the edits of every kind that
// leave the lists' statements standing (set and unset of a list would replace theirs too).
TEST(CsysUndoRoundTrip, SharedListsKeepTheOtherInstallersElements)
{
    static const std::vector<std::string> kShared = {"LIBPATH", "PATH", "DPATH", "HELP"};
    int cByMeaning = 0;
    for (unsigned seed = 1; seed <= 3000; seed++) {
        std::mt19937 rng(seed * 6151u);
        Text t = RandomText(rng);
        std::vector<Words> ours;
        for (const Words &w : RandomScript(rng, false, 8))
            if (w[0] != "set" && w[0] != "unset")
                ours.push_back(w);
        std::vector<Words> theirs;
        for (int i = 0, c = std::uniform_int_distribution<int>(1, 3)(rng); i < c; i++) {
            std::string list = Pick(rng, kShared), path = "C:\\THEIR" + Num(rng, 0, 9);
            theirs.push_back(list == "HELP" ? Words{"help-add", path}
                                            : Words{"path-add", list, path});
        }
        Buffer probe(t.text);
        bool listsThere = true; // theirs go to lists that stand before ours
        for (const Words &w : theirs)
            listsThere &=
                CsysFindStatement(probe.cf.pszText, "SET",
                                  w[0] == "help-add" ? "HELP" : w[1].c_str(), nullptr) != nullptr ||
                (w[1] == "LIBPATH" &&
                 CsysFindStatement(probe.cf.pszText, "LIBPATH", nullptr, nullptr) != nullptr);
        // a last line without a line end takes one from an edit that adds a line after it, and
        // that change holds the line: once theirs changed it, the line ours added stands
        // where no lines of the record find it (a limit of the record by lines)
        std::string body = t.text.substr(0, t.text.find('\x1a'));
        if (!listsThere || ours.empty() ||
            (!body.empty() && body.back() != '\n' && body.back() != '\r'))
            continue;
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + Described(t.text, ours) + "theirs:\n" +
                     Described("", theirs));
        Buffer b(t.text), expected(t.text);
        bool emptied = false;
        std::string recordOurs = RecordEdits(b, ours, &emptied);
        std::string afterOurs = b.Str();
        RecordEdits(b, theirs);
        RecordEdits(expected, theirs);
        cByMeaning += recordOurs.find("\"kind\"") != std::string::npos;
        EXPECT_EQ(Undo(b, recordOurs), 0);
        if (emptied)
            continue;
        ASSERT_EQ(LinesOf(b.Str()), LinesOf(expected.Str()));
    }
    EXPECT_GT(cByMeaning, 100); // the runs where a meaning was at stake
}

// The record's changes reverted one by one, each looked for in the whole text as it stands
// (FindLines, RevertFound); false when one is not found, which UndoRecord then reverts by
// meaning or leaves.
bool RevertEachInTheWholeText(Buffer &b, const std::string &record)
{
    CHANGELIST l;
    char szReason[256];
    InitChanges(&l);
    EXPECT_EQ(ParseRecord(record.data(), record.size(), &l, szReason, sizeof szReason),
              (APIRET)NO_ERROR)
        << szReason;
    UNDODRIFT drift = {0, 0};
    bool fAll = true;
    for (ULONG i = l.cChanges; fAll && i-- > 0;) {
        EXPECT_EQ(ReserveBuffer(&b.cf, (ULONG)RevertRoom(&l, i)), (APIRET)NO_ERROR);
        LINESFOUND found;
        LONG off = FindLines(b.cf.pszText, &l, i, &drift, &found);
        if (off >= 0) {
            EXPECT_TRUE(RevertFound(b.cf.pszText, &l, i, off, &found));
        }
        fAll = off >= 0;
    }
    FreeChanges(&l);
    return fAll;
}

// Texts of a few hundred lines, many edits of ours, theirs made after: undo reverts each change
// in the text as it stands at the change, as a look through the whole text for each would,
// byte for byte: near changes and far ones, moved by theirs and not, line ends mixed.
TEST(CsysUndoRoundTrip, LongTextsRevertAsAWholeTextLookDoes)
{
    int cCompared = 0;
    for (unsigned seed = 1; seed <= 400; seed++) {
        std::mt19937 rng(seed * 104729u);
        std::string text;
        for (int i = 0, c = std::uniform_int_distribution<int>(1, 40)(rng); i < c; i++) {
            std::string body = RandomText(rng).text;
            body = body.substr(0, body.find('\x1a'));
            if (!body.empty() && body.back() != '\n' && body.back() != '\r')
                body += Chance(rng, 50) ? "\r\n" : "\n";
            text += body;
        }
        if (Chance(rng, 70))
            text += '\x1a';
        std::vector<Words> ours = RandomScript(rng, false, 40), theirs = RandomScript(rng, true, 6);
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + Described(text, ours) + "theirs:\n" +
                     Described("", theirs));
        Buffer b(text);
        std::string record = RecordEdits(b, ours);
        if (Chance(rng, 60))
            RecordEdits(b, theirs);
        std::string edited = b.Str();
        Buffer expected(edited);
        if (!RevertEachInTheWholeText(expected, record))
            continue;
        Undo(b, record);
        cCompared++;
        ASSERT_EQ(Show(b.Str()), Show(expected.Str()));
    }
    EXPECT_GT(cCompared, 200);
}

// ---- The record read: refusals ----

TEST(CsysUndoRecord, RefusesWhatIsNotARecord)
{
    const struct {
        const char *name;
        std::string record;
        const char *reason;
    } cases[] = {
        {"empty", "", "an object expected"},
        {"another format", R"({"format": "x", "version": 1, "edits": [], "changes": []})",
         "format"},
        {"a later version", R"({"format": "csys-undo", "version": 3, "edits": [], "changes": []})",
         "version 3"},
        {"no changes", R"({"format": "csys-undo", "version": 1, "edits": []})", "missing"},
        {"a change of no edit",
         R"({"format": "csys-undo", "version": 1, "edits": [], "changes": [{"edit": 0, "line": 1, "before": null, "old": "", "new": "A\n", "after": null}]})",
         "names no edit"},
        {"a change of no bytes",
         R"({"format": "csys-undo", "version": 1, "edits": [{"edit": "x"}], "changes": [{"edit": 0, "line": 1, "before": null, "old": "", "new": "", "after": null}]})",
         "no bytes"},
        {"a marker in a change",
         R"({"format": "csys-undo", "version": 1, "edits": [{"edit": "x"}], "changes": [{"edit": 0, "line": 1, "before": null, "old": "\u001a", "new": "A", "after": null}]})",
         "marker"},
        {"a code point beyond a byte",
         R"({"format": "csys-undo", "version": 1, "edits": [{"edit": "\u0100"}], "changes": []})",
         "U+00FF"},
        {"bytes after it", R"({"format": "csys-undo", "version": 1, "edits": [], "changes": []} x)",
         "after the record"},
        {"cut short", R"({"format": "csys-undo", "version": 1, "edits": [)", "expected"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CHANGELIST l;
        char szReason[256];
        InitChanges(&l);
        EXPECT_EQ(ParseRecord(c.record.data(), c.record.size(), &l, szReason, sizeof szReason),
                  (APIRET)ERROR_INVALID_PARAMETER);
        EXPECT_NE(strstr(szReason, c.reason), nullptr) << szReason;
        FreeChanges(&l);
    }
}

// Unknown keys stand at all three levels, the record, an edit and a change, with values of several
// kinds, nested ones included. The reader must skip them and still take in the keys it knows.
TEST(CsysUndoRecord, ReadsWhatALaterRecordAdds)
{
    const std::string record =
        R"({"format": "csys-undo", "version": 1, "new_key": {"a": [1, 2.5, true, null, "x"]},)"
        R"( "edits": [{"edit": "set A=1", "script_line": 0, "more": -1}],)"
        R"( "changes": [{"edit": 0, "line": 1, "old_line": 1, "before": null, "old": "", "new": "SET A=1\r\n", "after": null, "why": "x"}]})";
    CHANGELIST l;
    char szReason[256];
    InitChanges(&l);
    ASSERT_EQ(ParseRecord(record.data(), record.size(), &l, szReason, sizeof szReason),
              (APIRET)NO_ERROR)
        << szReason;
    // An assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(l.cChanges, 1u);
    // The bytes are addressed by offset and length and compared with that length, here 9: seven
    // characters and CR LF.
    EXPECT_EQ(std::string(ChangeBytes(&l, l.aChange[0].offNew), l.aChange[0].cbNew), "SET A=1\r\n");
    FreeChanges(&l);
}

// ---- The real command on real files ----

struct RunFiles {
    // The directory must be declared first: members are initialised in the order of declaration,
    // and the three paths are built from it. The paths are just names until a test or the command
    // creates the files.
    TempDir dir;
    std::string file = dir / "CONFIG.SYS", script = dir / "s.csys", log = dir / "undo.json";
};

// Four lines, with the marker after the last line end. The line numbers expected in the tests
// below count from this text.
const std::string kBase = "LIBPATH=.;C:\\OS2\\DLL;\r\n"
                          "SET PATH=C:\\OS2\r\n"
                          "BASEDEV=IBM1S506.ADD\r\n"
                          "SET TZ=X\r\n"
                          "\x1a";

TEST(CsysApply, TheIssueExampleSetThenUndoIsByteIdentical)
{
    RunFiles r;
    // The last line has no end, so adding B=1 also puts CR LF after SET TZ=X. Undo must take away
    // those two bytes along with the new line to get the same file back.
    const std::string before = "SET A=1\r\nSET TZ=X\x1a";
    WriteFile(r.file, before);
    RunResult set = Csys({"set", "--undo-file=" + r.log, r.file, "B=1"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(Show(ReadFile(r.file)), Show("SET A=1\r\nSET TZ=X\r\nSET B=1\r\n\x1a"));
    RunResult undo = Csys({"undo", r.file, r.log});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.err, "");
    EXPECT_EQ(Show(ReadFile(r.file)), Show(before));
}

TEST(CsysApply, ScriptSyntax)
{
    // In the first case blanks inside the value stay and those at the end of the line go, while
    // the quoted word in the second keeps both of its trailing blanks. In the third, line:2 is
    // counted with FIRST already in place, so SECOND ends up on top once FIRST is removed. The
    // list that ended in a semicolon ends in one again, and PATH, which had none, gets none.
    const struct {
        const char *name;
        std::string script;
        std::string after;
    } cases[] = {
        {"backslashes as they are, a value with blanks, comments and blank lines",
         "# install XYZ\n\n   \nset XYZ_HOME=C:\\XYZ\\ \tA B  \npath-add LIBPATH C:\\XYZ\\DLL\n"
         "line-add BASEDEV=XYZ.ADD /A:0\n",
         "LIBPATH=.;C:\\OS2\\DLL;C:\\XYZ\\DLL;\r\nSET PATH=C:\\OS2\r\nBASEDEV=IBM1S506.ADD\r\n"
         "BASEDEV=XYZ.ADD /A:0\r\nSET TZ=X\r\nSET XYZ_HOME=C:\\XYZ\\ \tA B\r\n\x1a"},
        {"quoted words: blanks kept, \"\" a quote",
         "path-add PATH \"C:\\Program Files\\X\" C:\\Y\r\nset \"Q=say \"\"hi\"\"  \"\r\n",
         "LIBPATH=.;C:\\OS2\\DLL;\r\nSET PATH=C:\\OS2;C:\\Program Files\\X;C:\\Y\r\n"
         "BASEDEV=IBM1S506.ADD\r\nSET TZ=X\r\nSET Q=say \"hi\"  \r\n\x1a"},
        {"--at, each edit seeing the last one's result, SET NAME quoted",
         "set --at start FIRST=1\nset --at=line:2 SECOND=2\nrem \"SET TZ\"\nunrem \"SET TZ\"\n"
         "unset FIRST\n",
         "SET SECOND=2\r\nLIBPATH=.;C:\\OS2\\DLL;\r\nSET PATH=C:\\OS2\r\nBASEDEV=IBM1S506.ADD\r\n"
         "SET TZ=X\r\n\x1a"},
        {"a script of comments only", "# nothing\n", kBase},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunFiles r;
        WriteFile(r.file, kBase);
        WriteFile(r.script, c.script);
        RunResult res = Csys({"apply", r.file, r.script});
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(Show(ReadFile(r.file)), Show(c.after));
    }
}

// A script line and the command line with the same words make the same edit: options among
// the operands, "--" ending them, single quotes as the shell takes them.
TEST(CsysApply, ScriptWordsAsTheCommandLineTakesThem)
{
    const std::string kPath =
        "LIBPATH=.;C:\\OS2\\DLL;\r\nSET PATH=C:\\OS2\r\nBASEDEV=IBM1S506.ADD\r\n"
        "SET TZ=X\r\n";
    const struct {
        const char *name;
        std::string line;
        std::vector<std::string> args;
        std::string after;
    } cases[] = {
        {"--at after an operand",
         "path-add PATH --at start D:\\X",
         {"path-add", kFile, "PATH", "--at", "start", "D:\\X"},
         "SET PATH=D:\\X;C:\\OS2\r\n"},
        {"--at=VALUE after the paths",
         "path-add PATH D:\\X D:\\Y --at=start",
         {"path-add", kFile, "PATH", "D:\\X", "D:\\Y", "--at=start"},
         "SET PATH=D:\\X;D:\\Y;C:\\OS2\r\n"},
        {"-- ends the options",
         "path-add PATH -- --x --at",
         {"path-add", kFile, "PATH", "--", "--x", "--at"},
         "SET PATH=C:\\OS2;--x;--at\r\n"},
        {"single quotes: blanks and backslashes kept",
         "path-add PATH 'C:\\A B' C:\\C",
         {"path-add", kFile, "PATH", "C:\\A B", "C:\\C"},
         "SET PATH=C:\\OS2;C:\\A B;C:\\C\r\n"},
        {"a double quote inside single quotes",
         "path-add PATH 'C:\\\"Q\"'",
         {"path-add", kFile, "PATH", "C:\\\"Q\""},
         "SET PATH=C:\\OS2;C:\\\"Q\"\r\n"},
        {"a quote inside a word is a byte",
         "path-add PATH C:\\O'BRIEN",
         {"path-add", kFile, "PATH", "C:\\O'BRIEN"},
         "SET PATH=C:\\OS2;C:\\O'BRIEN\r\n"},
        {"--strict after the operands, nothing created",
         "path-add PATH D:\\X --strict",
         {"path-add", kFile, "PATH", "D:\\X", "--strict"},
         "SET PATH=C:\\OS2;D:\\X\r\n"},
        {"set: a single-quoted rest keeps its blanks",
         "set --at start 'Q=a  b '",
         {"set", "--at", "start", kFile, "Q=a  b "},
         "SET Q=a  b \r\n"},
        {"set: -- before a rest that begins with -",
         "set -- -X=1",
         {"set", kFile, "--", "-X=1"},
         "SET -X=1\r\n"},
        {"rem of a single-quoted SET NAME",
         "rem 'SET TZ'",
         {"rem", kFile, "SET TZ"},
         "REM SET TZ=X\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunFiles r;
        std::string cmdline = r.dir / "CMDLINE.SYS";
        WriteFile(r.file, kPath);
        WriteFile(cmdline, kPath);
        WriteFile(r.script, c.line + "\n");
        RunResult res = Csys({"apply", r.file, r.script});
        EXPECT_EQ(res.status, 0) << res.err;
        RunResult line = Csys(With(c.args, cmdline));
        EXPECT_EQ(line.status, 0) << line.err;
        EXPECT_EQ(Show(ReadFile(r.file)), Show(ReadFile(cmdline)));
        EXPECT_NE(ReadFile(r.file).find(c.after), std::string::npos) << Show(ReadFile(r.file));
    }
}

TEST(CsysApply, ARefusalWritesNothingAndNamesTheLine)
{
    const struct {
        const char *name;
        std::string script;
        std::string err;
    } cases[] = {
        {"the engine refuses the third edit",
         "set A=1\npath-add LIBPATH C:\\X\nset --at=line:99 B=2\n",
         "s.csys:3: --at line:99: the text has 5 lines"},
        {"an operand no edit takes", "set A=1\n\nunset \"BAD NAME\"\n",
         "s.csys:3: \"BAD NAME\": the name holds a blank"},
        {"an edit option in a script", "set --dry-run A=1\n",
         "s.csys:1: --dry-run: of the options"},
        {"a subcommand that is no edit", "set A=1\nget A\n", "s.csys:2: get is no edit"},
        {"no such subcommand", "sett A=1\n", "s.csys:1: no such subcommand: sett"},
        {"a quote without its end", "path-add PATH \"C:\\X\n", "s.csys:1: a quoted word without"},
        {"a single quote without its end", "path-add PATH 'C:\\X\n",
         "s.csys:1: a quoted word without"},
        {"an edit option after the operands", "path-add PATH C:\\X -n\n",
         "s.csys:1: -n: of the options"},
        {"--at without its value at the end", "path-add PATH C:\\X --at\n",
         "s.csys:1: --at needs a value"},
        {"an operand missing", "set A=1\nline-add\n", "s.csys:2: KEYWORD=VALUE is missing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunFiles r;
        WriteFile(r.file, kBase);
        WriteFile(r.script, c.script);
        FileState state = StateOf(r.file);
        RunResult res = Csys({"apply", "--undo-file=" + r.log, r.file, r.script});
        EXPECT_EQ(res.status, 2);
        EXPECT_NE(res.err.find(c.err), std::string::npos) << res.err;
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(Show(ReadFile(r.file)), Show(kBase));
        ExpectNotRewritten(state, r.file);
        EXPECT_EQ(ListDir(r.dir.Path()), (std::vector<std::string>{"CONFIG.SYS", "s.csys"}));
    }
}

TEST(CsysApply, FromStandardInputWithOneDiff)
{
    RunFiles r;
    WriteFile(r.file, kBase);
    // No script operand is given, so the edits come through the pipe. The shell gets the file's
    // path as $1, and printf turns the \n in its text into line ends.
    RunResult res =
        Shell("printf 'set A=1\\nunset TZ\\n' | \"$CSYS\" apply --diff=plain \"$1\"", {r.file});
    EXPECT_EQ(res.status, 0) << res.err;
    // A hunk header has "@@" twice, but just the opening one is followed by " -". The first "@@"
    // and the last "@@ -" are at the same place only if there is a single header.
    EXPECT_EQ(res.out.find("@@"), res.out.rfind("@@ -")) << res.out; // one hunk: one diff
    EXPECT_NE(res.out.find("-SET TZ=X\r\n+SET A=1\r\n"), std::string::npos) << Show(res.out);
    // Both operands would have to be read from the one standard input, so this is refused.
    EXPECT_EQ(Csys({"apply", "-", "-"}).status, 2);
}

TEST(CsysApply, OneBackupOneMessageOneCheckForTheWholeRun)
{
    RunFiles r;
    WriteFile(r.file, kBase);
    WriteFile(r.script, "set A=1\nset B=2\nunset TZ\n");
    RunResult res = Csys({"apply", "--check", "--undo-file=" + r.log, r.file, r.script});
    EXPECT_EQ(res.status, 1) << res.err; // a change is due; nothing written, no record
    EXPECT_EQ(ReadFile(r.file), kBase);
    EXPECT_FALSE(Exists(r.log));
    res = Csys({"apply", "-v", "--backup", r.file, r.script});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, r.file + ": changed\n");
    // The backup is the text before the first edit, not one from between two edits.
    EXPECT_EQ(ReadFile(r.file + ".bak"), kBase);
    EXPECT_EQ(Show(ReadFile(r.file)),
              Show("LIBPATH=.;C:\\OS2\\DLL;\r\nSET PATH=C:\\OS2\r\nBASEDEV=IBM1S506.ADD\r\n"
                   "SET A=1\r\nSET B=2\r\n\x1a"));
}

TEST(CsysUndoFile, WrittenOnlyWhenTheEditIsAndEmptyWhenNothingChanged)
{
    RunFiles r;
    WriteFile(r.file, kBase);
    RunResult res = Csys({"set", "--dry-run", "--undo-file=" + r.log, r.file, "A=1"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_FALSE(Exists(r.log)) << "a dry run writes no record";
    res = Csys({"set", "--undo-file=" + r.log, r.file, "TZ=X"});
    EXPECT_EQ(res.status, 0) << res.err;
    unsigned long long ullWritten = 0xcbf29ce484222325ull; // FNV-1a of the bytes written
    for (unsigned char ch : kBase)
        ullWritten = (ullWritten ^ ch) * 0x100000001b3ull;
    char szWritten[17];
    snprintf(szWritten, sizeof szWritten, "%016llx", ullWritten);
    EXPECT_EQ(ReadFile(r.log),
              "{\n  \"format\": \"csys-undo\",\n  \"version\": 2,\n  \"written\": \"" +
                  std::string(szWritten) + "\",\n  \"file\": \"" + r.file +
                  "\",\n  \"edits\": [\n    {\"edit\": \"set TZ=X\", "
                  "\"script_line\": 0}\n  ],\n  \"changes\": [],\n  \"meanings\": []\n}\n");
    res = Csys({"undo", r.file, r.log});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(Show(ReadFile(r.file)), Show(kBase));
    EXPECT_EQ(ListDir(r.dir.Path()), (std::vector<std::string>{"CONFIG.SYS", "undo.json"}));
}

TEST(CsysUndo, LeavesWhatChangedSinceAndRevertsTheRest)
{
    RunFiles r;
    WriteFile(r.file, kBase);
    WriteFile(r.script, "set A=1\npath-add PATH C:\\XYZ\nline-add BASEDEV=XYZ.ADD\n");
    ASSERT_EQ(Csys({"apply", "--undo-file=" + r.log, r.file, r.script}).status, 0);
    ASSERT_EQ(Csys({"set", r.file, "A=2"}).status, 0);                    // our line edited since
    ASSERT_EQ(Csys({"set", "--at=start", r.file, "THEIRS=1"}).status, 0); // unrelated
    RunResult res = Csys({"undo", r.file, r.log});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err,
              "csys: " + r.file +
                  ": left the change at line 5 by \"set A=1\" (script line 1): changed since\n");
    EXPECT_EQ(Show(ReadFile(r.file)),
              Show("SET THEIRS=1\r\n" + kBase.substr(0, kBase.size() - 1) + "SET A=2\r\n\x1a"));
    // A record that is not one: trouble, nothing written.
    WriteFile(r.log, "{\"format\": \"csys-undo\", \"version\": 9, \"edits\": [], \"changes\": []}");
    std::string now = ReadFile(r.file);
    res = Csys({"undo", r.file, r.log});
    EXPECT_EQ(res.status, 2);
    EXPECT_NE(res.err.find("version 9; this csys reads versions 1 to 2"), std::string::npos)
        << res.err;
    EXPECT_EQ(ReadFile(r.file), now);
}

// The line numbers --json reports, on texts whose line ends (CR LF, CR alone, LF alone) fall at
// every offset of the blocks the lines are counted in: the line replaced is the one edited.
TEST(CsysRunJson, LineNumbersWhereverTheLineEndsFall)
{
    const char *const kEnds[] = {"\r\n", "\r", "\n"};
    for (const char *pszEnd : kEnds) {
        // Each step makes the first line one byte longer and so moves all later line ends by one
        // byte.
        for (size_t cchFirst = 1; cchFirst < 40; cchFirst++) {
            SCOPED_TRACE(Show(pszEnd) + " after a first line of " + std::to_string(cchFirst));
            RunFiles r;
            std::string text = "REM " + std::string(cchFirst, 'x') + pszEnd;
            int cLines = 1;
            for (int i = 0; i < 12; i++, cLines++)
                text += "SET V" + std::to_string(i) + "=" + std::string(i * 3 % 7, 'y') + pszEnd;
            WriteFile(r.file, text + "SET LAST=1" + pszEnd);
            RunResult res = Csys({"set", "--json", r.file, "LAST=2"});
            ASSERT_EQ(res.status, 0) << res.err;
            EXPECT_NE(res.out.find("\"replaced\": [" + std::to_string(cLines + 1) + "]"),
                      std::string::npos)
                << res.out;
        }
    }
}

// One numbering of lines, whatever the line ends: list --json, --at line:N, an edit's --json
// and the messages count a CR alone as they count CR LF and LF.  A line that only took a line
// end is not replaced; one whose bytes grew without one is.
TEST(CsysRunJson, OneNumberingForEveryOutput)
{
    const char *const kEnds[] = {"\r\n", "\r", "\n"};
    for (const char *pszEnd : kEnds) {
        SCOPED_TRACE(Show(pszEnd));
        RunFiles r;
        const std::string e = pszEnd;
        WriteFile(r.file, "REM x" + e + "SET A=1" + e + e + "SET PATH=C:\\OS2" + e + "SET B=2" + e);
        RunResult list = Csys({"list", "--json", r.file});
        ASSERT_EQ(list.status, 0) << list.err;
        EXPECT_NE(list.out.find("{\"line\": 2, \"kind\": \"set\", \"name\": \"A\""),
                  std::string::npos)
            << list.out;
        EXPECT_NE(list.out.find("{\"line\": 5, \"kind\": \"set\", \"name\": \"B\""),
                  std::string::npos)
            << list.out;
        RunResult set = Csys({"set", "--json", "--at", "line:4", r.file, "C=3"});
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_NE(set.out.find("\"added\": [4], \"replaced\": [], \"removed\": [], \"action\": "
                               "\"added\""),
                  std::string::npos)
            << set.out;
        list = Csys({"list", "--json", r.file});
        EXPECT_NE(list.out.find("{\"line\": 4, \"kind\": \"set\", \"name\": \"C\""),
                  std::string::npos)
            << list.out;
        RunResult path = Csys({"path-add", "--json", r.file, "PATH", "D:\\X"});
        EXPECT_NE(path.out.find("\"added\": [], \"replaced\": [5]"), std::string::npos) << path.out;
        RunResult none = Csys({"unset", r.file, "PAHT"});
        EXPECT_EQ(none.err,
                  "csys: " + r.file + ": no SET statement of PAHT; SET PATH is at line 5\n");
        EXPECT_EQ(Csys({"set", "--at", "line:8", r.file, "E=5"}).err,
                  "csys: " + r.file + ": --at line:8: the text has 6 lines\n");
        EXPECT_EQ(Csys({"set", "--at", "line:7", r.file, "D=4"}).status, 0); // one past the last
    }
    const struct {
        const char *name;
        std::string before;
        std::vector<std::string> args;
        std::string report;
    } cases[] = {
        {"bytes added to a last line without a line end",
         "REM x\r\nSET PATH=C:\\OS2",
         {"path-add", "--json", kFile, "PATH", "D:\\X"},
         "\"added\": [], \"replaced\": [2], \"removed\": [], \"action\": \"replaced\""},
        {"bytes added to a last line before the marker",
         "REM x\r\nSET PATH=C:\\OS2\x1a",
         {"path-add", "--json", kFile, "PATH", "D:\\X"},
         "\"added\": [], \"replaced\": [2], \"removed\": [], \"action\": \"replaced\""},
        {"a last line that only took a line end",
         "REM x\r\nSET A=1",
         {"set", "--json", kFile, "B=2"},
         "\"added\": [3], \"replaced\": [], \"removed\": [], \"action\": \"added\""},
        {"a value that grew by what looks like a line end's bytes",
         "SET A=1\r\nSET B=x",
         {"set", "--json", kFile, "B=x\\r"},
         "\"added\": [], \"replaced\": [2], \"removed\": [], \"action\": \"replaced\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunFiles r;
        WriteFile(r.file, c.before);
        RunResult res = Csys(With(c.args, r.file));
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_NE(res.out.find(c.report), std::string::npos) << res.out;
    }
}

// What a newcomer's installer met, each as a run of the real command: options after operands
// in a script, "--", single quotes; a selector that matches nothing; a misspelt list; --json's
// line numbers in a CR-only file and on a last line without a line end.
TEST(CsysNewcomer, ScriptsSelectorsAndNumbers)
{
    const std::string kWarp = "SET PATH=C:\\OS2\r\nLIBPATH=.;C:\\OS2\\DLL;\r\n"
                              "BASEDEV=DANIS506.ADD\r\n";
    const struct {
        const char *name;
        std::string before, script;
        std::vector<std::string> options; // of apply
        int status;
        std::string after; // a part of the file afterwards; "=" unchanged
        std::string err;   // a part of stderr; "" none at all
        std::string out;   // a part of stdout
    } cases[] = {
        {"an option after an operand",
         kWarp,
         "path-add PATH --at start D:\\X\n",
         {},
         0,
         "SET PATH=D:\\X;C:\\OS2\r\n",
         "",
         ""},
        {"-- ends the options, and is no element",
         kWarp,
         "path-add PATH -- --x\n",
         {},
         0,
         "SET PATH=C:\\OS2;--x\r\n",
         "",
         ""},
        {"single quotes as the shell's",
         kWarp,
         "path-add PATH 'C:\\A B'\n",
         {},
         0,
         "SET PATH=C:\\OS2;C:\\A B\r\n",
         "",
         ""},
        {"a selector that matches nothing is said",
         kWarp,
         "rem BASEDEV=DANIS506\n",
         {},
         0,
         "=",
         "no BASEDEV line is DANIS506; BASEDEV=DANIS506.ADD is at line 3",
         ""},
        {"and with --strict refused",
         kWarp,
         "rem --strict BASEDEV=DANIS506\n",
         {},
         2,
         "=",
         "(--strict: nothing was written)",
         ""},
        {"a misspelt list is refused",
         kWarp,
         "path-add PAHT C:\\APP\n",
         {},
         2,
         "=",
         "did you mean PATH? (SET PATH is at line 1",
         ""},
        {"\"SET PAHT\" makes it",
         kWarp,
         "path-add \"SET PAHT\" C:\\APP\n",
         {},
         0,
         "SET PAHT=C:\\APP;\r\n",
         "",
         ""},
        {"a last line without a line end grown",
         "REM\r\nSET PATH=C:\\OS2",
         "path-add PATH D:\\X\n",
         {"--json"},
         0,
         "SET PATH=C:\\OS2;D:\\X",
         "",
         "\"added\": [], \"replaced\": [2], \"removed\": [], \"action\": \"replaced\""},
        {"CR-only lines counted one by one",
         "REM\rSET A=1\rSET B=2\r",
         "set --at line:3 C=3\nset B=4\n",
         {"--json"},
         0,
         "SET A=1\rSET C=3\r\nSET B=4\r",
         "",
         "\"added\": [3], \"replaced\": [], \"removed\": [], \"action\": \"added\"},\n"
         "  {\"edit\": \"set B=4\", \"script_line\": 2, \"added\": [], \"replaced\": [4]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunFiles r;
        WriteFile(r.file, c.before);
        WriteFile(r.script, c.script);
        std::vector<std::string> args = {"apply"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(r.file);
        args.push_back(r.script);
        RunResult res = Csys(args);
        EXPECT_EQ(res.status, c.status) << res.err;
        if (c.after == "=") {
            EXPECT_EQ(Show(ReadFile(r.file)), Show(c.before));
        } else {
            EXPECT_NE(ReadFile(r.file).find(c.after), std::string::npos) << Show(ReadFile(r.file));
        }
        if (c.err.empty()) {
            EXPECT_EQ(res.err, "");
        } else {
            EXPECT_NE(res.err.find(c.err), std::string::npos) << res.err;
        }
        EXPECT_NE(res.out.find(c.out), std::string::npos) << res.out;
    }
}

TEST(CsysRunJson, OneDocumentPerRun)
{
    RunFiles r;
    WriteFile(r.file, kBase);
    // The fourth edit repeats the first, so that one run shows added, removed, replaced and
    // unchanged.
    WriteFile(r.script, "set A=1\nunset TZ\npath-add LIBPATH C:\\X\nset A=1\n");
    RunResult res = Csys({"apply", "--json", r.file, r.script});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out,
              "{\"file\": \"" + r.file +
                  "\", \"changed\": true, \"edits\": [\n"
                  "  {\"edit\": \"set A=1\", \"script_line\": 1, \"added\": [5], \"replaced\": [], "
                  "\"removed\": [], \"action\": \"added\"},\n"
                  "  {\"edit\": \"unset TZ\", \"script_line\": 2, \"added\": [], \"replaced\": [], "
                  "\"removed\": [4], \"action\": \"removed\"},\n"
                  "  {\"edit\": \"path-add LIBPATH C:\\\\X\", \"script_line\": 3, \"added\": [], "
                  "\"replaced\": [1], \"removed\": [], \"action\": \"replaced\"},\n"
                  "  {\"edit\": \"set A=1\", \"script_line\": 4, \"added\": [], \"replaced\": [], "
                  "\"removed\": [], \"action\": \"unchanged\"}\n"
                  "]}\n");
    // With --check the status is 0 here because no change is due, and the document is printed all
    // the same.
    res = Csys({"unset", "--json", "--check", r.file, "NONE"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "{\"file\": \"" + r.file +
                           "\", \"changed\": false, \"edits\": [\n  {\"edit\": \"unset NONE\", "
                           "\"script_line\": 0, \"added\": [], \"replaced\": [], \"removed\": [], "
                           "\"action\": \"unchanged\"}\n]}\n");
    // The document and the diff would share standard output, so the two options are refused
    // together.
    EXPECT_EQ(Csys({"set", "--json", "--diff", r.file, "A=1"}).status, 2);
}

// The whole round trip through the real command on real files: random files (tails after
// the marker included), random scripts, apply, undo, compare.
TEST(CsysUndoRoundTrip, RealCommandOnRandomFiles)
{
    // Far fewer seeds than in process, since each one starts the command up to twice and works on
    // real files.
    for (unsigned seed = 1; seed <= 60; seed++) {
        std::mt19937 rng(seed * 104729u);
        Text t = RandomText(rng);
        std::vector<Words> edits = RandomScript(rng, false, 8);
        std::string script;
        for (const Words &w : edits)
            script += ScriptLine(w) + "\n";
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + Described(t.text + t.tail, edits));
        RunFiles r;
        WriteFile(r.file, t.text + t.tail);
        WriteFile(r.script, script);
        RunResult res = Csys({"apply", "--undo-file=" + r.log, r.file, r.script});
        if (res.status == 2) { // a refused edit (an --at line beyond the text): nothing written
            EXPECT_EQ(ReadFile(r.file), t.text + t.tail);
            EXPECT_FALSE(Exists(r.log));
            continue;
        }
        ASSERT_EQ(res.status, 0) << res.err;
        res = Csys({"undo", r.file, r.log});
        EXPECT_EQ(res.status, 0) << res.err;
        // The tail is part of the comparison, zero bytes included, so both apply and undo must
        // carry it through unaltered.
        ASSERT_EQ(Show(ReadFile(r.file)), Show(t.text + t.tail));
    }
}

} // namespace

// A long run on a long text: the changes apply records (their line numbers counted from the
// lines it marks as it goes, their bytes from where the text changed) are those the edits
// make one by one, each recorded against the whole text before it, lines counted from the top.
TEST(CsysUndoRecord, ALongRunRecordsWhatItsEditsDoOneByOne)
{
    for (unsigned seed = 1; seed <= 24; seed++) {
        std::mt19937 rng(seed * 7717u);
        Text t = RandomText(rng);
        for (int i = 0, c = std::uniform_int_distribution<int>(100, 400)(rng); i < c; i++)
            t.text.insert(0, kLines[std::uniform_int_distribution<size_t>(0, 7)(rng)] +
                                 std::string(Chance(rng, 10) ? "\n" : "\r\n"));
        std::vector<Words> edits = RandomScript(rng, false, seed % 3 == 0 ? 300 : 60);
        std::string script;
        for (Words &w : edits) {
            if (w.size() > 1 && w[1].rfind("--at=", 0) == 0 &&
                (w[1].rfind("--at=line:", 0) == 0 || w[1].find(' ') != std::string::npos))
                w.erase(w.begin() + 1); // no refusal of the run: a line beyond the text, a quote
            script += ScriptLine(w) + "\n";
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + Described(t.text, edits));
        RunFiles r;
        WriteFile(r.file, t.text + t.tail);
        WriteFile(r.script, script);
        RunResult res = Csys({"apply", "--undo-file=" + r.log, r.file, r.script});
        ASSERT_EQ(res.status, 0) << res.err;
        Buffer b(t.text);
        std::string one = RecordEdits(b, edits), run = ReadFile(r.log);
        EXPECT_EQ(Show(b.Str() + t.tail), Show(ReadFile(r.file)));
        ASSERT_NE(one.find("\"changes\""), std::string::npos);
        ASSERT_NE(run.find("\"changes\""), std::string::npos);
        size_t offRun = run.find("\"changes\""), offOne = one.find("\"changes\"");
        EXPECT_EQ(run.substr(offRun, run.find("\"meanings\"") - offRun),
                  one.substr(offOne, one.find("\"meanings\"") - offOne));
    }
}

// ---- The installer's record: install, repair, upgrade, uninstall ----

namespace {

const std::string kWarp = "LIBPATH=.;C:\\OS2\\DLL;\r\n"
                          "SET PATH=C:\\OS2;C:\\OS2\\SYSTEM\r\n"
                          "SET DPATH=C:\\OS2;C:\\OS2\\SYSTEM\r\n"
                          "SET HELP=C:\\OS2\\HELP\r\n"
                          "BASEDEV=IBM1S506.ADD\r\n"
                          "DEVICE=C:\\OS2\\OLD.SYS\r\n"
                          "\x1a";

const std::string kAppV1 = "path-add LIBPATH C:\\APP\\DLL\n"
                           "path-add PATH C:\\APP\n"
                           "set APPHOME=C:\\APP\n"
                           "line-add DEVICE=C:\\APP\\APP.SYS\n"
                           "rem DEVICE=C:\\OS2\\OLD.SYS\n"
                           "path-remove DPATH C:\\OS2\\SYSTEM\n";
const std::string kAppV2 = "path-add LIBPATH C:\\APP\\DLL C:\\APP\\DLL2\n"
                           "path-add PATH C:\\APP\n"
                           "set APPHOME=C:\\APP2\n"
                           "line-remove DEVICE=C:\\APP\\APP.SYS\n"
                           "line-add DEVICE=C:\\APP\\APP2.SYS\n"
                           "help-add C:\\APP\\HELP\n";
const std::string kOther = "path-add LIBPATH C:\\OTHER\\DLL\n"
                           "path-add PATH C:\\OTHER\n"
                           "help-add C:\\OTHER\\HELP\n"
                           "set OTHER=1\n";

// CR LF made LF, the marker kept.
std::string WithLf(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    return out;
}

} // namespace

// What an installer does with one record per application: each step a command (install SCRIPT
// with LOG, uninstall with LOG, a re-save with LF line ends, a hand edit), its exit status, and
// the text at the end: the first text whenever every application is uninstalled, whatever the
// order, the repairs and upgrades between.
TEST(CsysInstaller, InstallRepairUpgradeUninstall)
{
    struct Step {
        const char *what; // "install", "uninstall", "lf", "set"
        std::string arg;  // the script, the record's name, set's NAME=VALUE
        std::string log;
        int status;
    };
    const struct {
        const char *name;
        std::vector<Step> steps;
        std::string result;
    } cases[] = {
        {"two applications, the first uninstalled first",
         {{"install", kAppV1, "a", 0},
          {"install", kOther, "b", 0},
          {"uninstall", "", "a", 0},
          {"uninstall", "", "b", 0}},
         kWarp},
        {"two applications, the second uninstalled first",
         {{"install", kAppV1, "a", 0},
          {"install", kOther, "b", 0},
          {"uninstall", "", "b", 0},
          {"uninstall", "", "a", 0}},
         kWarp},
        {"an LF re-save between",
         {{"install", kAppV1, "a", 0},
          {"install", kOther, "b", 0},
          {"lf", "", "", 0},
          {"uninstall", "", "a", 0},
          {"uninstall", "", "b", 0}},
         WithLf(kWarp)},
        {"an LF re-save, then the other order",
         {{"install", kAppV1, "a", 0},
          {"lf", "", "", 0},
          {"install", kOther, "b", 0},
          {"uninstall", "", "b", 0},
          {"uninstall", "", "a", 0}},
         WithLf(kWarp)},
        {"a repair install, then uninstall",
         {{"install", kAppV1, "a", 0}, {"install", kAppV1, "a", 0}, {"uninstall", "", "a", 0}},
         kWarp},
        {"a repair install after another application",
         {{"install", kAppV1, "a", 0},
          {"install", kOther, "b", 0},
          {"install", kAppV1, "a", 0},
          {"uninstall", "", "a", 0},
          {"uninstall", "", "b", 0}},
         kWarp},
        {"an upgrade, then uninstall",
         {{"install", kAppV1, "a", 0}, {"install", kAppV2, "a", 0}, {"uninstall", "", "a", 0}},
         kWarp},
        {"an upgrade after another application, uninstalled first",
         {{"install", kAppV1, "a", 0},
          {"install", kOther, "b", 0},
          {"install", kAppV2, "a", 0},
          {"uninstall", "", "b", 0},
          {"uninstall", "", "a", 0}},
         kWarp},
        {"uninstall twice: already reverted",
         {{"install", kAppV1, "a", 0}, {"uninstall", "", "a", 0}, {"uninstall", "", "a", 0}},
         kWarp},
        {"our value set again by hand: it stays, the rest goes",
         {{"install", kAppV1, "a", 0},
          {"set", "APPHOME=D:\\MOVED", "", 0},
          {"uninstall", "", "a", 1}},
         kWarp.substr(0, kWarp.size() - 1) + "SET APPHOME=D:\\MOVED\r\n\x1a"},
        {"edits that cancel out record nothing",
         {{"install", "set HELP=X\nset HELP=C:\\OS2\\HELP\n", "a", 0},
          {"set", "HELP=X", "", 0},
          {"uninstall", "", "a", 0}},
         "LIBPATH=.;C:\\OS2\\DLL;\r\nSET PATH=C:\\OS2;C:\\OS2\\SYSTEM\r\n"
         "SET DPATH=C:\\OS2;C:\\OS2\\SYSTEM\r\nSET HELP=X\r\nBASEDEV=IBM1S506.ADD\r\n"
         "DEVICE=C:\\OS2\\OLD.SYS\r\n\x1a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunFiles r;
        WriteFile(r.file, kWarp);
        int n = 0;
        for (const Step &s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(++n) + ": " + s.what + " " + s.log);
            std::string log = r.dir / (s.log + ".undo");
            RunResult res;
            if (std::string(s.what) == "install") {
                WriteFile(r.script, s.arg);
                res = Csys({"apply", "--undo-file=" + log, r.file, r.script});
            } else if (std::string(s.what) == "uninstall") {
                res = Csys({"undo", r.file, log});
            } else if (std::string(s.what) == "set") {
                res = Csys({"set", r.file, s.arg});
            } else {
                WriteFile(r.file, WithLf(ReadFile(r.file)));
                res.status = 0;
            }
            EXPECT_EQ(res.status, s.status) << res.err;
        }
        EXPECT_EQ(Show(ReadFile(r.file)), Show(c.result));
    }
}

// The journal: a repair install appends nothing, an upgrade appends its run; undo twice says
// once with -v that all was reverted already; a record of another file is refused before FILE
// is read, naming both, by undo and by a run that would append to it; a record of version 1
// undoes as it always did (by its lines alone: an element another installer added since to
// the same list leaves the change).
TEST(CsysInstaller, TheJournalAndItsRefusals)
{
    RunFiles r;
    WriteFile(r.file, kWarp);
    WriteFile(r.script, kAppV1);
    ASSERT_EQ(Csys({"apply", "--undo-file=" + r.log, r.file, r.script}).status, 0);
    const std::string first = ReadFile(r.log), installed = ReadFile(r.file);
    EXPECT_NE(first.find("\"version\": 2"), std::string::npos);
    EXPECT_NE(first.find("{\"edit\": 0, \"kind\": \"path-add\", \"select\": \"LIBPATH\", "
                         "\"value\": \"C:\\\\APP\\\\DLL\", \"old\": \"\"}"),
              std::string::npos)
        << first;
    // repair: nothing changes, nothing is appended, the record stays byte for byte
    RunResult res = Csys({"apply", "--undo-file=" + r.log, r.file, r.script});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(ReadFile(r.log), first);
    // upgrade: its edits after the first run's
    WriteFile(r.script, kAppV2);
    ASSERT_EQ(Csys({"apply", "--undo-file=" + r.log, r.file, r.script}).status, 0);
    std::string journal = ReadFile(r.log);
    EXPECT_EQ(journal.find("\"file\""), journal.rfind("\"file\"")) << "one record, not two";
    EXPECT_NE(journal.find("\"edit\": \"line-add DEVICE=C:\\\\APP\\\\APP2.SYS\""),
              std::string::npos);
    EXPECT_NE(journal.find("\"edit\": \"line-add DEVICE=C:\\\\APP\\\\APP.SYS\""),
              std::string::npos);
    // a record of another file: refused before FILE is read, naming both
    std::string other = r.dir / "OTHER.SYS";
    WriteFile(other, kWarp);
    res = Csys({"undo", other, r.log});
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.err, "csys: " + r.log + ": the undo record of " + r.file + ", not of " + other +
                           ": nothing was written\n");
    res = Csys({"set", "--undo-file=" + r.log, other, "A=1"});
    EXPECT_EQ(res.status, 2);
    EXPECT_NE(res.err.find("the undo record of " + r.file + ", not of " + other), std::string::npos)
        << res.err;
    EXPECT_EQ(ReadFile(other), kWarp);
    EXPECT_EQ(ReadFile(r.log), journal);
    // uninstall, then again: reverted already, exit 0, said once with -v
    res = Csys({"undo", r.file, r.log});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(Show(ReadFile(r.file)), Show(kWarp));
    res = Csys({"undo", "-v", r.file, r.log});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(Show(ReadFile(r.file)), Show(kWarp));
    EXPECT_EQ(res.err.find("reverted already"), res.err.rfind("reverted already")) << res.err;
    EXPECT_NE(res.err.find("of the record's changes were reverted already"), std::string::npos)
        << res.err;
    // version 1: the same record by its lines alone
    WriteFile(r.file, kWarp);
    std::remove(r.log.c_str());
    WriteFile(r.script, "path-add LIBPATH C:\\APP\\DLL\n");
    ASSERT_EQ(Csys({"apply", "--undo-file=" + r.log, r.file, r.script}).status, 0);
    ASSERT_EQ(Csys({"path-add", r.file, "LIBPATH", "C:\\OTHER\\DLL"}).status, 0);
    std::string v1 = ReadFile(r.log);
    v1.replace(v1.find("\"version\": 2"), 12, "\"version\": 1");
    WriteFile(r.log, v1);
    res = Csys({"undo", r.file, r.log});
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.err.find("changed since"), std::string::npos) << res.err;
    EXPECT_NE(ReadFile(r.file).find("C:\\APP\\DLL;C:\\OTHER\\DLL"), std::string::npos);
}
