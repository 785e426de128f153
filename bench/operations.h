// The measured operations, each run in a process of its own ("hvbench --one <mode> ...") so
// that its peak memory is its own and every run starts from a fresh process.
//
// A run prints on its standard output one line per measured call:
//   sample <wall ns> <cpu ns> <peak KiB> <base KiB> [<label>]
// then "ok", or "fail <reason>" when the operation did not do its job (exit code 1).
#pragma once

#include <map>
#include <string>

namespace hvbench {

using Args = std::map<std::string, std::string>;

int runOne(const std::string& mode, const Args& args, int argc, char** argv);

} // namespace hvbench
