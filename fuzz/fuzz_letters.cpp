// Fuzzes the reading of partition tables and DLAT records (image/letters.h) on any bytes: the
// partitions found lie on their disks without overlapping, the letters are those the rules allow,
// ImageFindLetter agrees with them, and the reads stay within their bound.
//
// The input: a byte (the disk count, 1 to 3, in its low bits; a small cMax where bit 2 is set),
// each disk's size in sectors (4 bytes, little-endian; 0 stands for 2^32), then records of a disk
// byte, a sector number (4 bytes) and the sector's 512 bytes (cut short: zeros); a sector no
// record gives reads as zeros, the last record of a sector wins.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzzcheck.h"
#include "letters.h"

namespace {

const size_t kRecord = 1 + 4 + IMAGE_CB_SECTOR;

struct Disks {
    const uint8_t *data;
    size_t size;
    size_t offRecords;
    ULONG cDisks;
    ULONGLONG_IMG acb[3];
    ULONG cReads;
};

ULONG Le32(const uint8_t *pb)
{
    return (ULONG)pb[0] | (ULONG)pb[1] << 8 | (ULONG)pb[2] << 16 | (ULONG)pb[3] << 24;
}

APIRET ReadSectors(PVOID pv, ULONG iDisk, ULONGLONG_IMG lba, ULONG cSectors, PVOID pBuf)
{
    Disks *pDisks = (Disks *)pv;
    pDisks->cReads++;
    CHECK(iDisk < pDisks->cDisks);
    CHECK(cSectors == 1);
    if ((lba + cSectors) * IMAGE_CB_SECTOR > pDisks->acb[iDisk])
        return ERROR_READ_FAULT;
    uint8_t *pb = (uint8_t *)pBuf;
    memset(pb, 0, IMAGE_CB_SECTOR);
    for (size_t off = pDisks->offRecords; off + 5 <= pDisks->size; off += kRecord) {
        const uint8_t *pRec = pDisks->data + off;
        if (pRec[0] % pDisks->cDisks != iDisk || Le32(pRec + 1) != lba)
            continue;
        size_t cb = pDisks->size - off - 5;
        memset(pb, 0, IMAGE_CB_SECTOR);
        memcpy(pb, pRec + 5, cb < IMAGE_CB_SECTOR ? cb : IMAGE_CB_SECTOR);
    }
    return NO_ERROR;
}

void CheckParts(const Disks &disks, const IMAGEPART *aParts, ULONG cParts)
{
    for (ULONG i = 0; i < cParts; i++) {
        const IMAGEPART &part = aParts[i];
        CHECK(part.iDisk < disks.cDisks);
        CHECK(part.offStart % IMAGE_CB_SECTOR == 0 && part.cb % IMAGE_CB_SECTOR == 0);
        CHECK(part.cb > 0 && part.offStart > 0);
        CHECK(part.offStart + part.cb <= disks.acb[part.iDisk]);
        CHECK(part.ulNumber >= 1 && (part.fLogical ? part.ulNumber >= 5 : part.ulNumber <= 4));
        CHECK(part.chLetter == 0 || (part.chLetter >= 'C' && part.chLetter <= 'Z'));
        CHECK(!part.fFromDlat || part.fDiskDlat);
        CHECK(memchr(part.szVolume, 0, sizeof part.szVolume) != NULL);
        CHECK(memchr(part.szPartition, 0, sizeof part.szPartition) != NULL);
        if (i > 0) {
            const IMAGEPART &prev = aParts[i - 1];
            CHECK(prev.iDisk < part.iDisk ||
                  (prev.iDisk == part.iDisk && prev.ulNumber < part.ulNumber));
        }
        for (ULONG k = 0; k < i; k++) {
            const IMAGEPART &other = aParts[k];
            if (other.iDisk == part.iDisk)
                CHECK(part.offStart >= other.offStart + other.cb ||
                      other.offStart >= part.offStart + part.cb);
            // Only letters the DLATs record can be found twice.
            if (part.chLetter != 0 && other.chLetter == part.chLetter)
                CHECK(part.fFromDlat && other.fFromDlat);
        }
    }
}

void CheckFind(const IMAGEPART *aParts, ULONG cParts)
{
    for (CHAR ch = 'A'; ch <= 'Z'; ch++) {
        ULONG cHave = 0;
        for (ULONG i = 0; i < cParts; i++)
            cHave += aParts[i].chLetter == ch;
        ULONG iPart = ~0u;
        char szReason[48];
        APIRET rc = ImageFindLetter(aParts, cParts, ch, &iPart, szReason, sizeof szReason);
        CHECK(memchr(szReason, 0, sizeof szReason) != NULL);
        if (cHave == 1)
            CHECK(rc == NO_ERROR && iPart < cParts && aParts[iPart].chLetter == ch);
        else
            CHECK(rc == (cHave == 0 ? ERROR_INVALID_DRIVE : ERROR_INVALID_DATA) && szReason[0]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Disks disks;
    memset(&disks, 0, sizeof disks);
    disks.data = data;
    disks.size = size;
    disks.cDisks = 1 + data[0] % 3;
    ULONG cMax = (data[0] & 4) ? 4 : IMAGE_MAX_PARTS;
    size_t off = 1;
    for (ULONG i = 0; i < disks.cDisks; i++, off += 4) {
        ULONG cSectors = off + 4 <= size ? Le32(data + off) : 0;
        disks.acb[i] = (cSectors ? (ULONGLONG_IMG)cSectors : 1ULL << 32) * IMAGE_CB_SECTOR;
    }
    disks.offRecords = off;

    IMAGEPART aParts[IMAGE_MAX_PARTS];
    ULONG cParts = 0;
    char szReason[128];
    APIRET rc = ImageReadPartitions(disks.cDisks, disks.acb, ReadSectors, &disks, aParts, cMax,
                                    &cParts, szReason, sizeof szReason);
    // Per disk: the MBR, the DLAT probes, each EBR and its DLAT.
    CHECK(disks.cReads <= disks.cDisks * (1 + 3 + 2 * IMAGE_MAX_EBRS));
    CHECK(memchr(szReason, 0, sizeof szReason) != NULL);
    if (rc != NO_ERROR) {
        CHECK(szReason[0] != '\0' && cParts == 0);
        return 0;
    }
    CHECK(cParts <= cMax);
    CheckParts(disks, aParts, cParts);
    CheckFind(aParts, cParts);
    return 0;
}
