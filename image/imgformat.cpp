/*
** Formats of disk images and the refusal of those that name other files
** (imgformat.h).  Every field is read with a bound: whatever the header
** says, at most a few kilobytes are read.
*/
#include "imgformat.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13
#endif

// Tells an image's format from its first 512 bytes and, for VHD, its last 512, then looks further
// only into structures that can name another file. ImageCheckFormat settles on a format and passes
// the header it has already read to CheckQcow2 or CheckVmdk, while VDI and VHD are judged on the
// spot from the bytes at hand. Refusals go out through Refuse, which pairs the reason text with
// ERROR_ACCESS_DENIED. ImageDiskSize stands apart and reads what it needs again. File data is read
// with pread at explicit offsets, so the descriptor's file position is neither used nor moved.
static const char *const apszFormat[] = {"raw", "qcow2", "vdi", "vmdk", "vpc"};

// The comparison is case-sensitive and needs a real string; ImageCheckFormat tests for NULL before
// calling.
BOOL ImageFormatKnown(PCSZ pszFormat)
{
    for (const char *psz : apszFormat)
        if (strcmp(psz, pszFormat) == 0)
            return TRUE;
    return FALSE;
}

// Big-endian, as qcow2 and VHD store numbers: the bytes 00 01 00 00 give 65536. More than 8 bytes
// would push the first ones out of the result.
static unsigned long long Be(const unsigned char *pb, int cb)
{
    unsigned long long ull = 0;
    for (int i = 0; i < cb; i++)
        ull = ull << 8 | pb[i];
    return ull;
}

// Little-endian, for VMDK and VDI: starting at the last byte makes it the most significant, so 00
// 02 gives 512.
static unsigned long long Le(const unsigned char *pb, int cb)
{
    unsigned long long ull = 0;
    for (int i = cb - 1; i >= 0; i--)
        ull = ull << 8 | pb[i];
    return ull;
}

/* Reads cb bytes at off; the count read (short at the end of the file), -1 on error. */
static long ReadAt(int fd, void *pv, size_t cb, unsigned long long off)
{
    size_t cbDone = 0;
    while (cbDone < cb) {
        ssize_t c = pread(fd, (char *)pv + cbDone, cb - cbDone, (off_t)(off + cbDone));
        if (c < 0 && errno == EINTR)
            continue;
        if (c < 0)
            return -1;
        // End of file ends the loop without an error, so callers must compare the count with what
        // they asked for.
        if (c == 0)
            break;
        cbDone += (size_t)c;
    }
    return (long)cbDone;
}

// Truncated headers and unreadable descriptors come through here too: an image that cannot be
// judged is refused like one that names another file.
static APIRET Refuse(PSZ pszReason, ULONG cbReason, PCSZ pszWhy)
{
    snprintf(pszReason, cbReason, "%s", pszWhy);
    return ERROR_ACCESS_DENIED;
}

/* A header qemu would not open: "the FORMAT header is damaged: " and the reason. */
static APIRET Damaged(PSZ pszReason, ULONG cbReason, PCSZ pszFormat, const char *pszWhy, ...)
    __attribute__((format(printf, 4, 5)));
static APIRET Damaged(PSZ pszReason, ULONG cbReason, PCSZ pszFormat, const char *pszWhy, ...)
{
    va_list va;
    int cch = snprintf(pszReason, cbReason, "the %s header is damaged: ", pszFormat);

    if (cch >= 0 && (ULONG)cch < cbReason) {
        va_start(va, pszWhy);
        vsnprintf(pszReason + cch, cbReason - (ULONG)cch, pszWhy, va);
        va_end(va);
    }
    return ERROR_INVALID_DATA;
}

static bool PowerOfTwo(unsigned long long ull)
{
    return ull != 0 && (ull & (ull - 1)) == 0;
}

/*
** The qcow2 header's own fields (the qcow2 format's description, as qemu
** reads it): version 2 or 3, clusters of 2^9 to 2^21 bytes, a version 3
** header of 104 bytes at least and within its first cluster, no
** incompatible feature qemu does not know (bits 0 to 4: dirty, corrupt,
** external data, compression type, extended L2 entries), an encryption
** method qemu knows (0 to 2), a refcount width of 64 bits at most, the L1
** and refcount tables at cluster boundaries, the L1 table large enough for
** the disk's size.
*/
static APIRET CheckQcow2Header(const unsigned char *pb, PSZ pszReason, ULONG cbReason)
{
    unsigned long long ulVersion = Be(pb + 4, 4), cBits = Be(pb + 20, 4);

    if (ulVersion != 2 && ulVersion != 3)
        return Damaged(pszReason, cbReason, "qcow2", "version %llu (qcow2 has 2 and 3)", ulVersion);
    if (cBits < 9 || cBits > 21)
        return Damaged(pszReason, cbReason, "qcow2",
                       "a cluster size of 2^%llu (qcow2 takes 2^9 to 2^21)", cBits);
    unsigned long long cbCluster = 1ull << cBits, cbDisk = Be(pb + 24, 8);
    unsigned long long ulCrypt = Be(pb + 32, 4), cL1 = Be(pb + 36, 4);
    unsigned long long offL1 = Be(pb + 40, 8), offRefcount = Be(pb + 48, 8);
    unsigned long long flIncompatible = ulVersion >= 3 ? Be(pb + 72, 8) : 0;
    if (ulVersion >= 3) {
        unsigned long long cbHeader = Be(pb + 100, 4), ulOrder = Be(pb + 96, 4);
        if (cbHeader < 104 || cbHeader > cbCluster)
            return Damaged(pszReason, cbReason, "qcow2",
                           "a header length of %llu (104 bytes up to a cluster)", cbHeader);
        if ((flIncompatible & ~0x1Full) != 0)
            return Damaged(pszReason, cbReason, "qcow2",
                           "incompatible features qemu does not know (0x%llx)",
                           flIncompatible & ~0x1Full);
        if (ulOrder > 6)
            return Damaged(pszReason, cbReason, "qcow2",
                           "a refcount width of 2^%llu bits (64 at most)", ulOrder);
    }
    if (ulCrypt > 2)
        return Damaged(pszReason, cbReason, "qcow2", "an encryption method %llu qemu does not know",
                       ulCrypt);
    if (offL1 % cbCluster != 0)
        return Damaged(pszReason, cbReason, "qcow2", "its L1 table is not at a cluster boundary");
    if (offRefcount % cbCluster != 0)
        return Damaged(pszReason, cbReason, "qcow2",
                       "its refcount table is not at a cluster boundary");
    /* each L1 entry covers an L2 table's entries (8 bytes, 16 with extended L2) of a cluster */
    unsigned long long cbPerL1 = cbCluster * (cbCluster / ((flIncompatible & 0x10) ? 16 : 8));
    if (cL1 < (cbDisk + cbPerL1 - 1) / cbPerL1)
        return Damaged(pszReason, cbReason, "qcow2",
                       "its L1 table (%llu entries) is too small for its disk of %llu bytes", cL1,
                       cbDisk);
    return NO_ERROR;
}

/* qcow2: its header (CheckQcow2Header), a backing file, an external data file (feature bit or
   header extension). */
static APIRET CheckQcow2(int fd, const unsigned char *pb, long cb, PSZ pszReason, ULONG cbReason)
{
    static const char szOther[] = "the qcow2 image names another file (a backing file)";
    if (cb < 72)
        return Refuse(pszReason, cbReason, "the qcow2 header is truncated");
    unsigned long long ulVersion = Be(pb + 4, 4);
    if (ulVersion >= 3 && cb < 104)
        return Refuse(pszReason, cbReason, "the qcow2 header is truncated");
    APIRET rc = CheckQcow2Header(pb, pszReason, cbReason);
    if (rc != NO_ERROR)
        return rc;
    if (Be(pb + 8, 8) != 0 || Be(pb + 16, 4) != 0)
        return Refuse(pszReason, cbReason, szOther);
    unsigned long long offExt = 72;
    if (ulVersion >= 3) {
        if ((Be(pb + 72, 8) & 0x4) != 0)
            return Refuse(pszReason, cbReason,
                          "the qcow2 image keeps its data in another file (an external data file)");
        offExt = Be(pb + 100, 4);
    }
    /* the header extensions, each type, length and padded data, within the first cluster */
    unsigned long long cbCluster = 1ull << (Be(pb + 20, 4) & 63);
    for (int i = 0; i < 64 && offExt + 8 <= cbCluster && offExt + 8 <= 65536; i++) {
        unsigned char abExt[8];
        if (ReadAt(fd, abExt, sizeof abExt, offExt) != (long)sizeof abExt)
            return Refuse(pszReason, cbReason, "the qcow2 header is truncated");
        unsigned long long ulType = Be(abExt, 4), cbData = Be(abExt + 4, 4);
        if (ulType == 0)
            return NO_ERROR;
        if (ulType == 0x44415441) /* "DATA": the external data file's name */
            return Refuse(pszReason, cbReason,
                          "the qcow2 image keeps its data in another file (an external data file)");
        offExt += 8 + ((cbData + 7) & ~7ull);
    }
    return NO_ERROR;
}

/* VMDK: a hosted sparse extent with its descriptor inside, naming no parent and no other extent. */
static APIRET CheckVmdk(int fd, const unsigned char *pb, long cb, PSZ pszReason, ULONG cbReason)
{
    static char szDesc[64 * 1024 + 1];
    if (cb < 48)
        return Refuse(pszReason, cbReason, "the VMDK header is truncated");
    unsigned long long ulVersion = Le(pb + 4, 4);
    if (ulVersion < 1 || ulVersion > 3)
        return Damaged(pszReason, cbReason, "VMDK", "version %llu (VMDK has 1 to 3)", ulVersion);
    unsigned long long offDesc = Le(pb + 28, 8) * 512, cbDesc = Le(pb + 36, 8) * 512;
    if (offDesc == 0 || cbDesc == 0)
        return Refuse(pszReason, cbReason, "the VMDK image has no descriptor of its own");
    if (cbDesc > sizeof szDesc - 1)
        cbDesc = sizeof szDesc - 1;
    long cbRead = ReadAt(fd, szDesc, (size_t)cbDesc, offDesc);
    if (cbRead <= 0)
        return Refuse(pszReason, cbReason, "the VMDK descriptor cannot be read");
    szDesc[cbRead] = '\0';
    int cExtents = 0;
    for (char *psz = szDesc; *psz != '\0';) {
        size_t cch = strcspn(psz, "\n");
        char chEnd = psz[cch];
        psz[cch] = '\0';
        while (*psz == ' ' || *psz == '\t')
            psz++;
        if (strncmp(psz, "parentFileNameHint", 18) == 0)
            return Refuse(pszReason, cbReason, "the VMDK image names another file (a parent)");
        if (strncmp(psz, "createType", 10) == 0 && strstr(psz, "\"monolithicSparse\"") == NULL &&
            strstr(psz, "\"streamOptimized\"") == NULL)
            return Refuse(pszReason, cbReason, "the VMDK image keeps its extents in other files");
        if (strncmp(psz, "RW ", 3) == 0 || strncmp(psz, "RDONLY ", 7) == 0 ||
            strncmp(psz, "NOACCESS ", 9) == 0)
            cExtents++;
        if (chEnd == '\0')
            break;
        psz += cch + 1;
    }
    if (cExtents != 1)
        return Refuse(pszReason, cbReason, "the VMDK image keeps its extents in other files");
    return NO_ERROR;
}

/*
** VDI, version 1.1 as qemu reads it: 512-byte sectors, blocks of 1 MiB
** without extra data, a disk no larger than its blocks, the block map and
** the data at sector boundaries; an undo or differencing image (types other
** than 1 and 2) names another.
*/
static APIRET CheckVdi(const unsigned char *pb, long cb, PSZ pszReason, ULONG cbReason)
{
    if (cb < 0x188)
        return Refuse(pszReason, cbReason, "the VDI header is truncated");
    unsigned long long ulVersion = Le(pb + 0x44, 4), cbBlock = Le(pb + 0x178, 4);
    if (ulVersion != 0x00010001)
        return Damaged(pszReason, cbReason, "VDI", "version %llu.%llu (qemu reads 1.1)",
                       ulVersion >> 16, ulVersion & 0xFFFF);
    if (Le(pb + 0x168, 4) != 512)
        return Damaged(pszReason, cbReason, "VDI", "sectors of %llu bytes (512)",
                       Le(pb + 0x168, 4));
    if (cbBlock != 1024 * 1024 || Le(pb + 0x17c, 4) != 0)
        return Damaged(pszReason, cbReason, "VDI",
                       "blocks of %llu bytes and %llu more (1 MiB, none)", cbBlock,
                       Le(pb + 0x17c, 4));
    if (Le(pb + 0x170, 8) > Le(pb + 0x180, 4) * cbBlock)
        return Damaged(pszReason, cbReason, "VDI",
                       "a disk of %llu bytes, more than its %llu blocks hold", Le(pb + 0x170, 8),
                       Le(pb + 0x180, 4));
    if (Le(pb + 0x154, 4) % 512 != 0 || Le(pb + 0x158, 4) % 512 != 0)
        return Damaged(pszReason, cbReason, "VDI",
                       "its block map or its data not at a sector boundary");
    unsigned long long ulType = Le(pb + 0x4c, 4);
    if (ulType != 1 && ulType != 2)
        return Refuse(pszReason, cbReason,
                      "the VDI image is an undo or differencing image of another");
    return NO_ERROR;
}

/*
** VHD, the footer pbFooter: its checksum (the ones' complement of the sum
** of its other bytes); a differencing disk (type 4) names another; a
** dynamic disk's (type 3) header at the footer's data offset, "cxsparse",
** with blocks of a power of two from 512 bytes.  Other types qemu reads
** as a fixed disk.
*/
static APIRET CheckVhd(int fd, const unsigned char *pbFooter, PSZ pszReason, ULONG cbReason)
{
    unsigned long ulSum = 0;
    for (int i = 0; i < 512; i++)
        ulSum += i >= 64 && i < 68 ? 0 : pbFooter[i];
    if ((~ulSum & 0xFFFFFFFFul) != Be(pbFooter + 64, 4))
        return Damaged(pszReason, cbReason, "VHD", "its footer's checksum does not match");
    unsigned long long ulType = Be(pbFooter + 60, 4);
    if (ulType == 4)
        return Refuse(pszReason, cbReason, "the VHD image is a differencing image of another");
    if (ulType != 3)
        return NO_ERROR;
    unsigned char abDyn[64];
    if (ReadAt(fd, abDyn, sizeof abDyn, Be(pbFooter + 16, 8)) != (long)sizeof abDyn ||
        memcmp(abDyn, "cxsparse", 8) != 0)
        return Damaged(pszReason, cbReason, "VHD", "no dynamic disk header at its data offset");
    if (!PowerOfTwo(Be(abDyn + 32, 4)) || Be(abDyn + 32, 4) < 512)
        return Damaged(pszReason, cbReason, "VHD", "blocks of %llu bytes (a power of two)",
                       Be(abDyn + 32, 4));
    return NO_ERROR;
}

APIRET ImageCheckFormat(int fd, PCSZ pszGiven, PSZ szFormat, PSZ pszReason, ULONG cbReason)
{
    unsigned char ab[512], abFooter[512];
    struct stat st;
    const char *pszFound = "raw";

    if (pszGiven != NULL && !ImageFormatKnown(pszGiven)) {
        snprintf(pszReason, cbReason, "no such image format: %s", pszGiven);
        return ERROR_INVALID_PARAMETER;
    }
    memset(ab, 0, sizeof ab);
    long cb = ReadAt(fd, ab, sizeof ab, 0);
    if (cb < 0 || fstat(fd, &st) != 0) {
        snprintf(pszReason, cbReason, "%s", strerror(errno));
        return ERROR_READ_FAULT;
    }
    bool fFooter =
        st.st_size >= 512 &&
        ReadAt(fd, abFooter, sizeof abFooter, (unsigned long long)st.st_size - 512) == 512 &&
        memcmp(abFooter, "conectix", 8) == 0;
    if (cb >= 4 && memcmp(ab, "QFI\xfb", 4) == 0)
        pszFound = "qcow2";
    else if (cb >= 4 && memcmp(ab, "KDMV", 4) == 0)
        pszFound = "vmdk";
    else if (cb >= 0x50 && Le(ab + 0x40, 4) == 0xbeda107f)
        pszFound = "vdi";
    else if ((cb >= 8 && memcmp(ab, "conectix", 8) == 0) || fFooter)
        pszFound = "vpc";
    else if ((cb >= 4 && (memcmp(ab, "QFI", 3) == 0 || memcmp(ab, "QEF", 3) == 0 ||
                          memcmp(ab, "COWD", 4) == 0)) ||
             (cb >= 21 && memcmp(ab, "# Disk DescriptorFile", 21) == 0))
        if (pszGiven == NULL || strcmp(pszGiven, "raw") != 0)
            return Refuse(pszReason, cbReason,
                          "the image is of a format that may name other files (a descriptor, "
                          "a backing file)");
    const char *pszUse = pszGiven != NULL ? pszGiven : pszFound;
    snprintf(szFormat, IMAGE_CCH_FORMAT, "%s", pszUse);
    if (strcmp(pszUse, "raw") == 0)
        return NO_ERROR;
    if (strcmp(pszUse, pszFound) != 0) {
        snprintf(pszReason, cbReason, "the image is not of the format %s", pszUse);
        return ERROR_INVALID_PARAMETER;
    }
    if (strcmp(pszUse, "qcow2") == 0)
        return CheckQcow2(fd, ab, cb, pszReason, cbReason);
    if (strcmp(pszUse, "vmdk") == 0)
        return CheckVmdk(fd, ab, cb, pszReason, cbReason);
    if (strcmp(pszUse, "vdi") == 0)
        return CheckVdi(ab, cb, pszReason, cbReason);
    return CheckVhd(fd, fFooter ? abFooter : ab, pszReason, cbReason);
}

// On FALSE *pcb is left untouched.
BOOL ImageDiskSize(int fd, PCSZ pszFormat, unsigned long long *pcb)
{
    unsigned char ab[32];
    struct stat st;
    unsigned long long cb;

    if (strcmp(pszFormat, "raw") == 0) {
        // Only a regular file's st_size is taken as the disk's size; a block device gives FALSE.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return FALSE;
        cb = (unsigned long long)st.st_size;
    } else if (strcmp(pszFormat, "qcow2") == 0) {
        if (ReadAt(fd, ab, sizeof ab, 0) != (long)sizeof ab || memcmp(ab, "QFI\xfb", 4) != 0)
            return FALSE;
        cb = Be(ab + 24, 8);
    } else {
        return FALSE;
    }
    // A size of 1000 fails, leaving 488 over a whole sector; the upper limit keeps the result
    // within a signed 64-bit number.
    if (cb == 0 || cb % 512 != 0 || cb > 1ull << 62)
        return FALSE;
    *pcb = cb;
    return TRUE;
}
