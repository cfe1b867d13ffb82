/*
** csys_mkconfig SIZE: writes the generated CONFIG.SYS text of SIZE bytes
** to standard output, for the whole-process comparison.
*/
#include <stdio.h>
#include <stdlib.h>

#include "configgen.h"

int main(int argc, char **argv)
{
    long cb = argc == 2 ? strtol(argv[1], NULL, 10) : 0;

    if (cb < 1024 || cb > 1024 * 1024) {
        fprintf(stderr, "usage: csys_mkconfig SIZE (1024 to 1048576 bytes)\n");
        return 2;
    }
    std::string text = MakeConfigSys((size_t)cb);
    return fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
