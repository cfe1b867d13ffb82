/*
** Formats of disk images and the refusal of those that name other files
** (imgformat.h).  Every field is read with a bound: whatever the header
** says, at most a few kilobytes are read.
*/
#include "imgformat.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

/* qcow2: a backing file, an external data file (feature bit or header extension). */
static APIRET CheckQcow2(int fd, const unsigned char *pb, long cb, PSZ pszReason, ULONG cbReason)
{
    static const char szOther[] = "the qcow2 image names another file (a backing file)";
    if (cb < 72)
        return Refuse(pszReason, cbReason, "the qcow2 header is truncated");
    unsigned long long ulVersion = Be(pb + 4, 4);
    if (Be(pb + 8, 8) != 0 || Be(pb + 16, 4) != 0)
        return Refuse(pszReason, cbReason, szOther);
    unsigned long long offExt = 72;
    // From version 3 the header states its own length at bytes 100 to 103, hence the minimum of
    // 104; before that the extensions start at the fixed offset 72.
    if (ulVersion >= 3) {
        if (cb < 104)
            return Refuse(pszReason, cbReason, "the qcow2 header is truncated");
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
        // The data is padded to a multiple of 8: a length of 5 takes 8 bytes, so the next
        // extension starts 16 bytes on. The length is a 32-bit field, so the 64-bit sum cannot
        // wrap.
        offExt += 8 + ((cbData + 7) & ~7ull);
    }
    return NO_ERROR;
}

/* VMDK: a hosted sparse extent with its descriptor inside, naming no parent and no other extent. */
static APIRET CheckVmdk(int fd, const unsigned char *pb, long cb, PSZ pszReason, ULONG cbReason)
{
    static char szDesc[64 * 1024 + 1];
    if (cb < 44)
        return Refuse(pszReason, cbReason, "the VMDK header is truncated");
    // Both fields count sectors: offset 1 and size 20 mean 10240 bytes from byte 512.
    unsigned long long offDesc = Le(pb + 28, 8) * 512, cbDesc = Le(pb + 36, 8) * 512;
    if (offDesc == 0 || cbDesc == 0)
        return Refuse(pszReason, cbReason, "the VMDK image has no descriptor of its own");
    // One byte of the buffer stays free for the terminator stored after the read.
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
    // No extent line at all is refused as well as two or more.
    if (cExtents != 1)
        return Refuse(pszReason, cbReason, "the VMDK image keeps its extents in other files");
    return NO_ERROR;
}

// szFormat must hold IMAGE_CCH_FORMAT bytes. It is filled before the format's own checks run, so
// it may be set even when the call fails.
APIRET ImageCheckFormat(int fd, PCSZ pszGiven, PSZ szFormat, PSZ pszReason, ULONG cbReason)
{
    unsigned char ab[512], abFooter[512];
    struct stat st;
    const char *pszFound = "raw";

    if (pszGiven != NULL && !ImageFormatKnown(pszGiven)) {
        snprintf(pszReason, cbReason, "no such image format: %s", pszGiven);
        return ERROR_INVALID_PARAMETER;
    }
    // After a short read the rest of the buffer is zero instead of indeterminate.
    memset(ab, 0, sizeof ab);
    long cb = ReadAt(fd, ab, sizeof ab, 0);
    if (cb < 0 || fstat(fd, &st) != 0) {
        snprintf(pszReason, cbReason, "%s", strerror(errno));
        return ERROR_READ_FAULT;
    }
    // The size test comes first because the subtraction would go below zero for a smaller file.
    bool fFooter =
        st.st_size >= 512 &&
        ReadAt(fd, abFooter, sizeof abFooter, (unsigned long long)st.st_size - 512) == 512 &&
        memcmp(abFooter, "conectix", 8) == 0;
    // The first match wins, so a file with the qcow2 magic and a VHD footer is qcow2. "QFI" with
    // another fourth byte reaches the last branch and is refused, unless raw was given.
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
    // A given raw returns here whatever the header looks like, before the comparison with the
    // format found.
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
    if (strcmp(pszUse, "vdi") == 0) {
        // Detection required 0x50 bytes, which just covers this field at 0x4c to 0x4f.
        unsigned long long ulType = Le(ab + 0x4c, 4);
        if (ulType != 1 && ulType != 2)
            return Refuse(pszReason, cbReason,
                          "the VDI image is an undo or differencing image of another");
        return NO_ERROR;
    }
    /* vpc: the footer's disk type, 4 differencing */
    const unsigned char *pbFooter = fFooter ? abFooter : ab;
    if (Be(pbFooter + 60, 4) == 4)
        return Refuse(pszReason, cbReason, "the VHD image is a differencing image of another");
    return NO_ERROR;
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
