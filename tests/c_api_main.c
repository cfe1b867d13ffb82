/* Runs the C interface check as a program of its own, compiled as C. */
#include <stdio.h>

int CheckCInterface(void);

int main(void)
{
    int rc = CheckCInterface();

    if (rc != 0)
        printf("C interface check %d failed\n", rc);
    return rc;
}
