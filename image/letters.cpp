/* Partitions and letters: primaries of the MBR only, classic order (interim). */
#include "letters.h"

#include <stdio.h>
#include <string.h>

static bool Mountable(UCHAR b)
{
    return b == 0x01 || b == 0x04 || b == 0x06 || b == 0x07 || b == 0x0b || b == 0x0c ||
           b == 0x0e || b == 0x35;
}

APIRET ImageReadPartitions(ULONG cDisks, const ULONGLONG_IMG *acbDisk, PFNIMAGEREAD pfnRead,
                           PVOID pv, IMAGEPART *aParts, ULONG cMax, PULONG pcParts, PSZ pszReason,
                           ULONG cbReason)
{
    unsigned char ab[512];
    ULONG c = 0;
    CHAR chNext = 'C';

    for (ULONG iDisk = 0; iDisk < cDisks; iDisk++) {
        APIRET rc = pfnRead(pv, iDisk, 0, 1, ab);
        if (rc != NO_ERROR) {
            snprintf(pszReason, cbReason, "disk %lu: the partition table cannot be read",
                     (unsigned long)iDisk + 1);
            return rc;
        }
        if (ab[510] != 0x55 || ab[511] != 0xAA) {
            snprintf(pszReason, cbReason, "disk %lu: no partition table",
                     (unsigned long)iDisk + 1);
            return ERROR_INVALID_DATA;
        }
        for (ULONG i = 0; i < 4; i++) {
            const unsigned char *pe = ab + 446 + 16 * i;
            ULONG lba = pe[8] | pe[9] << 8 | pe[10] << 16 | (ULONG)pe[11] << 24;
            ULONG cs = pe[12] | pe[13] << 8 | pe[14] << 16 | (ULONG)pe[15] << 24;
            if (pe[4] == 0 || pe[4] == 0x05 || pe[4] == 0x0f || pe[4] == 0x85)
                continue;
            if (c == cMax) {
                snprintf(pszReason, cbReason, "too many partitions");
                return ERROR_INVALID_DATA;
            }
            if ((ULONGLONG_IMG)(lba + (ULONGLONG_IMG)cs) * 512 > acbDisk[iDisk]) {
                snprintf(pszReason, cbReason, "disk %lu partition %lu runs past the end of the disk",
                         (unsigned long)iDisk + 1, (unsigned long)i + 1);
                return ERROR_INVALID_DATA;
            }
            IMAGEPART *pp = &aParts[c++];
            memset(pp, 0, sizeof *pp);
            pp->iDisk = iDisk;
            pp->ulNumber = i + 1;
            pp->bType = pe[4];
            pp->offStart = (ULONGLONG_IMG)lba * 512;
            pp->cb = (ULONGLONG_IMG)cs * 512;
            if (Mountable(pe[4]) && chNext <= 'Z')
                pp->chLetter = chNext++;
        }
    }
    *pcParts = c;
    return NO_ERROR;
}

APIRET ImageFindLetter(const IMAGEPART *aParts, ULONG cParts, CHAR chLetter, PULONG piPart,
                       PSZ pszReason, ULONG cbReason)
{
    ULONG cFound = 0;

    for (ULONG i = 0; i < cParts; i++)
        if (aParts[i].chLetter == chLetter) {
            if (cFound++ == 0)
                *piPart = i;
        }
    if (cFound == 1)
        return NO_ERROR;
    snprintf(pszReason, cbReason, cFound == 0 ? "no partition has the letter %c:"
                                              : "two partitions have the letter %c:",
             chLetter);
    return ERROR_INVALID_DRIVE;
}
