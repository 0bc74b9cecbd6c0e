// Readable, stable names for the cases of a parameterised suite, for
// INSTANTIATE_TEST_SUITE_P: a case named by its description, with each run
// of characters other than letters and digits as one '_' (a test name
// holds nothing else).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace fltest {

inline std::string case_name(const std::string &what) {
    std::string n;
    for (char c : what) {
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word) n += c;
        else if (!n.empty() && n.back() != '_') n += '_';
    }
    while (!n.empty() && n.back() == '_')
        n.pop_back();
    return n;
}

// The name generator for a suite whose parameter has a `what` field.
struct ByWhat {
    template <class T> std::string operator()(const ::testing::TestParamInfo<T> &i) const {
        return case_name(i.param.what);
    }
};

// The name generator for a suite whose parameter is a C string.
struct ByString {
    std::string operator()(const ::testing::TestParamInfo<const char *> &i) const { return case_name(i.param); }
};

} // namespace fltest
