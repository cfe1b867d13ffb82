// Fuzzes CsysUpdate and CsysQuery on any text, kind, name, value and placement, checking the result
// against a model of the edit, and each path of the engine's search that this machine runs against
// the plain one.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "csys.h"
#include "csysscan.h"
#include "fuzzcheck.h"

namespace {

// Values up to what the service exit's headroom of 4,096 bytes allows for any name.
const size_t kMaxValue = 4096 - CSYS_CB_GROWTH(CSYS_MAX_NAME, 0);

char Upper(char ch)
{
    return (ch >= 'a' && ch <= 'z') ? (char)(ch - 'a' + 'A') : ch;
}

std::string UpperOf(const std::string &s)
{
    std::string u(s);
    for (char &ch : u)
        ch = Upper(ch);
    return u;
}

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

size_t LineLen(const std::string &t, size_t pos)
{
    size_t i = pos;
    while (i < t.size() && t[i] != '\r' && t[i] != '\n' && t[i] != '\x1a')
        i++;
    return i - pos;
}

// The formatted form of the line at pos, written from the wording of csys.h.
std::string Formatted(const std::string &t, size_t pos)
{
    while (pos < t.size() && IsBlank(t[pos]))
        pos++;
    std::string line = t.substr(pos, LineLen(t, pos));
    size_t from = 0;
    if (line.size() >= 4 && UpperOf(line.substr(0, 3)) == "SET" && IsBlank(line[3]))
        from = 4;
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
        size_t w = from;
        while (w < eq && !IsBlank(line[w]))
            w++;
        if (w < eq) {
            size_t e = w;
            while (IsBlank(line[e]))
                e++;
            if ((from == 4 && w == 4) || e == eq) // right after "SET ", or right before the '='
                line.erase(w, e - w);
        }
    }
    return UpperOf(line);
}

// Offsets of the lines of the text: the start, then every byte after a
// run of line ends, until the first marker.
std::vector<size_t> LineStarts(const std::string &t)
{
    std::vector<size_t> starts{0};
    size_t i = 0;
    for (;;) {
        i += LineLen(t, i);
        while (i < t.size() && (t[i] == '\r' || t[i] == '\n'))
            i++;
        if (i >= t.size() || t[i] == '\x1a')
            return starts;
        starts.push_back(i);
    }
}

// Offset of the last line whose formatted form begins with prefix, or npos.
size_t RefFindLast(const std::string &t, const std::string &prefix)
{
    size_t found = std::string::npos;
    for (size_t s : LineStarts(t))
        if (Formatted(t, s).compare(0, prefix.size(), prefix) == 0)
            found = s;
    return found;
}

bool IsSubsequence(const std::string &part, const std::string &whole)
{
    size_t i = 0;
    for (size_t j = 0; i < part.size() && j < whole.size(); j++)
        if (part[i] == whole[j])
            i++;
    return i == part.size();
}

size_t TextEndOf(const std::string &t)
{
    size_t m = t.find('\x1a');
    return m == std::string::npos ? t.size() : m;
}

size_t ValueAt(const std::string &t, size_t line)
{
    size_t len = LineLen(t, line);
    size_t eq = t.find('=', line);
    return eq != std::string::npos && eq < line + len ? eq + 1 : line + len;
}

struct Input {
    USHORT kind;
    bool nullName;
    int placement; // 0..3 the named placements, 4 a position in the text, 5 one past it
    size_t pos;
    std::string name, value, text;
};

Input Split(const uint8_t *data, size_t size)
{
    static const USHORT kinds[] = {CSYS_SET, CSYS_SET_HELP, 7, CSYS_SET};
    Input in;
    uint8_t head[6] = {0, 0, 0, 0, 0, 0};
    memcpy(head, data, size < 6 ? size : 6);
    size_t off = size < 6 ? size : 6;
    in.kind = kinds[head[0] & 3];
    in.nullName = (head[0] & 3) == 3;
    in.placement = head[1] % 6;
    in.pos = (size_t)head[2] << 8 | head[3];
    size_t cchName = head[4] % 72, cchValue = (size_t)head[5] * 16 % (kMaxValue + 1);
    if (head[5] < 32)
        cchValue = head[5];
    in.name = TakeField(data, size, &off, cchName);
    in.value = TakeField(data, size, &off, cchValue);
    in.text = TakeField(data, size, &off, size - off);
    return in;
}

std::string PrefixOf(const Input &in)
{
    if (in.kind == CSYS_SET)
        return "SET " + UpperOf(in.nullName ? "" : in.name) + "=";
    return in.kind == CSYS_SET_HELP ? "SET HELP=" : "=";
}

// The text with s inserted at offset at.
std::string With(const std::string &t, size_t at, const std::string &s)
{
    return t.substr(0, at) + s + t.substr(at);
}

// The text readied for a new line at its end, and the end's offset.
std::string PreparedEnd(const std::string &t, size_t *pEnd)
{
    size_t m = TextEndOf(t);
    if (m > 0 && t[m - 1] != '\n') {
        *pEnd = m + 2;
        return With(t, m, "\r\n");
    }
    *pEnd = m;
    return t;
}

// What adding a path to the SET HELP list whose value starts at v of old must have done, by
// the rule csys.h states: nothing when the path occurs in the value, ignoring case; else the
// path and a ';' at a position that begins an element of the value (its start, or a byte after
// one of its ';', up to its end), or at the list's start, or at its end (for every other
// position too): after its last byte that is not a blank (its trailing blanks stay behind),
// with a ';' before it unless that byte is one or the list is empty.  Every other byte stays
// where it was.
void CheckHelpAdded(const std::string &old, size_t v, const std::string &now,
                    const std::string &path, int placement, size_t pos)
{
    const std::string value = old.substr(v, LineLen(old, v));
    if (UpperOf(value).find(UpperOf(path)) != std::string::npos) {
        CHECK(now == old);
        return;
    }
    if (placement == 4 && pos >= v && pos <= v + value.size() &&
        (pos == v || old[pos - 1] == ';')) {
        CHECK(now == With(old, pos, path + ";"));
        return;
    }
    std::string after = path + ";" + value;
    if (placement != 1) {
        size_t keep = value.size();
        while (keep > 0 && IsBlank(value[keep - 1]))
            keep--;
        const char *pszSep = keep == 0 || value[keep - 1] == ';' ? "" : ";";
        after = value.substr(0, keep) + pszSep + path + ";" + value.substr(keep);
    }
    CHECK(now == old.substr(0, v) + after + old.substr(v + value.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static PSZ const placements[] = {CSYS_AT_END, CSYS_AT_START, CSYS_BEFORE_LAST, CSYS_AFTER_LAST};
    Input in = Split(data, size);
    const std::string &old = in.text;
    // exactly the growth the update may need after the NUL
    size_t cbGrowth = CSYS_CB_GROWTH(in.nullName ? 0 : in.name.size(), in.value.size());
    size_t cb = old.size() + 1 + cbGrowth;
    char *buf = (char *)malloc(cb);
    memcpy(buf, old.c_str(), old.size() + 1);
    memset(buf + old.size() + 1, '#', cbGrowth);

    size_t end = TextEndOf(old);
    size_t pos = 0;
    PSZ pszAt;
    if (in.placement < 4) {
        pszAt = placements[in.placement];
    } else if (in.placement == 4) {
        pos = in.pos % (end + 1); // up to and including the first marker
        pszAt = buf + pos;
    } else {
        pos = end + 1 + in.pos % (old.size() - end + 1); // after the marker, up to the NUL
        pszAt = buf + pos;
    }
    const char *pszName = in.nullName ? NULL : in.name.c_str();
    std::string prefix = PrefixOf(in);
    size_t found = RefFindLast(old, prefix);
    // a name that could never match its own statement is refused
    bool nameFits = in.kind != CSYS_SET || in.nullName ||
                    (in.name.size() <= CSYS_MAX_NAME &&
                     in.name.find_first_of(" \t=\r\n\x1a") == std::string::npos);

    // The plain search finds the line the model finds, for any prefix, and so does every path of
    // the engine's search; the query finds the same for every name it takes.
    PSZ pszPlain = FindLastLinePlain(buf, prefix.c_str());
    CHECK(pszPlain == (found == std::string::npos ? NULL : buf + found));
    for (int i = 0; i < SCAN_PATHS; i++)
        if (ScanPathRuns((SCANPATH)i))
            CHECK(FindLastLineBy((SCANPATH)i, buf, prefix.c_str()) == pszPlain);
    // The search forward finds the first such line, as the plain walk forward does.
    for (int i = 0; i < SCAN_PATHS; i++)
        if (ScanPathRuns((SCANPATH)i))
            CHECK(FindFirstLineBy((SCANPATH)i, buf, prefix.c_str(), NULL, NULL) ==
                  FindFirstLinePlain(buf, prefix.c_str()));
    {
        char szValue[CSYS_CCH_WORK];
        PSZ pszFound = CsysQuery(buf, in.kind, pszName, szValue);
        CHECK(strcmp(buf, old.c_str()) == 0);
        if (!nameFits) {
            CHECK(pszFound == NULL && szValue[0] == '\0');
        } else if (found == std::string::npos) {
            CHECK(pszFound == NULL && szValue[0] == '\0');
        } else {
            CHECK(pszFound == pszPlain);
            size_t v = ValueAt(old, found);
            std::string value = old.substr(v, LineLen(old, v)).substr(0, CSYS_CCH_WORK - 1);
            CHECK(value == szValue);
        }
    }

    PSZ pszResult = CsysUpdate(buf, in.kind, pszName, in.value.c_str(), pszAt);
    std::string now(buf);
    CHECK(strlen(buf) + 1 <= cb);

    // Bytes after the first marker are kept: the old tail ends the new text.
    std::string tail = end < old.size() ? old.substr(end) : "";
    CHECK(now.size() >= tail.size() &&
          now.compare(now.size() - tail.size(), tail.size(), tail) == 0);
    // The result is NULL, with nothing changed, or a position in the text.
    if (pszResult == NULL) {
        CHECK(now == old);
    } else {
        // a value holding a marker may move the text's end before the statement
        size_t limit = in.value.find('\x1a') == std::string::npos ? TextEndOf(now) : now.size();
        CHECK(pszResult >= buf && pszResult <= buf + limit);
    }

    bool refused = !nameFits || in.placement == 5 ||
                   (in.kind == CSYS_SET_HELP && in.value.size() > CSYS_MAX_HELP_PATH);
    if (!refused && in.kind == CSYS_SET_HELP && found != std::string::npos &&
        LineLen(old, ValueAt(old, found)) >= CSYS_CCH_WORK)
        refused = true;
    if (refused) {
        CHECK(pszResult == NULL);
        free(buf);
        return 0;
    }
    CHECK(pszResult != NULL);
    size_t r = (size_t)(pszResult - buf);

    std::string expect;
    bool exact = true;
    if (found != std::string::npos) {
        // changed where it stands
        CHECK(r == found);
        size_t v = ValueAt(old, found);
        if (in.kind == CSYS_SET)
            expect = old.substr(0, v) + in.value + old.substr(v + LineLen(old, v));
        else if (in.kind == CSYS_SET_HELP)
            CheckHelpAdded(old, v, now, in.value, in.placement, pos), expect = now;
        else
            expect = old;
    } else {
        std::string line = prefix + "\r\n";
        std::string base = old;
        size_t at = 0;
        // the end of the text, named or given as the marker's position, is readied first
        if (in.placement == 0 || in.kind == CSYS_SET_HELP || (in.placement == 4 && pos == end))
            base = PreparedEnd(old, &at);
        else if (in.placement == 1)
            at = 0;
        else if (in.placement == 4)
            at = pos;
        else
            exact = false;
        if (exact) {
            CHECK(r == at);
            expect = With(base, at, line);
        } else {
            // before or after the kind's last line: one insertion of the new
            // line, into the text as it was or readied at its end
            size_t ignored;
            std::string prepared = PreparedEnd(old, &ignored);
            if (in.kind == CSYS_SET) {
                std::string full = prefix + in.value + "\r\n";
                CHECK(now.compare(r, full.size(), full) == 0);
                std::string rest = now.substr(0, r) + now.substr(r + full.size());
                CHECK(rest == old || rest == prepared);
            } else {
                std::string rest = now.substr(0, r) + now.substr(r + line.size());
                CHECK(rest == old || rest == prepared);
            }
        }
        if (exact) {
            size_t v = ValueAt(expect, at);
            if (in.kind == CSYS_SET)
                expect = expect.substr(0, v) + in.value + expect.substr(v + LineLen(expect, v));
            else if (in.kind == CSYS_SET_HELP) {
                // a new list takes the path at its end, whatever the position
                CheckHelpAdded(expect, v, now, in.value, in.placement == 4 ? 0 : in.placement, pos);
                expect = now;
            }
        }
    }
    if (exact)
        CHECK(now == expect);
    // apart from a replaced value, every old byte is kept, in order
    if (in.kind != CSYS_SET || found == std::string::npos)
        CHECK(IsSubsequence(old, now));
    free(buf);
    return 0;
}
