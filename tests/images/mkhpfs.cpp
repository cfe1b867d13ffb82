/* mkhpfs: formats an empty HPFS volume in a byte range of an image, for the
 * tests of CONFIG.SYS on HPFS drives.  The volume holds what a freshly
 * formatted one holds: the boot block, the super block and the spare
 * block, the hotfix list with its spare sectors, the list of the band
 * bitmaps and the bitmaps, the bad block list, the code page directory
 * and one code page (850), the spare dnodes, the directory band with its
 * bitmap, and the root directory: its fnode and its one dnode holding the
 * ".." entry and the end entry.  Every sector is in volume-relative terms
 * (LSN); a band is 16384 sectors with a bitmap of 2048 bytes, a set bit a
 * free sector. */
#include "diskbytes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#define BAND_SECTORS 16384
#define BITMAP_SECTORS 4 /* a band's bitmap, the list of them, a dnode */
#define DNODE_SECTORS 4
#define DNODE_BYTES (DNODE_SECTORS * SECTOR_BYTES)
#define HOTFIX_SPARES 20
#define SPARE_DNODES 20
#define MAX_DIR_BAND 0x4000 /* sectors */
#define MAX_VOLUME_BYTES (64ull << 30)

#define LSN_BOOT 0
#define LSN_SUPER 16
#define LSN_SPARE 17
#define LSN_HOTFIX_LIST 18 /* 4 sectors, its spares after it */

#define SUPER_MAGIC 0xF995E849u
#define SUPER_MAGIC1 0xFA53E9C5u
#define SPARE_MAGIC 0xF9911849u
#define SPARE_MAGIC1 0xFA5229C5u
#define FNODE_MAGIC 0xF7E40AAEu
#define DNODE_MAGIC 0x77E40AAEu
#define CP_DIR_MAGIC 0x494521F7u
#define CP_DATA_MAGIC 0x894521F7u
#define CODE_PAGE 850

/* Where the volume's structures lie. */
typedef struct {
    uint32_t cSectors;
    uint32_t cBands;
    uint32_t lsnHotfixSpares;
    uint32_t lsnBitmapList, cBitmapListSectors;
    uint32_t lsnBitmaps; /* band i's bitmap at lsnBitmaps + 4 * i */
    uint32_t lsnBadList;
    uint32_t lsnCpDir, lsnCpData;
    uint32_t lsnSpareDnodes;
    uint32_t lsnDirBandBitmap;
    uint32_t lsnDirBand, cDirBand;
    uint32_t lsnRootFnode;
    uint32_t lsnRootDnode;
    uint32_t lsnFirstFree; /* everything before it is in use */
} LAYOUT;

static const char *pszProg = "mkhpfs";

/* Upper case of code page 850's bytes 0x80 to 0xFF. */
static const unsigned char abUpper850[128] = {
    0x80, 0x9A, 0x90, 0xB6, 0x8E, 0xB7, 0x8F, 0x80, 0xD2, 0xD3, 0xD4, 0xD8, 0xD7, 0xDE, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0xE2, 0x99, 0xE3, 0xEA, 0xEB, 0x98, 0x99, 0x9A, 0x9D, 0x9C, 0x9D, 0x9E, 0x9F,
    0xB5, 0xD6, 0xE0, 0xE9, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC7, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD1, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE5, 0xE5, 0xE6, 0xE8, 0xE8, 0xE9, 0xEA, 0xEB, 0xED, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

static uint32_t Align4(uint32_t lsn)
{
    return (lsn + 3) & ~3u;
}

/* Places the structures one after the other from LSN 18 on, the band
 * bitmaps together rather than at the bands' edges.  The directory band
 * gets a sixty-fourth of the volume, at least 32 dnodes and at most what
 * its bitmap and the drivers allow. */
static int PlanLayout(uint32_t cSectors, LAYOUT *pLayout)
{
    LAYOUT *p = pLayout;
    memset(p, 0, sizeof(*p));
    p->cSectors = cSectors;
    p->cBands = (cSectors + BAND_SECTORS - 1) / BAND_SECTORS;
    p->lsnHotfixSpares = LSN_HOTFIX_LIST + 4;
    p->lsnBitmapList = Align4(p->lsnHotfixSpares + HOTFIX_SPARES);
    p->cBitmapListSectors = BITMAP_SECTORS * ((p->cBands + 511) / 512);
    p->lsnBitmaps = p->lsnBitmapList + p->cBitmapListSectors;
    p->lsnBadList = p->lsnBitmaps + BITMAP_SECTORS * p->cBands;
    p->lsnCpDir = p->lsnBadList + 4;
    p->lsnCpData = p->lsnCpDir + 1;
    p->lsnSpareDnodes = Align4(p->lsnCpData + 1);
    p->lsnDirBandBitmap = p->lsnSpareDnodes + SPARE_DNODES * DNODE_SECTORS;
    p->lsnDirBand = p->lsnDirBandBitmap + 4;
    uint32_t cDirBand = cSectors / 64 & ~3u;
    if (cDirBand < 32 * DNODE_SECTORS)
        cDirBand = 32 * DNODE_SECTORS;
    if (cDirBand > MAX_DIR_BAND)
        cDirBand = MAX_DIR_BAND;
    p->cDirBand = cDirBand;
    p->lsnRootDnode = p->lsnDirBand;
    p->lsnRootFnode = p->lsnDirBand + cDirBand;
    p->lsnFirstFree = p->lsnRootFnode + 1;
    if (p->lsnFirstFree + 64 > cSectors) {
        fprintf(stderr, "%s: %llu bytes are too few for an HPFS volume (%llu at least)\n", pszProg,
                (unsigned long long)cSectors * SECTOR_BYTES,
                (unsigned long long)(p->lsnFirstFree + 64) * SECTOR_BYTES);
        return -1;
    }
    return 0;
}

/* The boot block: a BIOS parameter block as OS/2 writes it for HPFS (no
 * FATs, the geometry of the disk, the sectors before the volume), the
 * serial number, the label, "HPFS" as its file system. */
static void BootBlock(unsigned char *pb, const LAYOUT *p, uint64_t offVolume, uint32_t ulSerial,
                      const char *pszLabel)
{
    pb[0] = 0xEB;
    pb[1] = 0x3C;
    pb[2] = 0x90;
    memcpy(pb + 3, "IBM 20.0", 8);
    PutU16(pb + 0x0B, SECTOR_BYTES);
    pb[0x0D] = 1; /* sectors a cluster */
    PutU16(pb + 0x0E, 0);
    pb[0x10] = 0; /* FATs */
    PutU16(pb + 0x11, 0);
    PutU16(pb + 0x13, p->cSectors < 0x10000 ? (uint16_t)p->cSectors : 0);
    pb[0x15] = 0xF8;
    PutU16(pb + 0x16, 0);
    PutU16(pb + 0x18, 63);
    PutU16(pb + 0x1A, 255);
    PutU32(pb + 0x1C, (uint32_t)(offVolume / SECTOR_BYTES));
    PutU32(pb + 0x20, p->cSectors < 0x10000 ? 0 : p->cSectors);
    pb[0x24] = 0x80; /* drive */
    pb[0x25] = 0;
    pb[0x26] = 0x28; /* the extended BPB of HPFS */
    PutU32(pb + 0x27, ulSerial);
    memset(pb + 0x2B, ' ', 11);
    memcpy(pb + 0x2B, pszLabel, strlen(pszLabel));
    memcpy(pb + 0x36, "HPFS    ", 8);
    pb[0x3E] = 0xF4; /* hlt: this volume does not boot */
    pb[510] = 0x55;
    pb[511] = 0xAA;
}

static void SuperBlock(unsigned char *pb, const LAYOUT *p, uint32_t ulNow)
{
    PutU32(pb + 0x00, SUPER_MAGIC);
    PutU32(pb + 0x04, SUPER_MAGIC1);
    pb[0x08] = 2; /* version */
    pb[0x09] = 2; /* functional version: a volume under 4 GiB */
    PutU32(pb + 0x0C, p->lsnRootFnode);
    PutU32(pb + 0x10, p->cSectors);
    PutU32(pb + 0x14, 0); /* bad sectors */
    PutU32(pb + 0x18, p->lsnBitmapList);
    PutU32(pb + 0x20, p->lsnBadList);
    PutU32(pb + 0x28, ulNow); /* last chkdsk */
    PutU32(pb + 0x2C, 0);     /* last optimisation */
    PutU32(pb + 0x30, p->cDirBand);
    PutU32(pb + 0x34, p->lsnDirBand);
    PutU32(pb + 0x38, p->lsnDirBand + p->cDirBand - 1);
    PutU32(pb + 0x3C, p->lsnDirBandBitmap);
}

/* The spare block: clean, no hotfix in use, every spare dnode free. */
static void SpareBlock(unsigned char *pb, const LAYOUT *p)
{
    PutU32(pb + 0x00, SPARE_MAGIC);
    PutU32(pb + 0x04, SPARE_MAGIC1);
    pb[0x08] = 0; /* not dirty, no hotfix, no bad sector */
    PutU32(pb + 0x0C, LSN_HOTFIX_LIST);
    PutU32(pb + 0x10, 0); /* hotfixes in use */
    PutU32(pb + 0x14, HOTFIX_SPARES);
    PutU32(pb + 0x18, SPARE_DNODES); /* free ones */
    PutU32(pb + 0x1C, SPARE_DNODES);
    PutU32(pb + 0x20, p->lsnCpDir);
    PutU32(pb + 0x24, 1); /* code pages */
    for (uint32_t i = 0; i < SPARE_DNODES; i++)
        PutU32(pb + 0x6C + 4 * i, p->lsnSpareDnodes + DNODE_SECTORS * i);
}

/* The hotfix list: the sectors replaced (none yet), their replacements
 * (the spare sectors), the fnodes they belong to (none). */
static void HotfixList(unsigned char *pb, const LAYOUT *p)
{
    for (uint32_t i = 0; i < HOTFIX_SPARES; i++)
        PutU32(pb + 4 * (HOTFIX_SPARES + i), p->lsnHotfixSpares + i);
}

static void CodePages(unsigned char *pbDir, unsigned char *pbData, const LAYOUT *p)
{
    PutU32(pbDir + 0x00, CP_DIR_MAGIC);
    PutU32(pbDir + 0x04, 1);
    PutU16(pbDir + 0x10, 0); /* index */
    PutU16(pbDir + 0x12, CODE_PAGE);
    PutU32(pbDir + 0x14, 0); /* bounds, as in the data sector */
    PutU32(pbDir + 0x18, p->lsnCpData);
    PutU16(pbDir + 0x1C, 0); /* its place in that sector */
    PutU32(pbData + 0x00, CP_DATA_MAGIC);
    PutU32(pbData + 0x04, 1);
    PutU16(pbData + 0x14, 0x1A); /* where the entry starts */
    PutU16(pbData + 0x1A, 0);    /* index */
    PutU16(pbData + 0x1C, CODE_PAGE);
    PutU16(pbData + 0x1E, 0);
    memcpy(pbData + 0x20, abUpper850, sizeof(abUpper850));
}

/* The root directory's fnode: a directory, its parent itself, its one run
 * the root dnode. */
static void RootFnode(unsigned char *pb, const LAYOUT *p)
{
    PutU32(pb + 0x00, FNODE_MAGIC);
    PutU32(pb + 0x1C, p->lsnRootFnode);
    pb[0x37] = 0x01; /* a directory */
    pb[0x38] = 0x20; /* its allocation tree is held by an fnode */
    pb[0x3C] = 7;    /* free runs */
    pb[0x3D] = 1;    /* used runs */
    PutU16(pb + 0x3E, 8 + 12);
    PutU32(pb + 0x40, 0);
    PutU32(pb + 0x44, DNODE_SECTORS);
    PutU32(pb + 0x48, p->lsnRootDnode);
    PutU16(pb + 0xB8, 0xC4); /* where extended attributes would start */
}

/* A directory entry at pb: its length (31 bytes and the name, to a
 * multiple of 4). */
static uint32_t Dirent(unsigned char *pb, unsigned char bFlags, unsigned char bAttr,
                       uint32_t lsnFnode, uint32_t ulTime, const unsigned char *pbName,
                       unsigned char cbName)
{
    uint32_t cb = (31u + cbName + 3u) & ~3u;
    PutU16(pb + 0x00, (uint16_t)cb);
    pb[0x02] = bFlags;
    pb[0x03] = bAttr;
    PutU32(pb + 0x04, lsnFnode);
    PutU32(pb + 0x08, ulTime); /* written */
    PutU32(pb + 0x0C, 0);      /* size */
    PutU32(pb + 0x10, ulTime); /* read */
    PutU32(pb + 0x14, ulTime); /* created */
    pb[0x1E] = cbName;
    memcpy(pb + 0x1F, pbName, cbName);
    return cb;
}

/* The root dnode: the top of the tree, under the root fnode, with the
 * ".." entry (named 01 01, the root itself) and the end entry (FF). */
static void RootDnode(unsigned char *pb, const LAYOUT *p, uint32_t ulTime)
{
    static const unsigned char abDotDot[2] = {0x01, 0x01}, abEnd[1] = {0xFF};
    uint32_t off = 20;
    PutU32(pb + 0x00, DNODE_MAGIC);
    pb[0x08] = 0x01; /* the top dnode */
    PutU32(pb + 0x0C, p->lsnRootFnode);
    PutU32(pb + 0x10, p->lsnRootDnode);
    off += Dirent(pb + off, 0x01, 0x10, p->lsnRootFnode, ulTime, abDotDot, 2);
    off += Dirent(pb + off, 0x08, 0x00, 0, ulTime, abEnd, 1);
    PutU32(pb + 0x04, off);
}

static void MarkUsed(unsigned char *pbBitmaps, uint32_t lsn, uint32_t c)
{
    for (uint32_t i = lsn; i < lsn + c; i++)
        pbBitmaps[i / 8] &= (unsigned char)~(1u << (i % 8));
}

/* The band bitmaps, one after the other: every sector free but the
 * structures before lsnFirstFree and the sectors past the volume's end. */
static unsigned char *Bitmaps(const LAYOUT *p)
{
    size_t cb = (size_t)p->cBands * BAND_SECTORS / 8;
    unsigned char *pb = (unsigned char *)malloc(cb);
    if (!pb)
        return NULL;
    memset(pb, 0xFF, cb);
    MarkUsed(pb, 0, p->lsnFirstFree);
    MarkUsed(pb, p->cSectors, p->cBands * BAND_SECTORS - p->cSectors);
    return pb;
}

typedef struct {
    int fd;
    const char *pszImage;
    uint64_t offVolume;
} VOLUME;

static int Put(const VOLUME *pVol, uint32_t lsn, const void *pv, size_t cb)
{
    if (WriteAt(pVol->fd, pv, cb, pVol->offVolume + (uint64_t)lsn * SECTOR_BYTES) != 0) {
        fprintf(stderr, "%s: %s: %s\n", pszProg, pVol->pszImage, strerror(errno));
        return -1;
    }
    return 0;
}

/* Zeroes the structures' sectors, then writes each. */
static int Format(const VOLUME *pVol, const LAYOUT *p, const char *pszLabel)
{
    uint32_t ulNow = (uint32_t)time(NULL);
    uint32_t ulSerial = ulNow ^ (uint32_t)pVol->offVolume ^ 0x48504653u;
    unsigned char *pbZero = (unsigned char *)calloc(p->lsnFirstFree, SECTOR_BYTES);
    unsigned char *pbBitmaps = Bitmaps(p);
    int rc = -1;
    if (!pbZero || !pbBitmaps) {
        fprintf(stderr, "%s: out of memory\n", pszProg);
        goto done;
    }
    if (Put(pVol, 0, pbZero, (size_t)p->lsnFirstFree * SECTOR_BYTES) != 0)
        goto done;
    {
        unsigned char ab[DNODE_BYTES];
        memset(ab, 0, sizeof(ab));
        BootBlock(ab, p, pVol->offVolume, ulSerial, pszLabel);
        if (Put(pVol, LSN_BOOT, ab, SECTOR_BYTES) != 0)
            goto done;
        memset(ab, 0, sizeof(ab));
        SuperBlock(ab, p, ulNow);
        if (Put(pVol, LSN_SUPER, ab, SECTOR_BYTES) != 0)
            goto done;
        memset(ab, 0, sizeof(ab));
        SpareBlock(ab, p);
        if (Put(pVol, LSN_SPARE, ab, SECTOR_BYTES) != 0)
            goto done;
        memset(ab, 0, sizeof(ab));
        HotfixList(ab, p);
        if (Put(pVol, LSN_HOTFIX_LIST, ab, 4 * SECTOR_BYTES) != 0)
            goto done;
        memset(ab, 0, sizeof(ab));
        CodePages(ab, ab + SECTOR_BYTES, p);
        if (Put(pVol, p->lsnCpDir, ab, 2 * SECTOR_BYTES) != 0)
            goto done;
        memset(ab, 0, sizeof(ab));
        RootFnode(ab, p);
        if (Put(pVol, p->lsnRootFnode, ab, SECTOR_BYTES) != 0)
            goto done;
        memset(ab, 0, sizeof(ab));
        RootDnode(ab, p, ulNow);
        if (Put(pVol, p->lsnRootDnode, ab, DNODE_BYTES) != 0)
            goto done;
        /* The directory band's bitmap: a set bit a free dnode, the first
         * one the root's. */
        memset(ab, 0, sizeof(ab));
        for (uint32_t i = 1; i < p->cDirBand / DNODE_SECTORS; i++)
            ab[i / 8] |= (unsigned char)(1u << (i % 8));
        if (Put(pVol, p->lsnDirBandBitmap, ab, 4 * SECTOR_BYTES) != 0)
            goto done;
    }
    {
        size_t cbList = (size_t)p->cBitmapListSectors * SECTOR_BYTES;
        unsigned char *pbList = pbZero; /* large enough: the list lies in it */
        memset(pbList, 0, cbList);
        for (uint32_t i = 0; i < p->cBands; i++)
            PutU32(pbList + 4 * i, p->lsnBitmaps + BITMAP_SECTORS * i);
        if (Put(pVol, p->lsnBitmapList, pbList, cbList) != 0 ||
            Put(pVol, p->lsnBitmaps, pbBitmaps, (size_t)p->cBands * BAND_SECTORS / 8) != 0)
            goto done;
    }
    rc = 0;
done:
    free(pbZero);
    free(pbBitmaps);
    return rc;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf("Usage: %s IMAGE OFFSET SIZE [LABEL]\n"
               "Formats an empty HPFS volume in the bytes [OFFSET, OFFSET+SIZE) of IMAGE.\n",
               pszProg);
        return 0;
    }
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "%s: IMAGE OFFSET SIZE [LABEL]\n", pszProg);
        return 2;
    }
    uint64_t off, cb;
    if (ParseCount(argv[2], &off) != 0 || off % SECTOR_BYTES != 0) {
        fprintf(stderr, "%s: '%s': not an offset in whole sectors\n", pszProg, argv[2]);
        return 2;
    }
    if (ParseCount(argv[3], &cb) != 0 || cb > MAX_VOLUME_BYTES) {
        fprintf(stderr, "%s: '%s': not a size up to 64 GiB, HPFS's largest\n", pszProg, argv[3]);
        return 2;
    }
    const char *pszLabel = argc == 5 ? argv[4] : "";
    if (strlen(pszLabel) > 11) {
        fprintf(stderr, "%s: '%s': a label has at most 11 bytes\n", pszProg, pszLabel);
        return 2;
    }
    LAYOUT layout;
    if (PlanLayout((uint32_t)(cb / SECTOR_BYTES), &layout) != 0)
        return 2;
    VOLUME vol = {-1, argv[1], off};
    vol.fd = open(argv[1], O_WRONLY | O_CLOEXEC);
    struct stat st;
    if (vol.fd < 0 || fstat(vol.fd, &st) != 0) {
        fprintf(stderr, "%s: %s: %s\n", pszProg, argv[1], strerror(errno));
        return 2;
    }
    if (S_ISREG(st.st_mode) && (uint64_t)st.st_size < off + cb) {
        fprintf(stderr, "%s: %s: smaller than the end of the volume (%llu bytes)\n", pszProg,
                argv[1], (unsigned long long)(off + cb));
        close(vol.fd);
        return 2;
    }
    int rc = Format(&vol, &layout, pszLabel);
    if (close(vol.fd) != 0 && rc == 0) {
        fprintf(stderr, "%s: %s: %s\n", pszProg, argv[1], strerror(errno));
        rc = -1;
    }
    return rc == 0 ? 0 : 2;
}
