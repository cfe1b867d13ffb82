// Fuzzes the engine's operations on every statement (lookups by keyword and key, one-value
// statements, removal, driver lines, path lists, REM and its undoing) on any text, selector,
// value and placement, holding each to the plain reference (tests/stmtref.h), each edit in a
// buffer of exactly its growth bound.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "csys.h"
#include "fuzzcheck.h"
#include "spancheck.h"
#include "stmtref.h"

namespace {

// The input: 8 bytes of choices, then the key, the value and the text.
struct Input {
    // kw and flags hold bits read one by one: the low six bits of kw pick the keyword, 0x40 turns
    // it to lower case and 0x80 makes the key null. In flags, 1 picks LF line ends, 2 drops the
    // anchor, 4 the name of a path list, 8 the keyword of a lookup, and 0x10 puts the keyword in
    // front of the value.
    uint8_t op, kw, flags, place;
    size_t pos;
    // None of key, value and text holds a NUL, since TakeField cuts each at its first one, so
    // their size() is the length the engine sees.
    std::string keyword, key, value, text;
    bool nullKey;
};

Input Split(const uint8_t *data, size_t size)
{
    Input in;
    // Zeroed first, so that an input shorter than 8 bytes reads its missing choices as 0.
    uint8_t head[8] = {0};
    memcpy(head, data, size < 8 ? size : 8);
    size_t off = size < 8 ? size : 8;
    // Seven operations have a case of their own; the remaining value, 7, falls to the default, the
    // lookups.
    in.op = head[0] % 8;
    in.kw = head[1];
    in.flags = head[2];
    in.place = head[3];
    in.pos = (size_t)head[4] << 8 | head[5];
    // The key takes at most 79 bytes, the value at most 255 and the text all the rest. A field cut
    // at a NUL still uses up its whole length, so the next one starts at the same offset either
    // way.
    in.key = TakeField(data, size, &off, head[6] % 80);
    in.value = TakeField(data, size, &off, head[7]);
    in.text = TakeField(data, size, &off, size - off);

    // The keyword table is walked to its NULL end for its length, so keywords added to it are
    // fuzzed without a change here.
    ULONG n = 0;
    while (CsysKeywordAt(n, NULL) != NULL)
        n++;
    // Values 0 to 59 wrap round the table; 60 to 63 give PATH, so with 0x3D (61) the keyword is
    // PATH.
    in.keyword = (in.kw & 0x3F) < 60 ? CsysKeywordAt((in.kw & 0x3F) % n, NULL) : "PATH";
    if (in.kw & 0x40) // any case
        for (char &ch : in.keyword)
            if (ch >= 'A' && ch <= 'Z')
                ch = (char)(ch - 'A' + 'a');
    in.nullKey = (in.kw & 0x80) != 0;
    // Done after the change of case, so the value carries the keyword exactly as the selector
    // spells it.
    if (in.flags & 0x10) // a line of the keyword
        in.value = in.keyword + "=" + in.value;
    return in;
}

// A heap block of the text and exactly cbGrowth bytes behind its NUL.
struct Buffer {
    // The block ends where the growth bound ends, so an edit that needs one byte more writes
    // outside the allocation, where a memory checker can see it. The '#' filling keeps a lost NUL
    // from being hidden by a zero byte that happens to follow.
    Buffer(const std::string &t, size_t cbGrowth) : cb(t.size() + 1 + cbGrowth)
    {
        p = (char *)malloc(cb);
        memcpy(p, t.c_str(), t.size() + 1);
        memset(p + t.size() + 1, '#', cbGrowth);
    }
    // The Buffer owns its block, so it is handed on by reference only; a copy would free the same
    // block twice.
    ~Buffer()
    {
        free(p);
    }
    std::string Str() const
    {
        CHECK(strlen(p) + 1 <= cb);
        return p;
    }
    char *p;
    size_t cb;
};

// The order of named has to follow the values of ref::Place, which index it. A POS place points
// into buf, so it must be worked out anew for each buffer an edit runs on.
PSZ PlaceOf(ref::Place place, char *buf, size_t pos)
{
    static PSZ const named[] = {CSYS_AT_END, CSYS_AT_START, CSYS_BEFORE_LAST, CSYS_AFTER_LAST};
    return place == ref::POS ? buf + pos : named[place];
}

// The engine's outcome against the reference's.
void Agree(const std::string &old, APIRET rc, const Buffer &buf, ULONG cChanged,
           const ref::Result &r)
{
    std::string now = buf.Str();
    CHECK((rc == NO_ERROR) == r.ok);
    if (rc != NO_ERROR) {
        // A refusal has a single code and leaves no trace: the text is as before and the count is
        // written as 0.
        CHECK(rc == ERROR_INVALID_PARAMETER && now == old && cChanged == 0);
        return;
    }
    CHECK(now == r.text);
    CHECK(cChanged == r.changed);
    // An edit that ends in the very same text has to count no change, and one that counts a change
    // must show it in the bytes.
    CHECK((cChanged == 0) == (now == old));
    // bytes after the first marker are kept: the old tail ends the new text
    std::string tail = old.substr(ref::End(old));
    // The size is compared first because the unsigned subtraction would wrap round if the new text
    // were shorter than the tail.
    CHECK(now.size() >= tail.size() &&
          now.compare(now.size() - tail.size(), tail.size(), tail) == 0);
}

// The same edit through its Ex call, on a buffer of the same room: the same code and bytes,
// a reason exactly on a refusal, and for a selector the engine refuses the selector's reason.
template <class Edit>
void AgreeEx(const std::string &old, APIRET rc, const Buffer &buf, size_t cbGrowth, Edit edit,
             const char *kw = nullptr, const char *key = nullptr, bool fSelector = false)
{
    // The edit runs twice more, each time on a fresh buffer of the old text: with a null log it
    // makes the Ex call, with a log the Spans call. The callback gets the buffer as a parameter so
    // that its pointers refer to the right one.
    Buffer exBuf(old, cbGrowth);
    CSYSRESULT result;
    APIRET rcEx = edit(exBuf.p, &result, nullptr);
    CHECK(rcEx == rc && exBuf.Str() == buf.Str());
    // the same edit telling its spans: the same text and result, and spans that take old to it
    Buffer spanBuf(old, cbGrowth);
    CSYSRESULT resultSpans;
    spancheck::Log log;
    CHECK(edit(spanBuf.p, &resultSpans, &log) == rc && spanBuf.Str() == buf.Str());
    // Only the presence of pszLine is compared, as the two results point into different buffers.
    CHECK(resultSpans.ulReason == result.ulReason && resultSpans.cChanged == result.cChanged &&
          (resultSpans.pszLine == nullptr) == (result.pszLine == nullptr));
    CHECK(spancheck::Disagreement(old, spanBuf.Str(), log.spans).empty());
    // Spans are told exactly when the text changes, so an edit without effect must log none.
    CHECK(log.spans.empty() == (spanBuf.Str() == old));
    CHECK((rc == NO_ERROR) == (result.ulReason == CSYS_REASON_NONE));
    // A refusal's reason has to be a known number with a text that is not empty.
    CHECK(rc == NO_ERROR ||
          (result.ulReason <= CSYS_REASON_MID_LINE && CsysReason(result.ulReason)[0] != '\0'));
    CHECK(rc == NO_ERROR || (result.cChanged == 0 && result.pszLine == nullptr));
    if (fSelector) {
        // Only callers that pass fSelector get this check. A selector's own reason goes before the
        // others: where the selector is bad, the edit must report that and not, say, a fault in
        // the value.
        ULONG ulSel = CsysSelectorReason(kw, key);
        CHECK((ulSel == CSYS_REASON_NONE) == ref::Resolve(kw, key).ok);
        CHECK(ulSel == CSYS_REASON_NONE || result.ulReason == ulSel);
    }
}

// Splits at '|' into one to four paths and drops what follows the fourth: "a||b|c|d" gives a, an
// empty path, b and c. An empty value gives one empty path, so the list itself is never empty.
std::vector<std::string> PathsOf(const std::string &value)
{
    std::vector<std::string> v;
    size_t i = 0;
    while (v.size() < 4) {
        size_t j = value.find('|', i);
        v.push_back(value.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in = Split(data, size);
    const std::string &old = in.text;
    const char *kw = in.keyword.c_str();
    const char *key = in.nullKey ? nullptr : in.key.c_str();
    ULONG fl = (in.flags & 1) ? CSYS_NL_LF : CSYS_NL_CRLF;
    ref::Place place = (ref::Place)(in.place % 5);
    // One modulus serves engine and reference alike. With an end of 3 in a text of 3 bytes, pos
    // runs from 0 to 4, and 4 is then cut back to 3, the NUL, so that the pointer stays in the
    // buffer.
    size_t pos = in.pos % (ref::End(old) + 2); // the end + 1 lies outside the text
    if (pos > old.size())
        pos = old.size();
    // Not 0 at the start, so a refusal that leaves the count unwritten fails in Agree.
    ULONG cChanged = 99;

    switch (in.op) {
    case 0: { // one-value statements
        // the macro's name: NAME for SET, else the keyword
        size_t cchName = CsysKeywordKind(kw) == CSYS_KW_SET ? in.key.size() : in.keyword.size();
        Buffer buf(old, CSYS_CB_SET_GROWTH(cchName, in.value.size()));
        PSZ pszLine = NULL;
        APIRET rc = CsysSetStatement(buf.p, kw, key, in.value.c_str(), PlaceOf(place, buf.p, pos),
                                     fl, &pszLine, &cChanged);
        ref::Result r = ref::Set(old, kw, key, in.value, place, pos, fl);
        Agree(old, rc, buf, cChanged, r);
        // The reference gives the line as an offset, so the pointer is turned into one; it is
        // looked at only after a success.
        CHECK(rc != NO_ERROR || (size_t)(pszLine - buf.p) == r.line);
        AgreeEx(
            old, rc, buf, CSYS_CB_SET_GROWTH(cchName, in.value.size()),
            [&](PSZ p, PCSYSRESULT pr, spancheck::Log *pl) {
                APIRET rcEx = pl == nullptr ? CsysSetStatementEx(p, kw, key, in.value.c_str(),
                                                                 PlaceOf(place, p, pos), fl, pr)
                                            : CsysSetStatementSpans(p, kw, key, in.value.c_str(),
                                                                    PlaceOf(place, p, pos), fl, pr,
                                                                    spancheck::Log::Add, pl);
                // Each pointer is measured from its own buffer, since only the offsets can be
                // equal.
                CHECK(rcEx != NO_ERROR || pr->pszLine - p == pszLine - buf.p);
                std::string probe = old; // made exactly where none stood before
                CHECK(rcEx != NO_ERROR ||
                      pr->fCreated == (CsysFindStatement(&probe[0], kw, key, nullptr) == NULL));
                return rcEx;
            },
            kw, key, true);
        break;
    }
    case 1: {
        // Removal gets no room behind the NUL: the text must not grow even for a moment.
        Buffer buf(old, 0);
        APIRET rc = CsysRemoveStatement(buf.p, kw, key, &cChanged);
        Agree(old, rc, buf, cChanged, ref::Remove(old, kw, key));
        AgreeEx(
            old, rc, buf, 0,
            [&](PSZ p, PCSYSRESULT pr, spancheck::Log *pl) {
                return pl == nullptr
                           ? CsysRemoveStatementEx(p, kw, key, pr)
                           : CsysRemoveStatementSpans(p, kw, key, pr, spancheck::Log::Add, pl);
            },
            kw, key, true);
        break;
    }
    case 2: {
        // The value is the whole line here and there is no selector, so AgreeEx is called without
        // one.
        Buffer buf(old, CSYS_CB_LINE_GROWTH(in.value.size()));
        PSZ pszLine = NULL;
        APIRET rc = CsysLineAdd(buf.p, in.value.c_str(), PlaceOf(place, buf.p, pos), fl, &pszLine,
                                &cChanged);
        ref::Result r = ref::LineAdd(old, in.value, place, pos, fl);
        Agree(old, rc, buf, cChanged, r);
        CHECK(rc != NO_ERROR || (size_t)(pszLine - buf.p) == r.line);
        AgreeEx(old, rc, buf, CSYS_CB_LINE_GROWTH(in.value.size()),
                [&](PSZ p, PCSYSRESULT pr, spancheck::Log *pl) {
                    APIRET rcEx =
                        pl == nullptr
                            ? CsysLineAddEx(p, in.value.c_str(), PlaceOf(place, p, pos), fl, pr)
                            : CsysLineAddSpans(p, in.value.c_str(), PlaceOf(place, p, pos), fl, pr,
                                               spancheck::Log::Add, pl);
                    CHECK(rcEx != NO_ERROR || pr->pszLine - p == pszLine - buf.p);
                    // a new line makes the text longer by the line and at least a line end
                    CHECK(rcEx != NO_ERROR || !pr->fCreated ||
                          r.text.size() > old.size() + in.value.size());
                    return rcEx;
                });
        break;
    }
    case 3: {
        std::vector<std::string> paths = PathsOf(in.value);
        // These pointers lead into the strings of paths, which must stay unchanged while apsz is
        // in use.
        std::vector<PCSZ> apsz;
        size_t cchPaths = 0;
        for (const std::string &p : paths)
            apsz.push_back(p.c_str()), cchPaths += p.size();
        // Taken from the quotient, so it varies apart from the remainder used for place: a byte of
        // 23 gives 23 / 5 = 4 here and 23 % 5 = 3 there.
        USHORT where = in.place / 5 % 5; // 4: no such place
        const char *anchor = (in.flags & 2) ? nullptr : in.key.c_str();
        const char *name = (in.flags & 4) ? nullptr : key;
        // The null test comes before strlen; a SET without a name is given room for the keyword's
        // length instead.
        size_t cchName =
            CsysKeywordKind(kw) == CSYS_KW_SET && name ? strlen(name) : in.keyword.size();
        Buffer buf(old, CSYS_CB_PATH_GROWTH(cchName, cchPaths, paths.size()));
        APIRET rc = CsysPathAdd(buf.p, kw, name, apsz.data(), (ULONG)apsz.size(), where, anchor, fl,
                                &cChanged);
        Agree(old, rc, buf, cChanged, ref::PathAdd(old, kw, name, paths, where, anchor, fl));
        AgreeEx(old, rc, buf, CSYS_CB_PATH_GROWTH(cchName, cchPaths, paths.size()),
                [&](PSZ p, PCSYSRESULT pr, spancheck::Log *pl) {
                    APIRET rcEx =
                        pl == nullptr
                            ? CsysPathAddEx(p, kw, name, apsz.data(), (ULONG)apsz.size(), where,
                                            anchor, fl, pr)
                            : CsysPathAddSpans(p, kw, name, apsz.data(), (ULONG)apsz.size(), where,
                                               anchor, fl, pr, spancheck::Log::Add, pl);
                    // On a refusal iPath must index one of the paths passed, which is possible
                    // because PathsOf returns at least one.
                    CHECK(rcEx == NO_ERROR || pr->iPath < apsz.size());
                    return rcEx;
                });
        break;
    }
    case 4: {
        const char *name = (in.flags & 4) ? nullptr : key;
        Buffer buf(old, 0);
        APIRET rc = CsysPathRemove(buf.p, kw, name, in.value.c_str(), &cChanged);
        Agree(old, rc, buf, cChanged, ref::PathRemove(old, kw, name, in.value.c_str()));
        AgreeEx(old, rc, buf, 0, [&](PSZ p, PCSYSRESULT pr, spancheck::Log *pl) {
            return pl == nullptr ? CsysPathRemoveEx(p, kw, name, in.value.c_str(), pr)
                                 : CsysPathRemoveSpans(p, kw, name, in.value.c_str(), pr,
                                                       spancheck::Log::Add, pl);
        });
        break;
    }
    case 5: { // rem, then unrem gives the text back where no remark matched before
        ULONG cLines;
        {
            Buffer probe(old, 0);
            // The bound for REM depends on how many statements match, so they are counted before
            // the edit's buffer can be sized.
            cLines = CsysCountStatements(probe.p, kw, key);
        }
        Buffer buf(old, CSYS_CB_REM_GROWTH(cLines));
        APIRET rc = CsysRem(buf.p, kw, key, &cChanged);
        Agree(old, rc, buf, cChanged, ref::Rem(old, kw, key));
        CHECK(rc != NO_ERROR || cChanged == cLines);
        AgreeEx(
            old, rc, buf, CSYS_CB_REM_GROWTH(cLines),
            [&](PSZ p, PCSYSRESULT pr, spancheck::Log *pl) {
                return pl == nullptr ? CsysRemEx(p, kw, key, pr)
                                     : CsysRemSpans(p, kw, key, pr, spancheck::Log::Add, pl);
            },
            kw, key, true);
        // A matching remark already in the old text would be undone too, giving a higher count and
        // another text, so such inputs are left out. This must follow AgreeEx, which compares with
        // buf while it still holds the text after REM.
        if (rc == NO_ERROR && ref::Unrem(old, kw, key).changed == 0) {
            CHECK(CsysUnrem(buf.p, kw, key, &cChanged) == NO_ERROR && cChanged == cLines);
            CHECK(buf.Str() == old);
        }
        break;
    }
    case 6: {
        Buffer buf(old, 0);
        APIRET rc = CsysUnrem(buf.p, kw, key, &cChanged);
        Agree(old, rc, buf, cChanged, ref::Unrem(old, kw, key));
        AgreeEx(
            old, rc, buf, 0,
            [&](PSZ p, PCSYSRESULT pr, spancheck::Log *pl) {
                return pl == nullptr ? CsysUnremEx(p, kw, key, pr)
                                     : CsysUnremSpans(p, kw, key, pr, spancheck::Log::Add, pl);
            },
            kw, key, true);
        break;
    }
    default: { // lookups read only, and see what the reference sees
        Buffer buf(old, 0);
        const char *pszKw = (in.flags & 8) ? nullptr : kw;
        ref::Sel sel = ref::Resolve(pszKw, key);
        std::vector<size_t> expect;
        // Without a keyword the walk gives every line of a known kind, whatever the key is.
        if (pszKw == nullptr) {
            for (size_t l : ref::Lines(old))
                if (ref::KindOfLine(ref::LineAt(old, l)) != CSYS_KW_NONE)
                    expect.push_back(l);
        } else if (sel.ok) {
            // A selector the reference refuses leaves expect empty, so the engine must then find
            // nothing.
            expect = ref::Selected(old, sel);
        }
        std::vector<size_t> got;
        CSYSSTMT st;
        // The walk starts from NULL and passes each found line back to get the next; a NULL return
        // ends it.
        for (PSZ psz = NULL; (psz = CsysNextStatement(buf.p, psz, pszKw, key, &st)) != NULL;) {
            size_t l = (size_t)(psz - buf.p);
            std::string line = ref::LineAt(old, l);
            CHECK(st.pszLine == psz && ref::KindOfLine(line) == st.usKind);
            // Value and key are given as pointer and length within the text, with no NUL behind
            // them.
            CHECK(std::string(st.pchValue, st.cchValue) == ref::ValueOfLine(line));
            CHECK(st.pchNext == psz + line.size() + ref::OwnEnd(old, l + line.size()));
            if (st.usKind == CSYS_KW_LOAD || st.usKind == CSYS_KW_DEVINFO)
                CHECK(std::string(st.pchKey, st.cchKey) ==
                      ref::KeyOfValue(st.usKind, ref::ValueOfLine(line)));
            if (st.usKind == CSYS_KW_SET) { // the name as written: the formatted one, less blanks
                // The name starts after the four characters "SET ": in "SET QORNLS=DISABLE" the
                // '=' is at 10, so 10 - 4 = 6 characters are taken, QORNLS.
                std::string f = ref::Formatted(line), name = f.substr(4, f.find('=') - 4);
                // This key hides the selector's key inside this block only; the loop's call still
                // passes the selector's.
                std::string key(st.pchKey, st.cchKey);
                for (std::string *ps : {&name, &key})
                    ps->erase(std::remove_if(ps->begin(), ps->end(), ref::Blank), ps->end());
                CHECK(ref::Upper(key) == name);
            }
            got.push_back(l);
        }
        // Equal vectors mean the same statements in text order, with none left out or given twice.
        CHECK(got == expect);
        CHECK(CsysCountStatements(buf.p, pszKw, key) == expect.size());
        // With several matches the find must return the last one, not the first.
        PSZ pszLast = CsysFindStatement(buf.p, pszKw, key, &st);
        CHECK(expect.empty() ? pszLast == NULL : pszLast == buf.p + expect.back());
        CHECK(buf.Str() == old);
        break;
    }
    }
    return 0;
}
