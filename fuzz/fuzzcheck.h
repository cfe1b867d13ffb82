// Property checks of the fuzz targets: a failed one reports and aborts, so libFuzzer keeps the
// input.
#ifndef FUZZ_FUZZCHECK_H
#define FUZZ_FUZZCHECK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

/*
** The next field of a fuzz input: cch bytes from *poff on (fewer where the
** input ends), *poff moved past them, taken as a C string would be: up to
** its first NUL.
*/
inline std::string TakeField(const uint8_t *data, size_t size, size_t *poff, size_t cch)
{
    cch = cch < size - *poff ? cch : size - *poff;
    std::string field((const char *)data + *poff, cch);
    *poff += cch;
    field.resize(strlen(field.c_str()));
    return field;
}

#endif
