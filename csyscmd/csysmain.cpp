/*
** csys: reads and changes the statements of a CONFIG.SYS (csyscmd.h).
*/
#include "csyscmd.h"

int main(int argc, char **argv)
{
    return CsysMain(argc, argv);
}
