#pragma once

// A small checker for the Windows test programs: every failed check is printed with its place and the
// case being run, and the program's exit code is the number of failures.

#include <cstdio>
#include <string>
#include <utility>

namespace veltrana::check {

inline int failures = 0;
inline std::string currentCase;

inline bool record(bool ok, const char *what, const char *file, int line) {
    if (!ok) {
        ++failures;
        std::printf("FAIL %s:%d: %s%s%s\n", file, line, what, currentCase.empty() ? "" : "  [case: ",
                    currentCase.empty() ? "" : (currentCase + "]").c_str());
        std::fflush(stdout);
    }
    return ok;
}

// Names the case that the checks in its scope belong to.
class Case {
public:
    explicit Case(std::string name) : m_previous(std::exchange(currentCase, std::move(name))) {}
    ~Case() { currentCase = std::move(m_previous); }
    Case(const Case &) = delete;
    Case &operator=(const Case &) = delete;

private:
    std::string m_previous;
};

} // namespace veltrana::check

#define CHECK(condition)                                                                                     \
    ::veltrana::check::record(static_cast<bool>(condition), #condition, __FILE__, __LINE__)
