/* The little pieces both image makers share: little-endian fields in a
 * sector buffer, the whole-range write at an offset, the size argument in
 * decimal. */
#ifndef DISKBYTES_H
#define DISKBYTES_H

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define SECTOR_BYTES 512

static inline void PutU16(unsigned char *pb, uint16_t us)
{
    pb[0] = (unsigned char)us;
    pb[1] = (unsigned char)(us >> 8);
}

static inline void PutU32(unsigned char *pb, uint32_t ul)
{
    PutU16(pb, (uint16_t)ul);
    PutU16(pb + 2, (uint16_t)(ul >> 16));
}

static inline uint32_t GetU32(const unsigned char *pb)
{
    return (uint32_t)pb[0] | (uint32_t)pb[1] << 8 | (uint32_t)pb[2] << 16 | (uint32_t)pb[3] << 24;
}

/* Writes cb bytes at the byte offset off; 0, or -1 with errno set (a
 * short write is an error). */
static inline int WriteAt(int fd, const void *pv, size_t cb, uint64_t off)
{
    const unsigned char *pb = (const unsigned char *)pv;
    while (cb > 0) {
        ssize_t cbDone = pwrite(fd, pb, cb, (off_t)off);
        if (cbDone < 0 && errno == EINTR)
            continue;
        if (cbDone <= 0) {
            if (cbDone == 0)
                errno = EIO;
            return -1;
        }
        pb += cbDone;
        cb -= (size_t)cbDone;
        off += (uint64_t)cbDone;
    }
    return 0;
}

/* A whole decimal number (no sign, no blanks, no suffix) into *pull; 0 on
 * success. */
static inline int ParseCount(const char *psz, uint64_t *pull)
{
    if (*psz < '0' || *psz > '9')
        return -1;
    errno = 0;
    char *pszEnd;
    unsigned long long ull = strtoull(psz, &pszEnd, 10);
    if (errno != 0 || *pszEnd != '\0')
        return -1;
    *pull = ull;
    return 0;
}

#endif
