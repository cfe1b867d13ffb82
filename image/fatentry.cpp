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
#define OFF_STATE16 37 /* the boot sector's state byte, FAT12 and FAT16 */
#define OFF_STATE32 65 /* FAT32 */
#define STATE_DIRTY 0x01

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
    bool fDirty;         /* the boot sector's dirty bit */
    bool fUnsupported;   /* a volume this does not read (clusters too large), not a broken one */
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
    if (cbSector * cSecPerClus > IMAGE_FAT_MAX_READ) {
        pvol->fUnsupported = true;
        return Say(pszReason, cbReason, ERROR_INVALID_DATA, "its clusters are larger than %d bytes",
                   IMAGE_FAT_MAX_READ);
    }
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
    ULONG offState = ulBits == 32 ? OFF_STATE32 : OFF_STATE16; /* the signature follows it */
    pvol->fDirty =
        (ab[offState + 1] == 0x28 || ab[offState + 1] == 0x29) && (ab[offState] & STATE_DIRTY) != 0;
    if (ulBits == 32 && (pvol->ulRootCluster < 2 || pvol->ulRootCluster - 2 >= cClusters))
        return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                   "its root directory starts outside the volume");
    return NO_ERROR;
}

static bool IsCluster(const FATVOL *pvol, ULONG ul)
{
    return ul >= 2 && ul - 2 < pvol->cClusters;
}

/* What the FAT entry of a cluster says. */
typedef enum { LINK_NEXT, LINK_END, LINK_FREE, LINK_BAD, LINK_OUTSIDE } LINK;

/*
** The FAT entry of ulCluster, a cluster of the volume: *pLink what it
** says, *pulNext the next cluster where that is LINK_NEXT (0 otherwise);
** NO_ERROR or a read's code.
*/
static APIRET ReadLink(FATVOL *pvol, ULONG ulCluster, LINK *pLink, PULONG pulNext)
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
    ULONG ulNext, ulBad;
    if (pvol->ulBits == 12) {
        ulNext = ulCluster & 1 ? Le16(pb) >> 4 : Le16(pb) & 0xFFF;
        ulBad = 0xFF7;
    } else if (pvol->ulBits == 16) {
        ulNext = Le16(pb);
        ulBad = 0xFFF7;
    } else {
        ulNext = Le32(pb) & 0x0FFFFFFF;
        ulBad = 0x0FFFFFF7;
    }
    *pulNext = 0;
    *pLink = ulNext > ulBad             ? LINK_END
             : ulNext == ulBad          ? LINK_BAD
             : ulNext == 0              ? LINK_FREE
             : !IsCluster(pvol, ulNext) ? LINK_OUTSIDE
                                        : LINK_NEXT;
    if (*pLink == LINK_NEXT)
        *pulNext = ulNext;
    return NO_ERROR;
}

/*
** The cluster after ulCluster in its chain into *pulNext, 0 at the end of
** the chain; ERROR_INVALID_DATA where the FAT leads elsewhere than to a
** cluster of the volume.
*/
static APIRET NextCluster(FATVOL *pvol, ULONG ulCluster, PULONG pulNext)
{
    LINK link;
    APIRET rc = ReadLink(pvol, ulCluster, &link, pulNext);

    if (rc != NO_ERROR)
        return rc;
    return link == LINK_NEXT || link == LINK_END ? NO_ERROR : ERROR_INVALID_DATA;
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

/* The short name of entry pb, "NAME.EXT" without the blanks, into ab (12 bytes); its length. */
static size_t ShortName(const UCHAR *pb, UCHAR ab[12])
{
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
    return n;
}

/* Whether the short name of entry pb is pch. */
static bool ShortNameIs(const UCHAR *pb, const char *pch, size_t cch)
{
    UCHAR ab[12];
    size_t n = ShortName(pb, ab);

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

/* The clusters of a chain, in chain order until it is sorted for the lookups. */
typedef struct _CHAIN {
    ULONG *aul;
    ULONG c, cAlloc;
} CHAIN;

static bool Append(CHAIN *pchain, ULONG ul)
{
    if (pchain->c == pchain->cAlloc) {
        ULONG cAlloc = pchain->cAlloc != 0 ? pchain->cAlloc * 2 : 64;
        ULONG *aul = (ULONG *)realloc(pchain->aul, cAlloc * sizeof *aul);
        if (aul == NULL)
            return false;
        pchain->aul = aul;
        pchain->cAlloc = cAlloc;
    }
    pchain->aul[pchain->c++] = ul;
    return true;
}

static int CompareCluster(const void *pvA, const void *pvB)
{
    ULONG ulA = *(const ULONG *)pvA, ulB = *(const ULONG *)pvB;
    return ulA < ulB ? -1 : ulA > ulB;
}

/* The first cluster that the directory entry pb gives. */
static ULONG FirstClusterOf(const FATVOL *pvol, const UCHAR *pb)
{
    ULONG ul = Le16(pb + OFF_CLUSTER);
    return pvol->ulBits == 32 ? ul | (Le16(pb + OFF_CLUSTER_HI) & 0x0FFF) << 16 : ul;
}

/* The clusters a file of cb bytes takes. */
static ULONGLONG_IMG ClustersFor(const FATVOL *pvol, ULONGLONG_IMG cb)
{
    return (cb + pvol->cbCluster - 1) / pvol->cbCluster;
}

/* The clusters a directory may take: IMAGE_FAT_MAX_DIR_ENTRIES entries. */
static ULONG DirClusters(const FATVOL *pvol)
{
    return (IMAGE_FAT_MAX_DIR_ENTRIES * CB_ENTRY + pvol->cbCluster - 1) / pvol->cbCluster;
}

#define CHAIN_TOO_LONG ERROR_BUFFER_OVERFLOW /* CheckChain's own: a file's chain goes on */

/*
** Follows the chain from ulFirst of the file of cbFile bytes or (fDir) the
** directory named pchName (cchName bytes) in reasons into pchain, sorted at
** the end, and checks it: it starts and stays inside the volume, no cluster
** of it is marked free or bad in the FAT, it does not loop, and a file's
** has the clusters its size takes, a directory's at most DirClusters;
** ERROR_INVALID_DATA with the reason where not.  CHAIN_TOO_LONG, with the
** reason, where a file's goes on past its size without looping: pchain
** then holds the first cluster past it too.
*/
static APIRET CheckChain(FATVOL *pvol, ULONG ulFirst, ULONGLONG_IMG cbFile, bool fDir,
                         const char *pchName, int cchName, CHAIN *pchain, PSZ pszReason,
                         ULONG cbReason)
{
    ULONGLONG_IMG cWant = fDir ? 0 : ClustersFor(pvol, cbFile);
    ULONGLONG_IMG cMax = fDir ? DirClusters(pvol) : cWant;
    ULONG ul = ulFirst;

    pchain->c = 0;
    if (ul == 0 && (fDir || cWant > 0))
        return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                   "%.*s: its entry gives no cluster for its %llu bytes", cchName, pchName,
                   (unsigned long long)cbFile);
    if (ul == 0)
        return NO_ERROR;
    if (cWant > pvol->cClusters)
        return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                   "%.*s: its size (%llu bytes) is more than the volume holds", cchName, pchName,
                   (unsigned long long)cbFile);
    if (!fDir && cWant == 0)
        return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                   "%.*s: empty, yet its entry gives cluster %lu", cchName, pchName,
                   (unsigned long)ul);
    if (!IsCluster(pvol, ul))
        return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                   "%.*s: its chain starts outside the volume, at cluster %lu", cchName, pchName,
                   (unsigned long)ul);
    for (;;) {
        if (pchain->c == cMax) { /* it goes on past the clusters it may have */
            for (ULONG i = 0; i < pchain->c; i++)
                if (pchain->aul[i] == ul)
                    return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                               "%.*s: its chain loops back to cluster %lu", cchName, pchName,
                               (unsigned long)ul);
            if (fDir)
                return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                           "%.*s: its chain is longer than %d entries take", cchName, pchName,
                           IMAGE_FAT_MAX_DIR_ENTRIES);
            /* the cluster past the size kept, for CheckEntry to find whose it is */
            if (!Append(pchain, ul))
                return Say(pszReason, cbReason, ERROR_NOT_ENOUGH_MEMORY, "out of memory");
            qsort(pchain->aul, pchain->c, sizeof *pchain->aul, CompareCluster);
            return Say(pszReason, cbReason, CHAIN_TOO_LONG,
                       "%.*s: its chain has more clusters than its %llu bytes take", cchName,
                       pchName, (unsigned long long)cbFile);
        }
        if (!Append(pchain, ul))
            return Say(pszReason, cbReason, ERROR_NOT_ENOUGH_MEMORY, "out of memory");
        LINK link;
        ULONG ulNext;
        APIRET rc = ReadLink(pvol, ul, &link, &ulNext);
        if (rc != NO_ERROR)
            return Say(pszReason, cbReason, rc, "its FAT cannot be read");
        if (link == LINK_END)
            break;
        if (link != LINK_NEXT)
            return Say(
                pszReason, cbReason, ERROR_INVALID_DATA,
                link == LINK_FREE  ? "%.*s: cluster %lu of its chain is marked free in the FAT"
                : link == LINK_BAD ? "%.*s: cluster %lu of its chain is marked bad in the FAT"
                                   : "%.*s: the FAT leads its chain from cluster %lu out of "
                                     "the volume",
                cchName, pchName, (unsigned long)ul);
        ul = ulNext;
    }
    if (pchain->c < cWant)
        return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                   "%.*s: its chain ends after %lu of the %llu clusters its %llu bytes take",
                   cchName, pchName, (unsigned long)pchain->c, (unsigned long long)cWant,
                   (unsigned long long)cbFile);
    qsort(pchain->aul, pchain->c, sizeof *pchain->aul, CompareCluster);
    return NO_ERROR;
}

/* The search of a directory for an entry whose clusters meet a checked chain's. */
typedef struct _SHARE {
    const CHAIN *pchain;   /* sorted */
    ULONGLONG_IMG offSelf; /* the checked entry's own, passed over */
    ULONGLONG_IMG cSteps;  /* the clusters followed so far */
    const char *pchName;   /* the checked entry's path, for reasons */
    int cchName;
    int cchDir; /* its directory's part of it */
} SHARE;

/*
** Follows the clusters of the entries among the cb bytes at pb (at offBase
** of the volume): a file's as far as its size takes, a directory's up to
** DirClusters, each chain to its end, to a link that leads nowhere or to a
** loop (Brent's: the tortoise moved to the hare at each power of two);
** ERROR_INVALID_DATA where one of those clusters is the checked chain's,
** or where they come to more than the volume has (which sound chains, each
** cluster in one, never do).  "." and ".." are not followed: they name the
** directory itself and its parent.
*/
static APIRET ShareIn(FATVOL *pvol, SHARE *psh, const UCHAR *pb, ULONG cb, ULONGLONG_IMG offBase,
                      PSZ pszReason, ULONG cbReason)
{
    for (ULONG off = 0; off + CB_ENTRY <= cb; off += CB_ENTRY) {
        const UCHAR *pbEntry = pb + off;
        UCHAR bAttr = pbEntry[OFF_ATTR];
        if (pbEntry[0] == 0 || pbEntry[0] == 0xE5 || pbEntry[0] == '.' || bAttr == ATTR_LONG_NAME ||
            (bAttr & IMAGE_FAT_VOLUME) || offBase + off == psh->offSelf)
            continue;
        ULONG ul = FirstClusterOf(pvol, pbEntry), ulTortoise = ul, cPower = 1, cLam = 0;
        ULONGLONG_IMG cLeft = bAttr & IMAGE_FAT_DIRECTORY
                                  ? DirClusters(pvol)
                                  : ClustersFor(pvol, Le32(pbEntry + OFF_SIZE));
        if (cLeft == 0 && ul != 0)
            cLeft = 1; /* an empty file that gives a cluster all the same */
        for (; cLeft > 0 && IsCluster(pvol, ul); cLeft--) {
            if (++psh->cSteps > pvol->cClusters)
                return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                           "the entries of %.*s take more clusters than the volume has",
                           psh->cchDir > 0 ? psh->cchDir : 1, psh->pchName);
            if (bsearch(&ul, psh->pchain->aul, psh->pchain->c, sizeof ul, CompareCluster) != NULL) {
                UCHAR abName[12];
                char szName[13];
                size_t n = ShortName(pbEntry, abName);
                for (size_t i = 0; i < n; i++)
                    szName[i] = abName[i] >= 0x20 && abName[i] < 0x7F ? (char)abName[i] : '?';
                szName[n] = '\0';
                return Say(pszReason, cbReason, ERROR_INVALID_DATA,
                           "%.*s: cluster %lu of its chain is also %s's", psh->cchName,
                           psh->pchName, (unsigned long)ul, szName);
            }
            LINK link;
            ULONG ulNext;
            APIRET rc = ReadLink(pvol, ul, &link, &ulNext);
            if (rc != NO_ERROR)
                return Say(pszReason, cbReason, rc, "its FAT cannot be read");
            if (link != LINK_NEXT || ulNext == ulTortoise)
                break;
            if (++cLam == cPower) {
                ulTortoise = ulNext;
                cPower *= 2;
                cLam = 0;
            }
            ul = ulNext;
        }
    }
    return NO_ERROR;
}

/*
** Checks the entry pfe found in the directory at ulDir (0: the fixed root):
** its chain (CheckChain), and that no other entry of the directory has a
** cluster of it (ShareIn).  pchName: the entry's path, cchName bytes, the
** first cchDir its directory's.
*/
static APIRET CheckEntry(FATVOL *pvol, ULONG ulDir, const IMAGEFATENTRY *pfe, const char *pchName,
                         int cchName, int cchDir, PSZ pszReason, ULONG cbReason)
{
    CHAIN chain;
    bool fDir = (pfe->abEntry[OFF_ATTR] & IMAGE_FAT_DIRECTORY) != 0;

    memset(&chain, 0, sizeof chain);
    APIRET rc = CheckChain(pvol, ImageFatFirstCluster(pfe), ImageFatFileSize(pfe), fDir, pchName,
                           cchName, &chain, pszReason, cbReason);
    /* a chain that runs on past its size: into another entry's clusters, where they meet */
    bool fTooLong = rc == CHAIN_TOO_LONG;
    if (fTooLong)
        rc = NO_ERROR;
    SHARE sh = {&chain, pfe->offEntry, 0, pchName, cchName, cchDir};
    if (rc == NO_ERROR && chain.c > 0 && ulDir == 0) {
        ULONG cbRoot = pvol->cRootEntries * CB_ENTRY;
        for (ULONG off = 0; off < cbRoot && rc == NO_ERROR; off += IMAGE_FAT_MAX_READ) {
            ULONG cb = cbRoot - off < IMAGE_FAT_MAX_READ ? cbRoot - off : IMAGE_FAT_MAX_READ;
            rc = pvol->pfnRead(pvol->pv, pvol->offRoot + off,
                               (cb + CB_UNIT - 1) / CB_UNIT * CB_UNIT, pvol->abDir);
            if (rc != NO_ERROR)
                rc = Say(pszReason, cbReason, rc, "its root directory cannot be read");
            else
                rc = ShareIn(pvol, &sh, pvol->abDir, cb, pvol->offRoot + off, pszReason, cbReason);
        }
    }
    /* the directory's own chain has been checked, as the entry in its parent or as the root */
    for (ULONG ul = ulDir, c = 0; rc == NO_ERROR && chain.c > 0 && ul != 0 && c < DirClusters(pvol);
         c++) {
        ULONGLONG_IMG off = pvol->offData + (ULONGLONG_IMG)(ul - 2) * pvol->cbCluster;
        rc = pvol->pfnRead(pvol->pv, off, pvol->cbCluster, pvol->abDir);
        if (rc != NO_ERROR)
            rc = Say(pszReason, cbReason, rc, "a directory cannot be read");
        else
            rc = ShareIn(pvol, &sh, pvol->abDir, pvol->cbCluster, off, pszReason, cbReason);
        if (rc == NO_ERROR && NextCluster(pvol, ul, &ul) != NO_ERROR)
            rc = Say(pszReason, cbReason, ERROR_INVALID_DATA, "its FAT cannot be read");
    }
    free(chain.aul);
    return fTooLong && rc == NO_ERROR ? ERROR_INVALID_DATA : rc; /* the reason CheckChain's */
}

/*
** The walk from the root to the entry of pszPath (ImageFatFindEntry), on a
** volume whose boot sector has been read; fCheck: each entry on the way
** checked (CheckEntry), the FAT32 root's chain first, and a path this does
** not take is ERROR_INVALID_PARAMETER, since ERROR_INVALID_DATA says that
** the volume is broken.
*/
static APIRET Walk(FATVOL *pvol, PCSZ pszPath, bool fCheck, IMAGEFATENTRY *pfe, PSZ pszReason,
                   ULONG cbReason)
{
    APIRET rcPath = fCheck ? ERROR_INVALID_PARAMETER : ERROR_INVALID_DATA, rc = NO_ERROR;
    ULONG ulDir = pvol->ulRootCluster;
    const char *pch = pszPath;

    if (*pch != '/')
        return Say(pszReason, cbReason, rcPath, "not a path from the root");
    if (fCheck && ulDir != 0) {
        CHAIN chain;
        memset(&chain, 0, sizeof chain);
        rc = CheckChain(pvol, ulDir, 0, true, "/", 1, &chain, pszReason, cbReason);
        free(chain.aul);
    }
    while (rc == NO_ERROR) {
        size_t cch = strcspn(++pch, "/");
        bool fLast = pch[cch] == '\0';
        if (cch == 0 || cch > CCH_LONG_MAX) {
            rc = Say(pszReason, cbReason, rcPath, "a name of the path is %s",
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
        } else if (!(bAttr & IMAGE_FAT_DIRECTORY)) {
            rc = Say(pszReason, cbReason, ERROR_PATH_NOT_FOUND, "%.*s is not a directory", (int)cch,
                     pch);
        } else if (!IsCluster(pvol, ImageFatFirstCluster(pfe))) {
            rc = Say(pszReason, cbReason, ERROR_INVALID_DATA,
                     "the directory %.*s starts outside the volume", (int)cch, pch);
        }
        if (rc == NO_ERROR && fCheck)
            rc = CheckEntry(pvol, ulDir, pfe, pszPath, (int)(pch + cch - pszPath),
                            (int)(pch - 1 - pszPath), pszReason, cbReason);
        if (fLast)
            break;
        ulDir = ImageFatFirstCluster(pfe);
        pch += cch;
    }
    return rc;
}

/* A FATVOL for the volume, its boot sector read (*pprc its code; NULL: out of memory). */
static FATVOL *OpenVolume(PFNIMAGEFATREAD pfnRead, PVOID pv, ULONGLONG_IMG cbVolume, APIRET *prc,
                          PSZ pszReason, ULONG cbReason)
{
    FATVOL *pvol = (FATVOL *)malloc(sizeof *pvol);

    Say(pszReason, cbReason, NO_ERROR, "%s", "");
    if (pvol == NULL) {
        *prc = Say(pszReason, cbReason, ERROR_NOT_ENOUGH_MEMORY, "out of memory");
        return NULL;
    }
    memset(pvol, 0, sizeof *pvol);
    pvol->pfnRead = pfnRead;
    pvol->pv = pv;
    *prc = ReadBootSector(pvol, cbVolume, pszReason, cbReason);
    return pvol;
}

APIRET ImageFatFindEntry(PFNIMAGEFATREAD pfnRead, PVOID pv, ULONGLONG_IMG cbVolume, PCSZ pszPath,
                         IMAGEFATENTRY *pfe, PSZ pszReason, ULONG cbReason)
{
    APIRET rc;

    memset(pfe, 0, sizeof *pfe);
    FATVOL *pvol = OpenVolume(pfnRead, pv, cbVolume, &rc, pszReason, cbReason);
    if (pvol == NULL)
        return rc;
    pfe->ulFatBits = pvol->ulBits;
    if (rc == NO_ERROR)
        rc = Walk(pvol, pszPath, false, pfe, pszReason, cbReason);
    free(pvol);
    return rc;
}

APIRET ImageFatCheckPath(PFNIMAGEFATREAD pfnRead, PVOID pv, ULONGLONG_IMG cbVolume, PCSZ pszPath,
                         PSZ pszReason, ULONG cbReason)
{
    IMAGEFATENTRY fe;
    APIRET rc;

    memset(&fe, 0, sizeof fe);
    FATVOL *pvol = OpenVolume(pfnRead, pv, cbVolume, &rc, pszReason, cbReason);
    if (pvol == NULL)
        return rc;
    fe.ulFatBits = pvol->ulBits;
    if (rc == ERROR_INVALID_DATA && pvol->fUnsupported)
        rc = ERROR_NOT_SUPPORTED;
    else if (rc == NO_ERROR && pvol->fDirty)
        rc = Say(pszReason, cbReason, ERROR_INVALID_DATA,
                 "its dirty bit is set: it was not cleanly unmounted");
    else if (rc == NO_ERROR)
        rc = Walk(pvol, pszPath, true, &fe, pszReason, cbReason);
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
