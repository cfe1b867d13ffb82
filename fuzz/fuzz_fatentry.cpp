// Fuzzes the walk to a file's short directory entry on a FAT volume (image/fatentry.h) on any
// bytes: the reads are whole 512-byte units inside the volume and bounded in number, an entry
// found is the volume's own 32 bytes at a 32-byte boundary and a file, every reason is a
// terminated string, and an entry is never taken for its own replacement unless it is empty.
// The check before a replacement on the same bytes: it ends with a code it documents, never
// passes a volume whose dirty bit is set or a path the walk does not find, and calls no volume
// damaged that the walk calls foreign.
//
// The input: a byte (the path, from a table, in its low bits), the volume's size in 512-byte
// units (4 bytes, little-endian; 0 stands for 2^16), then records of a unit number (4 bytes)
// and the unit's 512 bytes (cut short: zeros); a unit no record gives reads as zeros, the last
// record of a unit wins.
#include <stdint.h>
#include <string.h>

#include "fatentry.h"
#include "fuzzcheck.h"

namespace {

const size_t kRecord = 4 + 512;
const char *const kPaths[] = {"/CONFIG.SYS", "/OS2/CONFIG.SYS", "/A/B/C/D",
                              "/Long Directory Name/config.sys"};

struct Volume {
    const uint8_t *data;
    size_t size;
    size_t offRecords;
    ULONGLONG_IMG cb;
    ULONG cReads;
};

ULONG Le32(const uint8_t *pb)
{
    return (ULONG)pb[0] | (ULONG)pb[1] << 8 | (ULONG)pb[2] << 16 | (ULONG)pb[3] << 24;
}

void ReadUnit(const Volume *pvol, ULONG ulUnit, uint8_t *pb)
{
    memset(pb, 0, 512);
    for (size_t off = pvol->offRecords; off + 4 <= pvol->size; off += kRecord) {
        const uint8_t *pRec = pvol->data + off;
        if (Le32(pRec) != ulUnit)
            continue;
        size_t cb = pvol->size - off - 4;
        memset(pb, 0, 512);
        memcpy(pb, pRec + 4, cb < 512 ? cb : 512);
    }
}

APIRET ReadVolume(PVOID pv, ULONGLONG_IMG off, ULONG cb, PVOID pBuf)
{
    Volume *pvol = (Volume *)pv;
    pvol->cReads++;
    CHECK(off % 512 == 0 && cb % 512 == 0 && cb > 0 && cb <= IMAGE_FAT_MAX_READ);
    if (off + cb > pvol->cb)
        return ERROR_READ_FAULT;
    for (ULONG i = 0; i < cb / 512; i++)
        ReadUnit(pvol, (ULONG)(off / 512) + i, (uint8_t *)pBuf + 512 * i);
    return NO_ERROR;
}

// ImageFatCheckPath on the volume where ImageFatFindEntry gave rcFind.
void CheckThePath(Volume *pvol, const char *pszPath, APIRET rcFind)
{
    char szReason[96];
    uint8_t abBoot[512];

    APIRET rc = ImageFatCheckPath(ReadVolume, pvol, pvol->cb, pszPath, szReason, sizeof szReason);
    CHECK(memchr(szReason, 0, sizeof szReason) != NULL);
    CHECK((rc == NO_ERROR) == (szReason[0] == '\0'));
    CHECK(rc == NO_ERROR || rc == ERROR_INVALID_DATA || rc == ERROR_NOT_SUPPORTED ||
          rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND || rc == ERROR_READ_FAULT ||
          rc == ERROR_NOT_ENOUGH_MEMORY);
    CHECK(rc != NO_ERROR || rcFind == NO_ERROR);
    CHECK(rcFind != ERROR_NOT_SUPPORTED || rc == ERROR_NOT_SUPPORTED);
    if (rc == NO_ERROR) {
        ReadUnit(pvol, 0, abBoot);
        bool f32 = abBoot[22] == 0 && abBoot[23] == 0; // no 16-bit FAT size: FAT32
        const uint8_t *pbState = abBoot + (f32 ? 65 : 37);
        CHECK(!((pbState[1] == 0x28 || pbState[1] == 0x29) && (pbState[0] & 1) != 0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    Volume vol;
    memset(&vol, 0, sizeof vol);
    vol.data = data;
    vol.size = size;
    vol.offRecords = 5;
    ULONG cUnits = Le32(data + 1);
    vol.cb = (cUnits != 0 ? (ULONGLONG_IMG)cUnits : 1ULL << 16) * 512;
    const char *pszPath = kPaths[data[0] % (sizeof kPaths / sizeof kPaths[0])];

    IMAGEFATENTRY fe;
    char szReason[96];
    APIRET rc =
        ImageFatFindEntry(ReadVolume, &vol, vol.cb, pszPath, &fe, szReason, sizeof szReason);
    CHECK(memchr(szReason, 0, sizeof szReason) != NULL);
    // The boot sector, then per directory on the way (four at most) its bound of entries in
    // clusters of one unit at least, a FAT window after each, or the fixed root's reads.
    CHECK(vol.cReads <= 1 + 4 * (2 * (IMAGE_FAT_MAX_DIR_ENTRIES / 16) + 64));
    if (rc != NO_ERROR) {
        CHECK(szReason[0] != '\0');
        CheckThePath(&vol, pszPath, rc);
        return 0;
    }
    CHECK(szReason[0] == '\0');
    CheckThePath(&vol, pszPath, rc);
    CHECK(fe.ulFatBits == 12 || fe.ulFatBits == 16 || fe.ulFatBits == 32);
    CHECK(fe.offEntry % 32 == 0 && fe.offEntry + 32 <= vol.cb);
    uint8_t abUnit[512];
    ReadUnit(&vol, (ULONG)(fe.offEntry / 512), abUnit);
    CHECK(memcmp(abUnit + fe.offEntry % 512, fe.abEntry, 32) == 0);
    CHECK((fe.abEntry[11] & (IMAGE_FAT_DIRECTORY | IMAGE_FAT_VOLUME)) == 0);
    CHECK(fe.abEntry[0] != 0 && fe.abEntry[0] != 0xE5);
    ULONG cbFile = ImageFatFileSize(&fe);
    CHECK(!ImageFatIsReplacement(&fe, &fe, cbFile) ||
          (cbFile == 0 && ImageFatFirstCluster(&fe) == 0));
    UCHAR ab[IMAGE_FAT_CB_CARRIED];
    ImageFatCarry(&fe, &fe, ab);
    CHECK(ab[0] == (fe.abEntry[11] | IMAGE_FAT_ARCHIVE));
    CHECK(memcmp(ab + 1, fe.abEntry + 12, IMAGE_FAT_CB_CARRIED - 1) == 0);
    return 0;
}
