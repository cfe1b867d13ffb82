/*
** The short directory entry of a file on a FAT volume (fatentry.h), found
** from the volume's own structures, read through the caller's function.
**
** The layouts, all values little-endian:
**   boot sector   11 bytes per sector, 13 sectors per cluster, 14 reserved
**                 sectors, 16 number of FATs, 17 root directory entries
**                 (0 on FAT32), 19 total sectors (16 bits, 0: see 32),
**                 21 media, 22 sectors per FAT (0 on FAT32), 32 total
**                 sectors (32 bits); FAT32 only: 36 sectors per FAT,
**                 44 the root directory's first cluster.
**   regions       the reserved sectors, the FATs, the root directory
**                 (FAT12 and FAT16: root entries * 32 bytes, whole
**                 sectors), then the data: cluster 2 first.  FAT32 when the
**                 16-bit sectors per FAT is 0, else FAT12 up to 4084
**                 clusters and FAT16 above, as Linux decides.
**   FAT           an entry per cluster, 12, 16 or 28 (of 32) bits: the
**                 next cluster of the chain, from 0xFF8, 0xFFF8, 0xFFFFFF8
**                 on the end of the chain.
**   entry         32 bytes: 0 name (8) and extension (3), blank-padded, the
**                 first byte 0xE5 for a free entry, 0 for one never used,
**                 0x05 for a name starting with 0xE5; 11 attributes;
**                 12 case; 13 creation 10 ms (0-199); 14 creation time;
**                 16 creation date; 18 access date; 20 FAT32: the first
**                 cluster's high word, FAT12/16: OS/2's EA handle;
**                 22 time; 24 date; 26 first cluster; 28 size.
**   long name     entries of attributes 0x0F before the short one, last
**                 part first: 0 sequence number (1-20, 0x40 on the last),
**                 1, 14, 28 the UCS-2 characters (5, 6, 2), 13 the short
**                 name's checksum.
**
** Names are found as the vfat driver finds them: the first entry, in
** directory order, whose long or short name matches (free entries are
** skipped, not taken for the end).
*/
#include "fatentry.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CB_ENTRY IMAGE_FAT_CB_ENTRY
#define CB_UNIT 512 /* the unit of the read function */
#define CB_FAT_WINDOW 4096
#define ATTR_LONG_NAME 0x0F
#define CCH_LONG_MAX 255
#define C_LONG_PARTS 20 /* 13 characters each */

#define OFF_ATTR 11
#define OFF_CRT_TENTH 13
#define OFF_ADATE 18
#define OFF_CLUSTER_HI 20
#define OFF_CLUSTER 26
#define OFF_SIZE 28

typedef struct _FATVOL {
    PFNIMAGEFATREAD pfnRead;
    PVOID pv;
    ULONG ulBits;
    ULONG cbCluster;
    ULONG cClusters;      /* data clusters: numbers 2 .. cClusters + 1 */
    ULONGLONG_IMG cbUsed; /* the bytes the volume says it has */
    ULONGLONG_IMG offFat, offRoot, offData;
    ULONG cRootEntries;  /* FAT12, FAT16: the fixed root directory */
    ULONG ulRootCluster; /* FAT32 */
    ULONGLONG_IMG offWindow;
    ULONG cbWindow; /* 0: nothing cached */
    UCHAR abWindow[CB_FAT_WINDOW];
    UCHAR abDir[IMAGE_FAT_MAX_READ];
} FATVOL;

/* The long name being gathered from the entries before a short one. */
typedef struct _LONGNAME {
    int iWant; /* the sequence number expected next; 0: complete; -1: none */
    int cParts;
    UCHAR bSum; /* the checksum its parts carry */
    USHORT aw[C_LONG_PARTS * 13];
} LONGNAME;

static APIRET Say(PSZ pszReason, ULONG cbReason, APIRET rc, const char *pszFormat, ...)
    __attribute__((format(printf, 4, 5)));
static APIRET Say(PSZ pszReason, ULONG cbReason, APIRET rc, const char *pszFormat, ...)
{
    va_list va;

    if (cbReason > 0) {
        va_start(va, pszFormat);
        vsnprintf(pszReason, cbReason, pszFormat, va);
        va_end(va);
    }
    return rc;
}

static ULONG Le16(const UCHAR *pb)
{
    return (ULONG)pb[0] | (ULONG)pb[1] << 8;
}

static ULONG Le32(const UCHAR *pb)
{
    return Le16(pb) | Le16(pb + 2) << 16;
}

static bool PowerOfTwo(ULONG ul)
{
    return ul != 0 && (ul & (ul - 1)) == 0;
}

/* Reads and checks the boot sector's parameter block into pvol. */
static APIRET ReadBootSector(FATVOL *pvol, ULONGLONG_IMG cbVolume, PSZ pszReason, ULONG cbReason)
{
    UCHAR ab[CB_UNIT];
    APIRET rc = pvol->pfnRead(pvol->pv, 0, sizeof ab, ab);

    if (rc != NO_ERROR)
        return Say(pszReason, cbReason, rc, "its boot sector cannot be read");
    ULONG cbSector = Le16(ab + 11), cSecPerClus = ab[13], cReserved = Le16(ab + 14);
    ULONG cFats = ab[16], cRoot = Le16(ab + 17), cSecFat16 = Le16(ab + 22);
    ULONGLONG_IMG cSectors = Le16(ab + 19) != 0 ? Le16(ab + 19) : Le32(ab + 32);
    ULONGLONG_IMG cSecFat = cSecFat16 != 0 ? cSecFat16 : Le32(ab + 36);
    if (cbSector < 512 || cbSector > 4096 || !PowerOfTwo(cbSector) || !PowerOfTwo(cSecPerClus) ||
        cReserved == 0 || cFats == 0 || (ab[21] != 0xF0 && ab[21] < 0xF8) || cSecFat == 0 ||
        cSectors == 0 || (cSecFat16 == 0 && cRoot != 0))
        return Say(pszReason, cbReason, ERROR_NOT_SUPPORTED,
                   "its boot sector holds no FAT parameter block");
    if (cbSector * cSecPerClus > IMAGE_FAT_MAX_READ)
        return Say(pszReason, cbReason, ERROR_INVALID_DATA, "its clusters are larger than %d bytes",
                   IMAGE_FAT_MAX_READ);
    if (cSectors * cbSector > cbVolume)
        return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                   "its boot sector gives it more sectors than its partition has");
    ULONGLONG_IMG cSecRoot = ((ULONGLONG_IMG)cRoot * CB_ENTRY + cbSector - 1) / cbSector;
    ULONGLONG_IMG cSecMeta = cReserved + cFats * cSecFat + cSecRoot;
    if (cSecMeta >= cSectors)
        return Say(pszReason, cbReason, ERROR_INVALID_DATA, "its boot sector leaves no data area");
    ULONGLONG_IMG cClusters = (cSectors - cSecMeta) / cSecPerClus;
    ULONG ulBits = cSecFat16 == 0 ? 32 : cClusters <= 4084 ? 12 : 16;
    ULONGLONG_IMG cMax = ulBits == 12 ? 4084 : ulBits == 16 ? 65524 : 0x0FFFFFF4;
    if (cClusters == 0 || cClusters > cMax || cSecFat * cbSector * 8 < (cClusters + 2) * ulBits)
        return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                   "its boot sector gives a cluster count that does not fit its FAT");
    pvol->ulBits = ulBits;
    pvol->cbCluster = cbSector * cSecPerClus;
    pvol->cClusters = (ULONG)cClusters;
    pvol->cbUsed = cSectors * cbSector;
    pvol->offFat = (ULONGLONG_IMG)cReserved * cbSector;
    pvol->offRoot = (cReserved + cFats * cSecFat) * cbSector;
    pvol->offData = cSecMeta * cbSector;
    pvol->cRootEntries = cRoot;
    pvol->ulRootCluster = ulBits == 32 ? Le32(ab + 44) : 0;
    if (ulBits == 32 && (pvol->ulRootCluster < 2 || pvol->ulRootCluster - 2 >= cClusters))
        return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                   "its root directory starts outside the volume");
    return NO_ERROR;
}

static bool IsCluster(const FATVOL *pvol, ULONG ul)
{
    return ul >= 2 && ul - 2 < pvol->cClusters;
}

/*
** The cluster after ulCluster in its chain into *pulNext, 0 at the end of
** the chain; ERROR_INVALID_DATA where the FAT leads elsewhere than to a
** cluster of the volume.
*/
static APIRET NextCluster(FATVOL *pvol, ULONG ulCluster, PULONG pulNext)
{
    ULONGLONG_IMG off = pvol->offFat + (pvol->ulBits == 12   ? ulCluster + ulCluster / 2
                                        : pvol->ulBits == 16 ? ulCluster * 2ull
                                                             : ulCluster * 4ull);
    if (pvol->cbWindow == 0 || off < pvol->offWindow ||
        off + 4 > pvol->offWindow + pvol->cbWindow) {
        ULONGLONG_IMG offRead = off / CB_UNIT * CB_UNIT;
        ULONGLONG_IMG cbLeft = pvol->cbUsed - offRead; /* the FAT lies before the end */
        pvol->cbWindow = 0;
        ULONG cb = cbLeft < CB_FAT_WINDOW ? (ULONG)cbLeft : CB_FAT_WINDOW;
        APIRET rc = pvol->pfnRead(pvol->pv, offRead, cb, pvol->abWindow);
        if (rc != NO_ERROR)
            return rc;
        pvol->offWindow = offRead;
        pvol->cbWindow = cb;
    }
    const UCHAR *pb = pvol->abWindow + (off - pvol->offWindow);
    ULONG ulNext, ulEnd;
    if (pvol->ulBits == 12) {
        ulNext = ulCluster & 1 ? Le16(pb) >> 4 : Le16(pb) & 0xFFF;
        ulEnd = 0xFF8;
    } else if (pvol->ulBits == 16) {
        ulNext = Le16(pb);
        ulEnd = 0xFFF8;
    } else {
        ulNext = Le32(pb) & 0x0FFFFFFF;
        ulEnd = 0x0FFFFFF8;
    }
    if (ulNext >= ulEnd) {
        *pulNext = 0;
        return NO_ERROR;
    }
    if (!IsCluster(pvol, ulNext))
        return ERROR_INVALID_DATA;
    *pulNext = ulNext;
    return NO_ERROR;
}

/* The checksum of a short name that its long name's parts carry. */
static UCHAR ShortNameSum(const UCHAR *pbName)
{
    UCHAR bSum = 0;
    for (int i = 0; i < 11; i++)
        bSum = (UCHAR)(((bSum & 1) << 7) + (bSum >> 1) + pbName[i]);
    return bSum;
}

/* Takes a long name's part into pln (its state reset where it does not follow). */
static void TakeLongPart(LONGNAME *pln, const UCHAR *pb)
{
    static const int aiChar[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    int iSeq = pb[0] & 0x3F;

    if (iSeq < 1 || iSeq > C_LONG_PARTS) {
        pln->iWant = -1;
        return;
    }
    if (pb[0] & 0x40) {
        pln->cParts = iSeq;
        pln->bSum = pb[13];
    } else if (pln->iWant != iSeq || pb[13] != pln->bSum) {
        pln->iWant = -1;
        return;
    }
    for (int i = 0; i < 13; i++)
        pln->aw[(iSeq - 1) * 13 + i] = (USHORT)Le16(pb + aiChar[i]);
    pln->iWant = iSeq - 1;
}

static UCHAR Fold(UCHAR b)
{
    return b >= 'a' && b <= 'z' ? (UCHAR)(b - 'a' + 'A') : b;
}

static bool SameName(const UCHAR *pbA, size_t cchA, const char *pchB, size_t cchB)
{
    if (cchA != cchB)
        return false;
    for (size_t i = 0; i < cchA; i++)
        if (Fold(pbA[i]) != Fold((UCHAR)pchB[i]))
            return false;
    return true;
}

/* Whether the short name of entry pb, "NAME.EXT" without the blanks, is pch. */
static bool ShortNameIs(const UCHAR *pb, const char *pch, size_t cch)
{
    UCHAR ab[12];
    size_t cchName = 8, cchExt = 3, n = 0;

    while (cchName > 0 && pb[cchName - 1] == ' ')
        cchName--;
    while (cchExt > 0 && pb[8 + cchExt - 1] == ' ')
        cchExt--;
    for (size_t i = 0; i < cchName; i++)
        ab[n++] = i == 0 && pb[0] == 0x05 ? 0xE5 : pb[i];
    if (cchExt > 0) {
        ab[n++] = '.';
        for (size_t i = 0; i < cchExt; i++)
            ab[n++] = pb[8 + i];
    }
    return SameName(ab, n, pch, cch);
}

/* Whether the complete long name of pln, as UTF-8, is pch. */
static bool LongNameIs(const LONGNAME *pln, const char *pch, size_t cch)
{
    UCHAR ab[CCH_LONG_MAX * 3 + 1];
    size_t n = 0, cw = (size_t)pln->cParts * 13;

    for (size_t i = 0; i < cw && pln->aw[i] != 0; i++) {
        ULONG ul = pln->aw[i];
        if (ul >= 0xD800 && ul < 0xDC00 && i + 1 < cw && pln->aw[i + 1] >= 0xDC00 &&
            pln->aw[i + 1] < 0xE000) {
            ul = 0x10000 + ((ul - 0xD800) << 10) + (pln->aw[++i] - 0xDC00u);
        }
        if (n + 4 > sizeof ab)
            return false;
        if (ul < 0x80) {
            ab[n++] = (UCHAR)ul;
        } else if (ul < 0x800) {
            ab[n++] = (UCHAR)(0xC0 | ul >> 6);
            ab[n++] = (UCHAR)(0x80 | (ul & 0x3F));
        } else if (ul < 0x10000) {
            ab[n++] = (UCHAR)(0xE0 | ul >> 12);
            ab[n++] = (UCHAR)(0x80 | ((ul >> 6) & 0x3F));
            ab[n++] = (UCHAR)(0x80 | (ul & 0x3F));
        } else {
            ab[n++] = (UCHAR)(0xF0 | ul >> 18);
            ab[n++] = (UCHAR)(0x80 | ((ul >> 12) & 0x3F));
            ab[n++] = (UCHAR)(0x80 | ((ul >> 6) & 0x3F));
            ab[n++] = (UCHAR)(0x80 | (ul & 0x3F));
        }
    }
    return SameName(ab, n, pch, cch);
}

/*
** Looks at the cb bytes of directory entries at pb (at offBase of the
** volume) for the name pch: NO_ERROR and the entry in pfe when found,
** ERROR_FILE_NOT_FOUND to read on.
*/
static APIRET LookAt(const UCHAR *pb, ULONG cb, ULONGLONG_IMG offBase, LONGNAME *pln,
                     const char *pch, size_t cch, IMAGEFATENTRY *pfe)
{
    for (ULONG off = 0; off + CB_ENTRY <= cb; off += CB_ENTRY) {
        const UCHAR *pbEntry = pb + off;
        if (pbEntry[0] == 0 || pbEntry[0] == 0xE5) {
            pln->iWant = -1;
            continue;
        }
        if (pbEntry[OFF_ATTR] == ATTR_LONG_NAME) {
            TakeLongPart(pln, pbEntry);
            continue;
        }
        bool fLong = pln->iWant == 0 && pln->bSum == ShortNameSum(pbEntry);
        pln->iWant = -1;
        if (pbEntry[OFF_ATTR] & IMAGE_FAT_VOLUME)
            continue;
        if ((fLong && LongNameIs(pln, pch, cch)) || ShortNameIs(pbEntry, pch, cch)) {
            pfe->offEntry = offBase + off;
            memcpy(pfe->abEntry, pbEntry, CB_ENTRY);
            return NO_ERROR;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

/* Finds the name pch in the directory that starts at ulCluster (0: the fixed root). */
static APIRET FindInDirectory(FATVOL *pvol, ULONG ulCluster, const char *pch, size_t cch,
                              IMAGEFATENTRY *pfe, PSZ pszReason, ULONG cbReason)
{
    LONGNAME ln;
    ULONG cEntries = 0;
    APIRET rc = ERROR_FILE_NOT_FOUND;

    ln.iWant = -1;
    if (ulCluster == 0) {
        ULONG cbRoot = pvol->cRootEntries * CB_ENTRY;
        for (ULONG off = 0; off < cbRoot && rc == ERROR_FILE_NOT_FOUND; off += IMAGE_FAT_MAX_READ) {
            ULONG cb = cbRoot - off < IMAGE_FAT_MAX_READ ? cbRoot - off : IMAGE_FAT_MAX_READ;
            ULONG cbRead = (cb + CB_UNIT - 1) / CB_UNIT * CB_UNIT;
            rc = pvol->pfnRead(pvol->pv, pvol->offRoot + off, cbRead, pvol->abDir);
            if (rc != NO_ERROR)
                return Say(pszReason, cbReason, rc, "its root directory cannot be read");
            rc = LookAt(pvol->abDir, cb, pvol->offRoot + off, &ln, pch, cch, pfe);
        }
        return rc;
    }
    while (ulCluster != 0 && rc == ERROR_FILE_NOT_FOUND) {
        if (cEntries >= IMAGE_FAT_MAX_DIR_ENTRIES)
            return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                       "a directory on the way has more than %d entries, or its chain loops",
                       IMAGE_FAT_MAX_DIR_ENTRIES);
        ULONGLONG_IMG off = pvol->offData + (ULONGLONG_IMG)(ulCluster - 2) * pvol->cbCluster;
        rc = pvol->pfnRead(pvol->pv, off, pvol->cbCluster, pvol->abDir);
        if (rc != NO_ERROR)
            return Say(pszReason, cbReason, rc, "a directory cannot be read");
        cEntries += pvol->cbCluster / CB_ENTRY;
        rc = LookAt(pvol->abDir, pvol->cbCluster, off, &ln, pch, cch, pfe);
        if (rc == ERROR_FILE_NOT_FOUND) {
            APIRET rcNext = NextCluster(pvol, ulCluster, &ulCluster);
            if (rcNext == ERROR_INVALID_DATA)
                return Say(pszReason, cbReason, rcNext,
                           "the FAT leads a directory's chain out of the volume");
            if (rcNext != NO_ERROR)
                return Say(pszReason, cbReason, rcNext, "its FAT cannot be read");
        }
    }
    return rc;
}

ULONG ImageFatFirstCluster(const IMAGEFATENTRY *pfe)
{
    ULONG ul = Le16(pfe->abEntry + OFF_CLUSTER);
    return pfe->ulFatBits == 32 ? ul | (Le16(pfe->abEntry + OFF_CLUSTER_HI) & 0x0FFF) << 16 : ul;
}

ULONG ImageFatFileSize(const IMAGEFATENTRY *pfe)
{
    return Le32(pfe->abEntry + OFF_SIZE);
}

APIRET ImageFatFindEntry(PFNIMAGEFATREAD pfnRead, PVOID pv, ULONGLONG_IMG cbVolume, PCSZ pszPath,
                         IMAGEFATENTRY *pfe, PSZ pszReason, ULONG cbReason)
{
    FATVOL *pvol = (FATVOL *)malloc(sizeof *pvol);
    APIRET rc;

    Say(pszReason, cbReason, NO_ERROR, "%s", "");
    memset(pfe, 0, sizeof *pfe);
    if (pvol == NULL)
        return Say(pszReason, cbReason, ERROR_NOT_ENOUGH_MEMORY, "out of memory");
    memset(pvol, 0, sizeof *pvol);
    pvol->pfnRead = pfnRead;
    pvol->pv = pv;
    rc = ReadBootSector(pvol, cbVolume, pszReason, cbReason);
    pfe->ulFatBits = pvol->ulBits;
    ULONG ulDir = pvol->ulRootCluster;
    const char *pch = pszPath;
    if (rc == NO_ERROR && *pch != '/')
        rc = Say(pszReason, cbReason, ERROR_INVALID_DATA, "not a path from the root");
    while (rc == NO_ERROR) {
        size_t cch = strcspn(++pch, "/");
        bool fLast = pch[cch] == '\0';
        if (cch == 0 || cch > CCH_LONG_MAX) {
            rc = Say(pszReason, cbReason, ERROR_INVALID_DATA, "a name of the path is %s",
                     cch == 0 ? "empty" : "longer than FAT's names");
            break;
        }
        rc = FindInDirectory(pvol, ulDir, pch, cch, pfe, pszReason, cbReason);
        if (rc == ERROR_FILE_NOT_FOUND) {
            rc = Say(pszReason, cbReason, fLast ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND,
                     "no entry %.*s in its directory", (int)cch, pch);
            break;
        }
        if (rc != NO_ERROR)
            break;
        UCHAR bAttr = pfe->abEntry[OFF_ATTR];
        if (fLast) {
            if (bAttr & IMAGE_FAT_DIRECTORY)
                rc = Say(pszReason, cbReason, ERROR_FILE_NOT_FOUND, "a directory, not a file");
            break;
        }
        ulDir = ImageFatFirstCluster(pfe);
        if (!(bAttr & IMAGE_FAT_DIRECTORY))
            rc = Say(pszReason, cbReason, ERROR_PATH_NOT_FOUND, "%.*s is not a directory", (int)cch,
                     pch);
        else if (!IsCluster(pvol, ulDir))
            rc = Say(pszReason, cbReason, ERROR_INVALID_DATA,
                     "the directory %.*s starts outside the volume", (int)cch, pch);
        pch += cch;
    }
    free(pvol);
    return rc;
}

BOOL ImageFatIsReplacement(const IMAGEFATENTRY *pfeOld, const IMAGEFATENTRY *pfeNew, ULONG cbNew)
{
    ULONG ulNew = ImageFatFirstCluster(pfeNew);

    return memcmp(pfeOld->abEntry, pfeNew->abEntry, 11) == 0 &&
           (pfeNew->abEntry[OFF_ATTR] & (IMAGE_FAT_DIRECTORY | IMAGE_FAT_VOLUME)) == 0 &&
           pfeNew->abEntry[OFF_ATTR] != ATTR_LONG_NAME && ImageFatFileSize(pfeNew) == cbNew &&
           (ulNew == 0) == (cbNew == 0) && (ulNew == 0 || ulNew != ImageFatFirstCluster(pfeOld));
}

VOID ImageFatCarry(const IMAGEFATENTRY *pfeOld, const IMAGEFATENTRY *pfeNew,
                   UCHAR abCarried[IMAGE_FAT_CB_CARRIED])
{
    const UCHAR bKept = IMAGE_FAT_HIDDEN | IMAGE_FAT_SYSTEM;

    memcpy(abCarried, pfeNew->abEntry + IMAGE_FAT_OFF_CARRIED, IMAGE_FAT_CB_CARRIED);
    abCarried[0] = (UCHAR)((pfeNew->abEntry[OFF_ATTR] & ~bKept) |
                           (pfeOld->abEntry[OFF_ATTR] & bKept) | IMAGE_FAT_ARCHIVE);
    memcpy(abCarried + (OFF_CRT_TENTH - IMAGE_FAT_OFF_CARRIED), pfeOld->abEntry + OFF_CRT_TENTH,
           OFF_ADATE - OFF_CRT_TENTH);
    if (pfeNew->ulFatBits != 32)
        memcpy(abCarried + (OFF_CLUSTER_HI - IMAGE_FAT_OFF_CARRIED),
               pfeOld->abEntry + OFF_CLUSTER_HI, 2);
}

/* ---- The stash of a commit (ImageFatFindStash) ---- */

BOOL ImageFatIsStashOf(const UCHAR abEntry[IMAGE_FAT_CB_ENTRY], const IMAGEFATENTRY *pfeLive)
{
    IMAGEFATENTRY fe;

    if (abEntry[0] != 0xE5 || abEntry[1] != 'S' || memcmp(abEntry + 8, "TMP", 3) != 0 ||
        (abEntry[OFF_ATTR] & (IMAGE_FAT_DIRECTORY | IMAGE_FAT_VOLUME)) != 0)
        return FALSE;
    for (int i = 2; i < 8; i++)
        if (!((abEntry[i] >= '0' && abEntry[i] <= '9') || (abEntry[i] >= 'A' && abEntry[i] <= 'F')))
            return FALSE;
    fe.ulFatBits = pfeLive->ulFatBits;
    memcpy(fe.abEntry, abEntry, CB_ENTRY);
    return ImageFatFirstCluster(&fe) != 0 && ImageFatFirstCluster(&fe) == ImageFatFirstCluster(pfeLive) &&
           ImageFatFileSize(&fe) == ImageFatFileSize(pfeLive);
}

APIRET ImageFatFindStash(PFNIMAGEFATREAD pfnRead, PVOID pv, ULONGLONG_IMG cbVolume,
                         const IMAGEFATENTRY *pfeLive, IMAGEFATENTRY *pfeStash, PSZ pszReason,
                         ULONG cbReason)
{
    FATVOL *pvol = (FATVOL *)malloc(sizeof *pvol);
    APIRET rc;

    Say(pszReason, cbReason, NO_ERROR, "%s", "");
    memset(pfeStash, 0, sizeof *pfeStash);
    if (pvol == NULL)
        return Say(pszReason, cbReason, ERROR_NOT_ENOUGH_MEMORY, "out of memory");
    memset(pvol, 0, sizeof *pvol);
    pvol->pfnRead = pfnRead;
    pvol->pv = pv;
    rc = ReadBootSector(pvol, cbVolume, pszReason, cbReason);
    ULONG cbRoot = pvol->cRootEntries * CB_ENTRY;
    /* FAT32, or a file beneath the root: no stash is made there */
    bool fInRoot = rc == NO_ERROR && pvol->ulBits != 32 && pfeLive->offEntry >= pvol->offRoot &&
                   pfeLive->offEntry < pvol->offRoot + cbRoot;
    if (rc == NO_ERROR)
        rc = ERROR_FILE_NOT_FOUND;
    for (ULONG off = 0; fInRoot && off < cbRoot && rc == ERROR_FILE_NOT_FOUND;
         off += IMAGE_FAT_MAX_READ) {
        ULONG cb = cbRoot - off < IMAGE_FAT_MAX_READ ? cbRoot - off : IMAGE_FAT_MAX_READ;
        ULONG cbRead = (cb + CB_UNIT - 1) / CB_UNIT * CB_UNIT;
        APIRET rcRead = pvol->pfnRead(pvol->pv, pvol->offRoot + off, cbRead, pvol->abDir);
        if (rcRead != NO_ERROR) {
            rc = Say(pszReason, cbReason, rcRead, "its root directory cannot be read");
            break;
        }
        for (ULONG offEntry = 0; offEntry + CB_ENTRY <= cb; offEntry += CB_ENTRY)
            if (ImageFatIsStashOf(pvol->abDir + offEntry, pfeLive)) {
                pfeStash->ulFatBits = pvol->ulBits;
                pfeStash->offEntry = pvol->offRoot + off + offEntry;
                memcpy(pfeStash->abEntry, pvol->abDir + offEntry, CB_ENTRY);
                rc = NO_ERROR;
                break;
            }
    }
    free(pvol);
    return rc;
}
