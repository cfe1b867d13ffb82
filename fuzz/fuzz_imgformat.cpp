// Fuzzes the format check of disk images (image/imgformat.h) on any header: it ends with a code
// it documents, a refusal with a terminated reason, a format it passes is one it knows and the
// one given, raw given is never refused for what the bytes say, and the disk size it gives from
// a header is whole sectors.
//
// The input: a byte (the format given, from a table, in its low bits; NULL among them), then the
// image file's bytes, put in an anonymous file.
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzzcheck.h"
#include "imgformat.h"

#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13
#endif

namespace {

const char *const kGiven[] = {NULL, "raw", "qcow2", "vdi", "vmdk", "vpc", "auto"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int fd = memfd_create("image", 0);
    if (fd < 0)
        return 0;
    if (size > 1 && write(fd, data + 1, size - 1) != (ssize_t)(size - 1)) {
        close(fd);
        return 0;
    }
    const char *pszGiven = kGiven[data[0] % (sizeof kGiven / sizeof kGiven[0])];
    char szFormat[IMAGE_CCH_FORMAT] = "", szReason[128];
    memset(szReason, 'x', sizeof szReason);
    szReason[sizeof szReason - 1] = '\0';
    APIRET rc = ImageCheckFormat(fd, pszGiven, szFormat, szReason, sizeof szReason);
    CHECK(rc == NO_ERROR || rc == ERROR_ACCESS_DENIED || rc == ERROR_INVALID_DATA ||
          rc == ERROR_INVALID_PARAMETER || rc == ERROR_READ_FAULT);
    CHECK(memchr(szReason, 0, sizeof szReason) != NULL);
    if (rc != NO_ERROR) {
        CHECK(szReason[0] != '\0' && szReason[0] != 'x');
        CHECK(pszGiven == NULL || strcmp(pszGiven, "raw") != 0);
    } else {
        CHECK(ImageFormatKnown(szFormat));
        CHECK(pszGiven == NULL || strcmp(szFormat, pszGiven) == 0);
        unsigned long long cb = 0;
        if (ImageDiskSize(fd, szFormat, &cb))
            CHECK(cb > 0 && cb % 512 == 0);
    }
    close(fd);
    return 0;
}
