// A program the test starts as a child process and waits for, with a time limit.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vrelltest {

// Starts `program` with `args`, the variables of `environment` set in the child only, and
// standard error written to the file `errors` (and standard output to `output`, when given);
// returns the child's pid (-1 if fork failed).
pid_t startChild(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& environment,
                 const std::string& errors, const std::string& output = {});
// The exit status (128 + signal when killed), or -1 after `seconds`, when the child is killed.
int waitExit(pid_t pid, double seconds);

} // namespace vrelltest
