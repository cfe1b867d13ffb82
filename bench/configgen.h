/*
** Generated CONFIG.SYS texts for the benchmarks: the statements of an
** OS/2 system of the usual kind, in CR LF lines, ended by 0x1A.
*/
#ifndef CSYS_BENCH_CONFIGGEN_H
#define CSYS_BENCH_CONFIGGEN_H

#include <stddef.h>

#include <string>

/*
** A text of exactly cbText bytes (at least 1,024), its last byte the
** end-of-file marker.  SET HELP stands near the start, and the one
** "SET QORNLS=ENABLE" line sits in the middle of the text; no line sets
** NEWVAR.  The same size always gives the same text.
*/
std::string MakeConfigSys(size_t cbText);

#endif /* CSYS_BENCH_CONFIGGEN_H */
