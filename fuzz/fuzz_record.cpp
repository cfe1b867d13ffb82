// Fuzzes the record of a run's changes: any two texts (the one before an edit and the one
// after, NUL-free, their marker at the end or none) recorded, the record written and read back,
// and its changes reverted last first, give the text before byte for byte; the reader of a
// record takes any bytes, and undo on any third text reverts only what it finds, in bounds.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "csysrecord.h"
#include "fuzzcheck.h"

namespace {

// The text as the engine holds it: its NULs and markers taken out, then the marker at the end
// when fMarker.
std::string AsText(std::string s, bool fMarker)
{
    std::string t;
    for (char ch : s)
        if (ch != '\0' && ch != '\x1a')
            t += ch;
    return fMarker ? t + '\x1a' : t;
}

// The bytes with CR, LF and the other control bytes made visible.
std::string Shown(const std::string &s)
{
    std::string t;
    char sz[8];
    for (unsigned char ch : s) {
        if (ch == '\r')
            t += "\\r";
        else if (ch == '\n')
            t += "\\n";
        else if (ch < 0x20 || ch >= 0x7f) {
            snprintf(sz, sizeof sz, "\\x%02x", ch);
            t += sz;
        } else
            t += (char)ch;
    }
    return t;
}

std::string Written(const CHANGELIST *pl)
{
    char *pch = nullptr;
    size_t cb = 0;
    FILE *pf = open_memstream(&pch, &cb);
    CHECK(pf != nullptr);
    CHECK(WriteRecord(pf, "F", pl));
    CHECK(fclose(pf) == 0);
    std::string s(pch, cb);
    free(pch);
    return s;
}

// Reverts every change it finds on text, last first, where New stands exactly or by its
// lines (line ends and trailing blanks aside); returns the text.
std::string Undo(const std::string &text, const CHANGELIST *pl)
{
    size_t cbRoom = text.size() + 1;
    for (ULONG i = 0; i < pl->cChanges; i++)
        cbRoom += RevertRoom(pl, i);
    char *psz = (char *)malloc(cbRoom);
    CHECK(psz != nullptr);
    memcpy(psz, text.c_str(), text.size() + 1);
    UNDODRIFT drift = {0, 0};
    for (ULONG i = pl->cChanges; i-- > 0;) {
        LINESFOUND found;
        LONG off = FindLines(psz, pl, i, &drift, &found); // as undo finds and reverts a change
        if (off >= 0) {
            CHECK((size_t)off + found.cb <= strlen(psz));
            CHECK(RevertFound(psz, pl, i, off, &found));
        }
        CHECK(strlen(psz) < cbRoom);
    }
    std::string result = psz;
    free(psz);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    bool fMarker = (data[0] & 1) != 0;
    size_t off = 1;
    size_t cbOld = size > 1 ? data[off++] * 4 : 0;
    std::string old = AsText(
        std::string((const char *)data + off, cbOld < size - off ? cbOld : size - off), fMarker);
    off += cbOld < size - off ? cbOld : size - off;
    size_t cbNew = off < size ? data[off++] * 4 : 0;
    std::string now = AsText(
        std::string((const char *)data + off, cbNew < size - off ? cbNew : size - off), fMarker);
    off += cbNew < size - off ? cbNew : size - off;
    std::string third((const char *)data + off, size - off);

    CHANGELIST l, back;
    char szReason[256];
    InitChanges(&l);
    InitChanges(&back);
    CHECK(NoteEdit(&l, 1, "edit", 4) == NO_ERROR);
    CHECK(RecordChanges(&l, 0, old.c_str(), now.c_str()) == NO_ERROR);
    CHECK((l.cChanges == 0) == (old == now));
    std::string record = Written(&l);
    CHECK(ParseRecord(record.data(), record.size(), &back, szReason, sizeof szReason) == NO_ERROR);
    CHECK(back.cChanges == l.cChanges);
    CHECK(Written(&back) == record);
    std::string undone = Undo(now, &back);
    if (undone != old)
        fprintf(stderr, "before: %s\nafter: %s\nundone: %s\nrecord: %s\n", Shown(old).c_str(),
                Shown(now).c_str(), Shown(undone).c_str(), record.c_str());
    CHECK(undone == old);

    // Any bytes as a record, and the record on another text.
    ParseRecord(third.data(), third.size(), &back, szReason, sizeof szReason);
    Undo(AsText(third, fMarker), &l);
    FreeChanges(&l);
    FreeChanges(&back);
    return 0;
}
