// A disk that fills up part way through a write, for the writers' tests: a file-size limit in a child
// process, so the test runner keeps writing freely.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>

namespace kestrel::test {

// Runs write in a forked child whose files may grow to limit bytes. "" when write raises EWriteError
// with "Stream write error", as a write that falls short must; else what happened instead.
std::string FailureOnFullDisk(rlim_t limit, const std::function<void()>& write);

}  // namespace kestrel::test
