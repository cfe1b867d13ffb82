// The plain reference of the engine's statement operations (csys.h: every statement): each one
// written from its contract over std::string, line by line, without the engine's in-place
// helpers.  The tests and the fuzzer hold the engine to it.  Only the statement table itself
// is the engine's (CsysKeywordKind, CsysKeywordAt): it is data, the one table.
#ifndef TESTS_STMTREF_H
#define TESTS_STMTREF_H

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "csys.h"

namespace ref {

const size_t npos = std::string::npos;

inline char Up(char ch)
{
    return (ch >= 'a' && ch <= 'z') ? (char)(ch - 'a' + 'A') : ch;
}

inline std::string Upper(std::string s)
{
    for (char &ch : s)
        ch = Up(ch);
    return s;
}

inline bool Blank(char ch)
{
    return ch == ' ' || ch == '\t';
}

inline bool EndsLine(char ch)
{
    return ch == '\r' || ch == '\n' || ch == '\x1a' || ch == '\0';
}

inline bool SameIgnoringCase(const std::string &a, const std::string &b)
{
    return Upper(a) == Upper(b);
}

// The end of the text: its first marker, else its size.
inline size_t End(const std::string &t)
{
    size_t m = t.find('\x1a');
    return m == npos ? t.size() : m;
}

inline size_t LineLen(const std::string &t, size_t pos)
{
    size_t i = pos;
    while (i < t.size() && !EndsLine(t[i]))
        i++;
    return i - pos;
}

inline std::string LineAt(const std::string &t, size_t pos)
{
    return t.substr(pos, LineLen(t, pos));
}

// The lines: the text's start, then every byte after a run of CR and LF, before the end.
inline std::vector<size_t> Lines(const std::string &t)
{
    std::vector<size_t> v{0};
    size_t i = 0;
    for (;;) {
        i += LineLen(t, i);
        while (i < t.size() && (t[i] == '\r' || t[i] == '\n'))
            i++;
        if (i >= End(t))
            return v;
        v.push_back(i);
    }
}

// The formatted form of a line (FormatLine's rule, in full): the first blank run (after "SET "
// and its blank for a SET line) goes when it stands right after "SET " or right before the '='.
inline std::string Formatted(std::string line)
{
    size_t b = 0;
    while (b < line.size() && Blank(line[b]))
        b++;
    line.erase(0, b);
    size_t from = line.size() >= 4 && Upper(line.substr(0, 3)) == "SET" && Blank(line[3]) ? 4 : 0;
    size_t eq = line.find('=');
    if (eq != npos) {
        size_t w = from;
        while (w < eq && !Blank(line[w]))
            w++;
        if (w < eq) {
            size_t e = w;
            while (e < line.size() && Blank(line[e]))
                e++;
            if ((from == 4 && w == 4) || e == eq) // after "SET ", or right before the '='
                line.erase(w, e - w);
        }
    }
    return Upper(line);
}

// Whether a line is a remark: "REM" and a blank or its end, after its leading blanks; *pStmt is
// the offset in the line where the statement it holds begins.
inline bool IsRemark(const std::string &line, size_t *pStmt = nullptr)
{
    size_t i = 0;
    while (i < line.size() && Blank(line[i]))
        i++;
    if (Upper(line.substr(i, 3)) != "REM" || !(i + 3 == line.size() || Blank(line[i + 3])))
        return false;
    i += 3;
    while (i < line.size() && Blank(line[i]))
        i++;
    if (pStmt)
        *pStmt = i;
    return true;
}

inline std::string ValueOfLine(const std::string &line)
{
    size_t eq = line.find('=');
    return eq == npos ? "" : line.substr(eq + 1);
}

// The key of a value: the last component of the first word (file name), or the first field.
inline std::string KeyOfValue(USHORT kind, const std::string &v)
{
    size_t i = 0;
    while (i < v.size() && Blank(v[i]))
        i++;
    size_t j = i;
    if (kind == CSYS_KW_DEVINFO) {
        while (j < v.size() && !Blank(v[j]) && v[j] != ',' && !EndsLine(v[j]))
            j++;
        return v.substr(i, j - i);
    }
    while (j < v.size() && !Blank(v[j]) && !EndsLine(v[j]))
        j++;
    std::string word = v.substr(i, j - i);
    size_t k = word.find_last_of("\\/:");
    return k == npos ? word : word.substr(k + 1);
}

struct Sel {
    bool ok = false;
    USHORT kind = CSYS_KW_NONE;
    std::string keyword, prefix, key; // key empty: every key
    bool anySet = false, list = false;
};

inline bool UsableName(const std::string &n)
{
    return !n.empty() && n.size() <= CSYS_MAX_NAME && n.find_first_of(" \t=\r\n\x1a") == npos;
}

inline Sel Resolve(const char *kw, const char *key, bool anyName = false)
{
    Sel s;
    std::string k = key ? key : "";
    if (!kw)
        return s;
    s.kind = CsysKeywordKind(kw);
    s.keyword = Upper(kw);
    switch (s.kind) {
    case CSYS_KW_SET:
        s.list = true;
        if (k.empty() && anyName) {
            s.ok = s.anySet = true;
            s.prefix = "SET ";
        } else if (UsableName(k)) {
            s.ok = true;
            s.prefix = "SET " + Upper(k) + "=";
            s.key = k;
        }
        return s;
    case CSYS_KW_ONE:
        s.ok = k.empty();
        s.list = s.keyword == "LIBPATH";
        break;
    case CSYS_KW_LOAD:
    case CSYS_KW_DEVINFO:
        s.key = KeyOfValue(s.kind, k);
        s.ok = k.empty() || !s.key.empty();
        break;
    default:
        return s;
    }
    s.prefix = s.keyword + "=";
    return s;
}

// Whether a statement's text (a line, or a remark's statement) is one the selector matches.
inline bool Matches(const std::string &line, const Sel &s)
{
    if (Formatted(line).compare(0, s.prefix.size(), s.prefix) != 0)
        return false;
    if (s.kind == CSYS_KW_SET)
        return !s.anySet || line.find('=') != npos;
    return s.key.empty() || SameIgnoringCase(KeyOfValue(s.kind, ValueOfLine(line)), s.key);
}

// The active lines the selector matches, in file order.
inline std::vector<size_t> Selected(const std::string &t, const Sel &s)
{
    std::vector<size_t> v;
    for (size_t l : Lines(t))
        if (!IsRemark(LineAt(t, l)) && Matches(LineAt(t, l), s))
            v.push_back(l);
    return v;
}

// The kind of statement the line is (CSYS_KW_NONE: none), from the table.
inline USHORT KindOfLine(const std::string &line)
{
    if (IsRemark(line))
        return CSYS_KW_NONE;
    USHORT kind;
    for (ULONG i = 0; const char *kw = CsysKeywordAt(i, &kind); i++)
        if (kind != CSYS_KW_REM && Matches(line, Resolve(kw, nullptr, true))) {
            if (kind != CSYS_KW_SET)
                return kind;
            // a SET line is the statement of the name its formatted form holds, if one is taken
            std::string f = Formatted(line);
            return UsableName(f.substr(4, f.find('=') - 4)) ? kind : CSYS_KW_NONE;
        }
    return CSYS_KW_NONE;
}

inline std::string Nl(ULONG fl)
{
    return (fl & CSYS_NL_LF) ? "\n" : "\r\n";
}

inline size_t OwnEnd(const std::string &t, size_t i)
{
    if (t.compare(i, 2, "\r\n") == 0)
        return 2;
    return i < t.size() && (t[i] == '\r' || t[i] == '\n') ? 1 : 0;
}

// The text readied for a new line before its end; *pEnd the end's offset then.
inline std::string Readied(const std::string &t, ULONG fl, size_t *pEnd)
{
    size_t m = End(t);
    if (m > 0 && t[m - 1] != '\n') {
        *pEnd = m + Nl(fl).size();
        return t.substr(0, m) + Nl(fl) + t.substr(m);
    }
    *pEnd = m;
    return t;
}

inline bool HasLineEnd(const std::string &s)
{
    return s.find_first_of(std::string("\r\n\x1a", 3)) != npos;
}

// The result of an edit: refused (text unchanged), or the text and the count of changes.
struct Result {
    bool ok = false;
    std::string text;
    unsigned long changed = 0;
    size_t line = npos; // the statement's line, where the operation gives one
};

// Placements of the reference: the named ones, or a position.
enum Place { END, START, BEFORE_LAST, AFTER_LAST, POS };

// Last line (by Lines, remarks included) whose formatted form begins with prefix.
inline size_t LastWithPrefix(const std::string &t, const std::string &prefix)
{
    size_t found = npos;
    for (size_t l : Lines(t))
        if (Formatted(LineAt(t, l)).compare(0, prefix.size(), prefix) == 0)
            found = l;
    return found;
}

// CsysSetStatement.
inline Result Set(const std::string &t, const char *kw, const char *name, const std::string &value,
                  Place place, size_t pos, ULONG fl)
{
    Result r;
    Sel s = Resolve(kw, name);
    if (!s.ok || (s.kind != CSYS_KW_SET && s.kind != CSYS_KW_ONE) || HasLineEnd(value) ||
        (place == POS && pos > End(t)))
        return r;
    r.ok = true;
    std::vector<size_t> v = Selected(t, s);
    if (!v.empty()) {
        size_t l = v.back();
        std::string line = LineAt(t, l);
        size_t vs = l + line.find('=') + 1;
        r.text = t.substr(0, vs) + value + t.substr(l + line.size());
        r.changed = r.text != t;
        r.line = l;
        return r;
    }
    std::string lastPrefix = s.kind == CSYS_KW_SET ? "SET =" : s.prefix;
    std::string base = t;
    size_t at = 0;
    if (place == END || (place == POS && pos == End(t)))
        base = Readied(t, fl, &at);
    else if (place == START)
        at = 0;
    else if (place == POS)
        at = pos;
    else if (place == BEFORE_LAST) {
        at = LastWithPrefix(t, lastPrefix);
        if (at == npos)
            base = Readied(t, fl, &at);
    } else {
        size_t end;
        base = Readied(t, fl, &end);
        at = end;
        size_t last = LastWithPrefix(base, lastPrefix);
        if (last != npos) {
            std::vector<size_t> ls = Lines(base);
            for (size_t i = 0; i < ls.size(); i++)
                if (ls[i] == last && i + 1 < ls.size())
                    at = ls[i + 1];
        }
    }
    std::string newPrefix = s.kind == CSYS_KW_SET ? "SET " + Upper(name) + "=" : s.prefix;
    r.text = base.substr(0, at) + newPrefix + value + Nl(fl) + base.substr(at);
    r.changed = 1;
    r.line = at;
    return r;
}

// CsysRemoveStatement: every selected line and its own line end.
inline Result Remove(const std::string &t, const char *kw, const char *key)
{
    Result r;
    Sel s = Resolve(kw, key);
    if (!s.ok)
        return r;
    r.ok = true;
    r.text = t;
    std::vector<size_t> v = Selected(t, s);
    for (size_t i = v.size(); i-- > 0;) {
        size_t len = LineLen(t, v[i]);
        r.text.erase(v[i], len + OwnEnd(t, v[i] + len));
    }
    r.changed = v.size();
    return r;
}

// CsysLineAdd.
inline Result LineAdd(const std::string &t, const std::string &line, Place place, size_t pos,
                      ULONG fl)
{
    Result r;
    if (HasLineEnd(line) || IsRemark(line))
        return r;
    USHORT kind;
    Sel kwSel;
    for (ULONG i = 0; const char *kw = CsysKeywordAt(i, &kind); i++)
        if ((kind == CSYS_KW_LOAD || kind == CSYS_KW_DEVINFO) &&
            Matches(line, Resolve(kw, nullptr)))
            kwSel = Resolve(kw, nullptr);
    if (!kwSel.ok)
        return r;
    Sel keySel = kwSel;
    keySel.key = KeyOfValue(kwSel.kind, ValueOfLine(line));
    if (keySel.key.empty())
        return r;
    if (place == POS &&
        (pos > End(t) || !(pos == 0 || pos == End(t) || t[pos - 1] == '\r' || t[pos - 1] == '\n')))
        return r;
    r.ok = true;
    std::vector<size_t> same = Selected(t, keySel);
    if (!same.empty()) {
        size_t l = same.back();
        r.text = t.substr(0, l) + line + t.substr(l + LineLen(t, l));
        r.changed = r.text != t;
        r.line = l;
        return r;
    }
    std::vector<size_t> all = Selected(t, kwSel);
    std::string base = t;
    size_t at;
    if ((place == AFTER_LAST || place == BEFORE_LAST) && !all.empty()) {
        size_t l = all.back(), len = LineLen(t, l);
        if (place == BEFORE_LAST)
            at = l;
        else if (OwnEnd(t, l + len) != 0)
            at = l + len + OwnEnd(t, l + len);
        else
            base = Readied(t, fl, &at);
    } else if (place == START) {
        at = 0;
    } else if (place == POS && pos != End(t)) {
        at = pos;
    } else {
        base = Readied(t, fl, &at);
    }
    r.text = base.substr(0, at) + line + Nl(fl) + base.substr(at);
    r.changed = 1;
    r.line = at;
    return r;
}

// CsysRem and CsysUnrem.
inline Result Rem(const std::string &t, const char *kw, const char *key)
{
    Result r;
    Sel s = Resolve(kw, key);
    if (!s.ok)
        return r;
    r.ok = true;
    r.text = t;
    std::vector<size_t> v = Selected(t, s);
    for (size_t i = v.size(); i-- > 0;) {
        size_t b = v[i];
        while (Blank(t[b]))
            b++;
        r.text.insert(b, "REM ");
    }
    r.changed = v.size();
    return r;
}

inline Result Unrem(const std::string &t, const char *kw, const char *key)
{
    Result r;
    Sel s = Resolve(kw, key);
    if (!s.ok)
        return r;
    r.ok = true;
    r.text = t;
    std::vector<size_t> ls = Lines(t);
    for (size_t i = ls.size(); i-- > 0;) {
        std::string line = LineAt(t, ls[i]);
        size_t st;
        if (IsRemark(line, &st) && !IsRemark(line.substr(st)) && Matches(line.substr(st), s)) {
            size_t b = 0;
            while (Blank(line[b]))
                b++;
            r.text.erase(ls[i] + b, st - b);
            r.changed++;
        }
    }
    return r;
}

// ---- Path lists ----

inline std::string Norm(std::string e)
{
    while (!e.empty() && Blank(e.front()))
        e.erase(0, 1);
    while (!e.empty() && Blank(e.back()))
        e.pop_back();
    if (e.size() >= 2 && e.back() == '\\' && e[e.size() - 2] != ':')
        e.pop_back();
    return Upper(e);
}

inline bool UsablePath(const char *p)
{
    if (!p)
        return false;
    std::string s = p;
    return !s.empty() && !Blank(s.front()) && !Blank(s.back()) &&
           s.find_first_of(std::string(";\r\n\x1a", 4)) == npos;
}

inline std::vector<std::string> Split(const std::string &list)
{
    std::vector<std::string> v;
    size_t i = 0;
    for (;;) {
        size_t j = list.find(';', i);
        v.push_back(list.substr(i, j == npos ? npos : j - i));
        if (j == npos)
            return v;
        i = j + 1;
    }
}

// Offset of element k in the list (the elements before it and their ';').
inline size_t OffsetOf(const std::vector<std::string> &els, size_t k)
{
    size_t off = 0;
    for (size_t i = 0; i < k; i++)
        off += els[i].size() + 1;
    return off;
}

inline size_t FindEl(const std::vector<std::string> &els, const std::string &p)
{
    for (size_t i = 0; i < els.size(); i++)
        if (Norm(els[i]) == Norm(p))
            return i;
    return npos;
}

// The list's line (last statement), and the new text with a statement made where none is.
inline bool ListLine(const std::string &t, const Sel &s, size_t *pLine)
{
    std::vector<size_t> v = Selected(t, s);
    if (v.empty())
        return false;
    *pLine = v.back();
    return true;
}

// CsysPathAdd.
inline Result PathAdd(const std::string &t, const char *kw, const char *name,
                      const std::vector<std::string> &paths, USHORT where, const char *anchor,
                      ULONG fl)
{
    Result r;
    Sel s = Resolve(kw, name);
    if (!s.ok || !s.list || where > CSYS_PATH_AFTER)
        return r;
    if ((where == CSYS_PATH_BEFORE || where == CSYS_PATH_AFTER) && !UsablePath(anchor))
        return r;
    for (const std::string &p : paths)
        if (!UsablePath(p.c_str()))
            return r;
    r.ok = true;
    r.text = t;
    if (paths.empty())
        return r;
    size_t line;
    std::string text = t;
    if (!ListLine(t, s, &line)) {
        std::string prefix = s.kind == CSYS_KW_SET ? "SET " + Upper(name) + "=" : s.prefix;
        text = Readied(t, fl, &line);
        text.insert(line, prefix + Nl(fl));
    }
    size_t vs = line + LineAt(text, line).find('=') + 1;
    size_t prev = npos; // index of the element added before, for the next to follow
    for (const std::string &p : paths) {
        std::string value = LineAt(text, vs);
        size_t keep = value.size();
        while (keep > 0 && Blank(value[keep - 1]))
            keep--;
        std::string list = value.substr(0, keep);
        std::vector<std::string> els = Split(list);
        if (FindEl(els, p) != npos)
            continue;
        std::string nl; // the new list
        size_t idx;     // the new element's index in it
        size_t anc = (where == CSYS_PATH_BEFORE || where == CSYS_PATH_AFTER) && anchor
                         ? FindEl(els, anchor)
                         : npos;
        if (list.empty()) {
            nl = p + ";", idx = 0;
        } else if (prev != npos) {
            size_t off = OffsetOf(els, prev) + els[prev].size();
            nl = list.substr(0, off) + ";" + p + list.substr(off), idx = prev + 1;
        } else if (where == CSYS_PATH_AT_START) {
            nl = p + ";" + list, idx = 0;
        } else if (where == CSYS_PATH_BEFORE && anc != npos) {
            size_t off = OffsetOf(els, anc);
            nl = list.substr(0, off) + p + ";" + list.substr(off), idx = anc;
        } else if (where == CSYS_PATH_AFTER && anc != npos) {
            size_t off = OffsetOf(els, anc) + els[anc].size();
            nl = list.substr(0, off) + ";" + p + list.substr(off), idx = anc + 1;
        } else if (list.back() == ';') {
            nl = list + p + ";", idx = els.size() - 1;
        } else {
            nl = list + ";" + p, idx = els.size();
        }
        // the next follows this one at the start, after an anchor, and in a list begun now
        if (prev != npos || where == CSYS_PATH_AT_START || list.empty() ||
            (where == CSYS_PATH_AFTER && anc != npos))
            prev = idx;
        text = text.substr(0, vs) + nl + text.substr(vs + keep);
        r.changed++;
    }
    r.text = r.changed ? text : t;
    return r;
}

// CsysPathRemove.
inline Result PathRemove(const std::string &t, const char *kw, const char *name, const char *path)
{
    Result r;
    Sel s = Resolve(kw, name);
    if (!s.ok || !s.list || !UsablePath(path))
        return r;
    r.ok = true;
    r.text = t;
    size_t line;
    if (!ListLine(t, s, &line))
        return r;
    size_t vs = line + LineAt(t, line).find('=') + 1;
    std::string value = LineAt(t, vs);
    size_t keep = value.size();
    while (keep > 0 && Blank(value[keep - 1]))
        keep--;
    std::string list = value.substr(0, keep);
    for (;;) {
        std::vector<std::string> els = Split(list);
        size_t k = FindEl(els, path);
        if (k == npos)
            break;
        size_t off = OffsetOf(els, k);
        if (k + 1 < els.size())
            list.erase(off, els[k].size() + 1);
        else if (k > 0)
            list.erase(off - 1, els[k].size() + 1);
        else
            list.erase(off, els[k].size());
        r.changed++;
    }
    r.text = t.substr(0, vs) + list + t.substr(vs + keep);
    return r;
}

} // namespace ref

#endif
