// One word for sh, whatever it holds: the build tree, and so every test
// folder, may lie under a path with blanks or quotes.
#pragma once

#include <string>

namespace fltest {

inline std::string shell_quote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace fltest
