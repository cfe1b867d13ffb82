/*
** Drive letters as OS/2 assigns them: the partition tables (MBR and the
** chain of EBRs) and the OS/2 LVM drive letter assignment tables of a
** machine's disks, read through the caller's function.
**
** The layouts, all values little-endian:
**   MBR and EBR   bytes 446..509 four entries of 16 bytes (boot indicator,
**                 CHS start, type, CHS end, LBA start, sector count), bytes
**                 510..511 0x55 0xAA.  A primary's start counts from the
**                 disk's first sector; in an EBR, a partition's start counts
**                 from that EBR and the link to the next EBR (an extended
**                 type) from the start of the extended partition.
**   DLAT sector   the last sector of the track that holds the table (LBA
**                 table + sectors per track - 1):
**                   0 signature 0x424D5202, 4 signature 0x44464D50,
**                   8 CRC, 12 disk serial, 16 boot disk serial,
**                   20 install flags, 24 cylinders, 28 heads,
**                   32 sectors per track, 36 disk name (20),
**                   56 reboot flag, 57 reserved (3),
**                   60 four entries of 60 bytes:
**                     0 volume serial, 4 partition serial, 8 size (sectors),
**                     12 start (LBA), 16 on the Boot Manager menu,
**                     17 installable, 18 drive letter (0 none, '*' chosen at
**                     boot), 19 reserved, 20 volume name (20),
**                     40 partition name (20).
*/
#include "letters.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "textrules.h"

#define CB_SECTOR IMAGE_CB_SECTOR
#define OFF_PART_TABLE 446
#define CB_PART_ENTRY 16
#define C_PART_SLOTS 4

#define DLAT_SIGNATURE1 0x424D5202UL
#define DLAT_SIGNATURE2 0x44464D50UL
#define OFF_DLAT_CRC 8
#define OFF_DLAT_ENTRIES 60
#define CB_DLAT_ENTRY 60
#define CCH_DLAT_NAME 20
#define DLAT_LETTER_AUTO '*'

/* The track lengths (sectors) at which a DLAT is looked for: the classic
   63, and the 127 and 255 of the geometries LVM gives large disks. */
static const ULONG aulTrackSectors[] = {63, 255, 127};

/*
** The partition types that the classic order gives a letter, as OS/2
** mounts them without LVM: FAT12 (0x01), FAT16 under 32 MiB (0x04), FAT16
** (0x06), HPFS and the installable file systems (0x07), FAT32 through
** FAT32.IFS (0x0b, 0x0c), FAT16 addressed by LBA (0x0e).  Everything else
** gets none there: unused (0x00), the extended containers (0x05, 0x0f), the
** Boot Manager (0x0a), the hidden forms (0x11, 0x14, 0x16, 0x17, 0x1b, 0x1c,
** 0x1e), Linux (0x83), swap (0x82), and the rest.  An LVM volume (0x35, JFS
** among them) is put together by LVM from its partitions' LVM data, so it
** has a letter only through its DLAT entry.
**
** On a disk with DLAT records the type does not count: LVM gives every
** partition the letter its entry records, hidden types included, since LVM
** itself makes a new primary that is not the active one of type 0x16 and
** calls a volume hidden when its entry records no letter.
*/
static const UCHAR abMountedTypes[] = {0x01, 0x04, 0x06, 0x07, 0x0b, 0x0c, 0x0e};

/* The types of an extended container, as Linux follows them (0x85: Linux's own). */
static BOOL IsExtended(UCHAR bType)
{
    return bType == 0x05 || bType == 0x0f || bType == 0x85;
}

BOOL ImageTypeMounted(UCHAR bType)
{
    for (size_t i = 0; i < sizeof abMountedTypes; i++)
        if (abMountedTypes[i] == bType)
            return TRUE;
    return FALSE;
}

static ULONG Le32(const UCHAR *pb)
{
    return (ULONG)pb[0] | (ULONG)pb[1] << 8 | (ULONG)pb[2] << 16 | (ULONG)pb[3] << 24;
}

ULONG ImageDlatCrc(const UCHAR *pbSector)
{
    ULONG ulCrc = 0xFFFFFFFFUL;

    for (ULONG i = 0; i < CB_SECTOR; i++) {
        ulCrc ^= (i >= OFF_DLAT_CRC && i < OFF_DLAT_CRC + 4) ? 0 : pbSector[i];
        for (int k = 0; k < 8; k++)
            ulCrc = (ulCrc & 1) ? (ulCrc >> 1) ^ 0xEDB88320UL : ulCrc >> 1;
    }
    return ulCrc;
}

/* The reason, formatted into pszReason; returns rc. */
static APIRET Say(APIRET rc, PSZ pszReason, ULONG cbReason, const char *pszFormat, ...)
    __attribute__((format(printf, 4, 5)));
static APIRET Say(APIRET rc, PSZ pszReason, ULONG cbReason, const char *pszFormat, ...)
{
    if (pszReason != NULL && cbReason > 0) {
        va_list args;
        va_start(args, pszFormat);
        vsnprintf(pszReason, cbReason, pszFormat, args);
        va_end(args);
    }
    return rc;
}

/* The state of one call: the caller's arguments and the partitions found so far. */
typedef struct _SCAN {
    PFNIMAGEREAD pfnRead;
    PVOID pv;
    IMAGEPART *aParts;
    ULONG cMax;
    ULONG cParts;
    PSZ pszReason;
    ULONG cbReason;
} SCAN;

/* One disk being read. */
typedef struct _DISK {
    ULONG iDisk;
    ULONGLONG_IMG cSectors;
    ULONG cTrack;         /* sectors per track where the MBR has a DLAT, else 0 */
    ULONG iFirst;         /* its first partition in aParts */
    ULONGLONG_IMG lbaExt; /* the extended partition, cExt 0 where none */
    ULONGLONG_IMG cExt;
    ULONGLONG_IMG albaEbr[IMAGE_MAX_EBRS];
    ULONG cEbr;
} DISK;

/* A partition table's entry. */
typedef struct _ENTRY {
    UCHAR bBoot;
    UCHAR bType;
    ULONG ulStart;
    ULONG cSectors;
} ENTRY;

static void ReadEntry(const UCHAR *pbTable, ULONG iSlot, ENTRY *pEntry)
{
    const UCHAR *pb = pbTable + OFF_PART_TABLE + iSlot * CB_PART_ENTRY;
    pEntry->bBoot = pb[0];
    pEntry->bType = pb[4];
    pEntry->ulStart = Le32(pb + 8);
    pEntry->cSectors = Le32(pb + 12);
}

static APIRET ReadSector(SCAN *pScan, const DISK *pDisk, ULONGLONG_IMG lba, UCHAR *pb)
{
    APIRET rc = pScan->pfnRead(pScan->pv, pDisk->iDisk, lba, 1, pb);
    if (rc != NO_ERROR)
        return Say(rc, pScan->pszReason, pScan->cbReason,
                   "disk %lu: sector %llu cannot be read (error %lu)",
                   (unsigned long)pDisk->iDisk + 1, lba, (unsigned long)rc);
    return NO_ERROR;
}

/* Whether pb is a valid DLAT sector: both signatures and the CRC. */
static BOOL IsDlat(const UCHAR *pb)
{
    return Le32(pb) == DLAT_SIGNATURE1 && Le32(pb + 4) == DLAT_SIGNATURE2 &&
           Le32(pb + OFF_DLAT_CRC) == ImageDlatCrc(pb);
}

/* Reads the DLAT of the table at lbaTable with cTrack sectors per track
   into pb; *pfFound FALSE where it lies past the disk or is not valid. */
static APIRET ReadDlat(SCAN *pScan, const DISK *pDisk, ULONGLONG_IMG lbaTable, ULONG cTrack,
                       UCHAR *pb, BOOL *pfFound)
{
    *pfFound = FALSE;
    ULONGLONG_IMG lba = lbaTable + cTrack - 1;
    if (lba >= pDisk->cSectors)
        return NO_ERROR;
    APIRET rc = ReadSector(pScan, pDisk, lba, pb);
    if (rc == NO_ERROR)
        *pfFound = IsDlat(pb);
    return rc;
}

static void CopyName(PSZ pszOut, const UCHAR *pb)
{
    ULONG cch = 0;
    while (cch < CCH_DLAT_NAME && pb[cch] != 0)
        cch++;
    memcpy(pszOut, pb, cch);
    pszOut[cch] = '\0';
}

/* Fills in the DLAT fields of pPart from the entry of the DLAT pbDlat that
   describes it (same start, same size), where there is one. */
static void TakeDlatEntry(IMAGEPART *pPart, const UCHAR *pbDlat)
{
    ULONGLONG_IMG lbaStart = pPart->offStart / CB_SECTOR;
    ULONGLONG_IMG cSectors = pPart->cb / CB_SECTOR;

    for (ULONG i = 0; i < C_PART_SLOTS; i++) {
        const UCHAR *pb = pbDlat + OFF_DLAT_ENTRIES + i * CB_DLAT_ENTRY;
        if (Le32(pb + 12) != lbaStart || Le32(pb + 8) != cSectors || cSectors == 0)
            continue;
        CHAR ch = ToUpper((CHAR)pb[18]);
        pPart->fDlat = TRUE;
        pPart->ulVolumeSerial = Le32(pb);
        /* Held here until the letters are given: a recorded letter or '*'. */
        pPart->chLetter = ((ch >= 'C' && ch <= 'Z') || ch == DLAT_LETTER_AUTO) ? ch : 0;
        CopyName(pPart->szVolume, pb + 20);
        CopyName(pPart->szPartition, pb + 40);
        return;
    }
}

/* Adds the partition of entry *pEntry, starting at lbaStart, as number ulNumber. */
static APIRET AddPart(SCAN *pScan, const DISK *pDisk, const ENTRY *pEntry, ULONGLONG_IMG lbaStart,
                      ULONG ulNumber, BOOL fLogical)
{
    ULONG iDisk1 = pDisk->iDisk + 1;
    ULONGLONG_IMG lbaEnd = lbaStart + pEntry->cSectors;

    if (lbaEnd > pDisk->cSectors)
        return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                   "disk %lu partition %lu ends past the end of the disk (sector %llu of %llu)",
                   (unsigned long)iDisk1, (unsigned long)ulNumber, lbaEnd, pDisk->cSectors);
    if (fLogical && (lbaStart < pDisk->lbaExt || lbaEnd > pDisk->lbaExt + pDisk->cExt))
        return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                   "disk %lu partition %lu lies outside the extended partition",
                   (unsigned long)iDisk1, (unsigned long)ulNumber);
    if (pScan->cParts >= pScan->cMax)
        return Say(ERROR_BUFFER_OVERFLOW, pScan->pszReason, pScan->cbReason,
                   "the disks hold more than %lu partitions", (unsigned long)pScan->cMax);

    IMAGEPART *pPart = &pScan->aParts[pScan->cParts++];
    memset(pPart, 0, sizeof *pPart);
    pPart->iDisk = pDisk->iDisk;
    pPart->ulNumber = ulNumber;
    pPart->bType = pEntry->bType;
    pPart->fLogical = fLogical;
    pPart->fActive = !fLogical && pEntry->bBoot == 0x80;
    pPart->offStart = lbaStart * CB_SECTOR;
    pPart->cb = (ULONGLONG_IMG)pEntry->cSectors * CB_SECTOR;
    pPart->fDiskDlat = pDisk->cTrack != 0;
    return NO_ERROR;
}

static APIRET CheckBootSignature(SCAN *pScan, const DISK *pDisk, ULONGLONG_IMG lba, const UCHAR *pb)
{
    if (pb[510] == 0x55 && pb[511] == 0xAA)
        return NO_ERROR;
    if (lba == 0)
        return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                   "disk %lu has no partition table (no boot signature in its first sector)",
                   (unsigned long)pDisk->iDisk + 1);
    return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
               "disk %lu: the extended boot record at sector %llu has no boot signature",
               (unsigned long)pDisk->iDisk + 1, lba);
}

/* The primaries of the MBR pbMbr, and the extended partition into pDisk. */
static APIRET ReadPrimaries(SCAN *pScan, DISK *pDisk, const UCHAR *pbMbr, const UCHAR *pbDlat)
{
    for (ULONG iSlot = 0; iSlot < C_PART_SLOTS; iSlot++) {
        ENTRY entry;
        ReadEntry(pbMbr, iSlot, &entry);
        if (entry.bType == 0 || entry.cSectors == 0)
            continue;
        ULONG ulNumber = iSlot + 1;
        if (entry.ulStart == 0)
            return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                       "disk %lu partition %lu starts at the partition table",
                       (unsigned long)pDisk->iDisk + 1, (unsigned long)ulNumber);
        if (!IsExtended(entry.bType)) {
            APIRET rc = AddPart(pScan, pDisk, &entry, entry.ulStart, ulNumber, FALSE);
            if (rc != NO_ERROR)
                return rc;
            if (pbDlat != NULL)
                TakeDlatEntry(&pScan->aParts[pScan->cParts - 1], pbDlat);
            continue;
        }
        if (pDisk->cExt != 0)
            return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                       "disk %lu has two extended partitions", (unsigned long)pDisk->iDisk + 1);
        if ((ULONGLONG_IMG)entry.ulStart + entry.cSectors > pDisk->cSectors)
            return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                       "disk %lu: the extended partition ends past the end of the disk "
                       "(sector %llu of %llu)",
                       (unsigned long)pDisk->iDisk + 1,
                       (ULONGLONG_IMG)entry.ulStart + entry.cSectors, pDisk->cSectors);
        pDisk->lbaExt = entry.ulStart;
        pDisk->cExt = entry.cSectors;
    }
    return NO_ERROR;
}

/* The logical partitions: the chain of EBRs from the start of the extended partition. */
static APIRET ReadLogicals(SCAN *pScan, DISK *pDisk)
{
    UCHAR abEbr[CB_SECTOR], abDlat[CB_SECTOR];
    ULONG ulNumber = 5;
    ULONGLONG_IMG lbaEbr = pDisk->lbaExt;
    ULONG iDisk1 = pDisk->iDisk + 1;

    for (;;) {
        for (ULONG i = 0; i < pDisk->cEbr; i++)
            if (pDisk->albaEbr[i] == lbaEbr)
                return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                           "disk %lu: the chain of extended boot records loops back to "
                           "sector %llu",
                           (unsigned long)iDisk1, lbaEbr);
        if (pDisk->cEbr >= IMAGE_MAX_EBRS)
            return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                       "disk %lu: the chain of extended boot records runs past %d",
                       (unsigned long)iDisk1, IMAGE_MAX_EBRS);
        if (lbaEbr < pDisk->lbaExt || lbaEbr >= pDisk->lbaExt + pDisk->cExt)
            return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                       "disk %lu: the extended boot record at sector %llu lies outside the "
                       "extended partition",
                       (unsigned long)iDisk1, lbaEbr);
        pDisk->albaEbr[pDisk->cEbr++] = lbaEbr;

        APIRET rc = ReadSector(pScan, pDisk, lbaEbr, abEbr);
        if (rc == NO_ERROR)
            rc = CheckBootSignature(pScan, pDisk, lbaEbr, abEbr);
        BOOL fDlat = FALSE;
        if (rc == NO_ERROR && pDisk->cTrack != 0)
            rc = ReadDlat(pScan, pDisk, lbaEbr, pDisk->cTrack, abDlat, &fDlat);
        if (rc != NO_ERROR)
            return rc;

        BOOL fLink = FALSE;
        ULONGLONG_IMG lbaNext = 0;
        for (ULONG iSlot = 0; iSlot < C_PART_SLOTS; iSlot++) {
            ENTRY entry;
            ReadEntry(abEbr, iSlot, &entry);
            if (entry.cSectors == 0)
                continue;
            ULONGLONG_IMG lbaStart = lbaEbr + entry.ulStart;
            if (iSlot >= 2 && !IsExtended(entry.bType) &&
                (lbaStart + entry.cSectors > pDisk->lbaExt + pDisk->cExt || entry.ulStart == 0))
                continue; /* the last two entries of an EBR can hold garbage: Linux skips it */
            if (entry.bType == 0) {
                ulNumber++; /* unused, but Linux numbers it */
                continue;
            }
            if (IsExtended(entry.bType)) {
                if (fLink)
                    return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                               "disk %lu: the extended boot record at sector %llu links to "
                               "two others",
                               (unsigned long)iDisk1, lbaEbr);
                fLink = TRUE;
                lbaNext = pDisk->lbaExt + entry.ulStart;
                continue;
            }
            if (entry.ulStart == 0)
                return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                           "disk %lu partition %lu starts at its extended boot record",
                           (unsigned long)iDisk1, (unsigned long)ulNumber);
            rc = AddPart(pScan, pDisk, &entry, lbaStart, ulNumber++, TRUE);
            if (rc != NO_ERROR)
                return rc;
            if (fDlat)
                TakeDlatEntry(&pScan->aParts[pScan->cParts - 1], abDlat);
        }
        if (!fLink)
            return NO_ERROR;
        lbaEbr = lbaNext;
    }
}

/* Refuses partitions of the disk that overlap one another, the extended
   partition (a primary) or an EBR (a logical). */
static APIRET CheckOverlaps(SCAN *pScan, const DISK *pDisk)
{
    const IMAGEPART *aParts = pScan->aParts;

    for (ULONG i = pDisk->iFirst; i < pScan->cParts; i++) {
        const IMAGEPART *pPart = &aParts[i];
        ULONGLONG_IMG lbaStart = pPart->offStart / CB_SECTOR;
        ULONGLONG_IMG lbaEnd = lbaStart + pPart->cb / CB_SECTOR;
        for (ULONG k = pDisk->iFirst; k < i; k++) {
            ULONGLONG_IMG lbaOther = aParts[k].offStart / CB_SECTOR;
            if (lbaStart < lbaOther + aParts[k].cb / CB_SECTOR && lbaOther < lbaEnd)
                return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                           "disk %lu: partitions %lu and %lu overlap",
                           (unsigned long)pDisk->iDisk + 1, (unsigned long)aParts[k].ulNumber,
                           (unsigned long)pPart->ulNumber);
        }
        if (!pPart->fLogical && pDisk->cExt != 0 && lbaStart < pDisk->lbaExt + pDisk->cExt &&
            pDisk->lbaExt < lbaEnd)
            return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                       "disk %lu: partition %lu overlaps the extended partition",
                       (unsigned long)pDisk->iDisk + 1, (unsigned long)pPart->ulNumber);
        if (pPart->fLogical)
            for (ULONG e = 0; e < pDisk->cEbr; e++)
                if (pDisk->albaEbr[e] >= lbaStart && pDisk->albaEbr[e] < lbaEnd)
                    return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                               "disk %lu: partition %lu covers the extended boot record at "
                               "sector %llu",
                               (unsigned long)pDisk->iDisk + 1, (unsigned long)pPart->ulNumber,
                               pDisk->albaEbr[e]);
    }
    return NO_ERROR;
}

static APIRET ReadDisk(SCAN *pScan, DISK *pDisk)
{
    UCHAR abMbr[CB_SECTOR], abDlat[CB_SECTOR];

    if (pDisk->cSectors == 0)
        return Say(ERROR_INVALID_DATA, pScan->pszReason, pScan->cbReason,
                   "disk %lu is too small to hold a partition table",
                   (unsigned long)pDisk->iDisk + 1);
    APIRET rc = ReadSector(pScan, pDisk, 0, abMbr);
    if (rc == NO_ERROR)
        rc = CheckBootSignature(pScan, pDisk, 0, abMbr);
    for (size_t i = 0; rc == NO_ERROR && pDisk->cTrack == 0 &&
                       i < sizeof aulTrackSectors / sizeof aulTrackSectors[0];
         i++) {
        BOOL fFound;
        rc = ReadDlat(pScan, pDisk, 0, aulTrackSectors[i], abDlat, &fFound);
        if (fFound)
            pDisk->cTrack = aulTrackSectors[i];
    }
    if (rc == NO_ERROR)
        rc = ReadPrimaries(pScan, pDisk, abMbr, pDisk->cTrack != 0 ? abDlat : NULL);
    if (rc == NO_ERROR && pDisk->cExt != 0)
        rc = ReadLogicals(pScan, pDisk);
    if (rc == NO_ERROR)
        rc = CheckOverlaps(pScan, pDisk);
    return rc;
}

/* The lowest letter from C: that no partition holds yet, or 0. */
static CHAR FreeLetter(const BOOL afUsed[26])
{
    for (int i = 'C' - 'A'; i < 26; i++)
        if (!afUsed[i])
            return (CHAR)('A' + i);
    return 0;
}

static void Give(IMAGEPART *pPart, BOOL afUsed[26])
{
    pPart->chLetter = FreeLetter(afUsed);
    if (pPart->chLetter != 0)
        afUsed[pPart->chLetter - 'A'] = TRUE;
}

/* Whether the classic order gives pPart a letter: a usable partition of a disk without DLAT. */
static BOOL Classic(const IMAGEPART *pPart)
{
    return !pPart->fDiskDlat && ImageTypeMounted(pPart->bType);
}

/* The letters, in the passes described in letters.h: recorded, classic, chosen at boot. */
static void GiveLetters(IMAGEPART *aParts, ULONG cParts)
{
    BOOL afUsed[26] = {FALSE};

    for (ULONG i = 0; i < cParts; i++) {
        CHAR ch = aParts[i].chLetter;
        aParts[i].fFromDlat = aParts[i].fDiskDlat && ch >= 'C' && ch <= 'Z';
        if (aParts[i].fFromDlat)
            afUsed[ch - 'A'] = TRUE;
        else if (ch != DLAT_LETTER_AUTO)
            aParts[i].chLetter = 0;
    }

    /* The classic order: first each disk's active usable primary, or its first usable one
       where none is active (the partitions are in disk order, each disk's primaries first). */
    for (ULONG i = 0; i < cParts;) {
        ULONG iEnd = i, iFirst = cParts;
        for (; iEnd < cParts && aParts[iEnd].iDisk == aParts[i].iDisk; iEnd++)
            if (Classic(&aParts[iEnd]) && !aParts[iEnd].fLogical &&
                (iFirst == cParts || (aParts[iEnd].fActive && !aParts[iFirst].fActive)))
                iFirst = iEnd;
        if (iFirst != cParts)
            Give(&aParts[iFirst], afUsed);
        i = iEnd;
    }
    for (ULONG i = 0; i < cParts; i++)
        if (Classic(&aParts[i]) && aParts[i].fLogical)
            Give(&aParts[i], afUsed);
    for (ULONG i = 0; i < cParts; i++)
        if (Classic(&aParts[i]) && !aParts[i].fLogical && aParts[i].chLetter == 0)
            Give(&aParts[i], afUsed);

    for (ULONG i = 0; i < cParts; i++)
        if (aParts[i].fDiskDlat && aParts[i].chLetter == DLAT_LETTER_AUTO)
            Give(&aParts[i], afUsed);
}

APIRET ImageReadPartitions(ULONG cDisks, const ULONGLONG_IMG *acbDisk, PFNIMAGEREAD pfnRead,
                           PVOID pv, IMAGEPART *aParts, ULONG cMax, PULONG pcParts, PSZ pszReason,
                           ULONG cbReason)
{
    DISK disk;
    SCAN scan = {pfnRead, pv, aParts, cMax, 0, pszReason, cbReason};

    if (pszReason != NULL && cbReason > 0)
        pszReason[0] = '\0';
    if (pcParts != NULL)
        *pcParts = 0;
    if ((cDisks > 0 && acbDisk == NULL) || pfnRead == NULL || (cMax > 0 && aParts == NULL) ||
        pcParts == NULL)
        return Say(ERROR_INVALID_PARAMETER, pszReason, cbReason, "invalid arguments");

    for (ULONG iDisk = 0; iDisk < cDisks; iDisk++) {
        memset(&disk, 0, sizeof disk);
        disk.iDisk = iDisk;
        disk.cSectors = acbDisk[iDisk] / CB_SECTOR;
        disk.iFirst = scan.cParts;
        APIRET rc = ReadDisk(&scan, &disk);
        if (rc != NO_ERROR)
            return rc;
    }
    GiveLetters(aParts, scan.cParts);
    *pcParts = scan.cParts;
    return NO_ERROR;
}

/* Appends the formatted text to the reason at pszReason, as far as it fits. */
static void Append(PSZ pszReason, ULONG cbReason, const char *pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
static void Append(PSZ pszReason, ULONG cbReason, const char *pszFormat, ...)
{
    if (pszReason == NULL || cbReason == 0)
        return;
    size_t cch = strlen(pszReason);
    if (cch + 1 >= cbReason)
        return;
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(pszReason + cch, cbReason - cch, pszFormat, args);
    va_end(args);
}

APIRET ImageFindLetter(const IMAGEPART *aParts, ULONG cParts, CHAR chLetter, PULONG piPart,
                       PSZ pszReason, ULONG cbReason)
{
    if (pszReason != NULL && cbReason > 0)
        pszReason[0] = '\0';
    CHAR ch = ToUpper(chLetter);
    if (piPart == NULL || (cParts > 0 && aParts == NULL))
        return Say(ERROR_INVALID_PARAMETER, pszReason, cbReason, "invalid arguments");
    if (ch < 'A' || ch > 'Z')
        return Say(ERROR_INVALID_PARAMETER, pszReason, cbReason, "not a drive letter: %c",
                   chLetter >= 0x20 && chLetter < 0x7f ? chLetter : '?');

    ULONG cFound = 0;
    for (ULONG i = 0; i < cParts; i++)
        if (aParts[i].chLetter == ch && cFound++ == 0)
            *piPart = i;
    if (cFound == 1)
        return NO_ERROR;

    if (cFound == 0) {
        Append(pszReason, cbReason, "no partition has the letter %c: (", ch);
        BOOL fAny = FALSE;
        for (CHAR chOther = 'C'; chOther <= 'Z'; chOther++)
            for (ULONG i = 0; i < cParts; i++)
                if (aParts[i].chLetter == chOther) {
                    Append(pszReason, cbReason, "%s%c: is disk %lu partition %lu", fAny ? ", " : "",
                           chOther, (unsigned long)aParts[i].iDisk + 1,
                           (unsigned long)aParts[i].ulNumber);
                    fAny = TRUE;
                }
        Append(pszReason, cbReason, "%s)", fAny ? "" : "no partition has a letter");
        return ERROR_INVALID_DRIVE;
    }

    if (cFound == 2)
        Append(pszReason, cbReason, "two partitions have the letter %c: ", ch);
    else
        Append(pszReason, cbReason, "%lu partitions have the letter %c: ", (unsigned long)cFound,
               ch);
    ULONG cNamed = 0;
    for (ULONG i = 0; i < cParts; i++)
        if (aParts[i].chLetter == ch) {
            cNamed++;
            Append(pszReason, cbReason, "%sdisk %lu partition %lu",
                   cNamed == 1        ? ""
                   : cNamed == cFound ? " and "
                                      : ", ",
                   (unsigned long)aParts[i].iDisk + 1, (unsigned long)aParts[i].ulNumber);
        }
    return ERROR_INVALID_DATA;
}
