// Runs a program as svcexit is run in the fault, concurrency and hostile-input tests: a given
// environment, output caught in files, an optional file-size limit.
#ifndef TESTS_FAULTRUN_H
#define TESTS_FAULTRUN_H

#include <map>
#include <string>

#include "fixture.h"

namespace faultrun {

// The program under a file-size limit of fsizeLimit bytes (0: no limit).
fixture::RunResult Run(const std::string &prog, const std::map<std::string, std::string> &env,
                       long fsizeLimit = 0);

// "REM ...\r\n" lines up to at least cb bytes, then the marker: a file to edit.
std::string BigConfig(size_t cb);

// What svcexit makes of a file that ends in CR LF and the marker and sets no QORNLS.
std::string Edited(const std::string &config);

} // namespace faultrun

#endif
