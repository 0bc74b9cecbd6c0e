// Pure pieces of the installer shell: the directory name check and the
// fold to upper case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "install/install.h"
#include "install/screen.h"

namespace {

struct PathCase {
    const char *in;
    int ok;
    const char *out; // dir afterwards (unchanged when refused)
};

const PathCase path_cases[] = {
    {"FL_EST", 1, "FL_EST\\"},
    {"FL_EST\\", 1, "FL_EST\\"},
    {"", 1, "\\"},
    {"\\", 0, "\\"},
    {"\\FL_EST", 0, "\\FL_EST"},
    {"A\\\\B", 0, "A\\\\B"},
    {"A\\B\\\\", 0, "A\\B\\\\"},
    // A last level without its backslash may have 8 characters, a level
    // followed by one 9.
    {"ABCDEFGH", 1, "ABCDEFGH\\"},
    {"ABCDEFGHI", 0, "ABCDEFGHI"},
    {"ABCDEFGHI\\", 1, "ABCDEFGHI\\"},
    {"ABCDEFGHI\\AB", 1, "ABCDEFGHI\\AB\\"},
    {"ABCDEFGHIJ\\", 0, "ABCDEFGHIJ\\"},
    {"AB\\ABCDEFGHIJ\\CD", 0, "AB\\ABCDEFGHIJ\\CD"},
    {"A\\B\\C", 1, "A\\B\\C\\"},
    // Only the backslash separates levels.
    {"A/B.C:D E", 0, "A/B.C:D E"},
    {"A/B.C:D", 1, "A/B.C:D\\"},
};

TEST(ValidPath, LevelLimitsAndTrailingBackslash) {
    for (const PathCase &c : path_cases) {
        char dir[80];
        std::memset(dir, 'x', sizeof dir);
        std::strcpy(dir, c.in);
        EXPECT_EQ(valid_path(dir), c.ok) << "\"" << c.in << "\"";
        EXPECT_STREQ(dir, c.out) << "\"" << c.in << "\"";
    }
}

TEST(ValidPath, LongestEditedNameFitsTheBuffer) {
    // 55 characters in levels of 8: the appended backslash makes 56.
    char dir[80];
    std::string s;
    while (s.size() < 55)
        s += (s.size() % 9 == 8) ? '\\' : 'A';
    std::strcpy(dir, s.c_str());
    ASSERT_EQ(valid_path(dir), 1);
    EXPECT_EQ(std::strlen(dir), 56u);
    EXPECT_EQ(dir[55], '\\');
}

TEST(Upper, FoldsOnlyLowerCaseLetters) {
    const int cases[][2] = {{'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'A', 'A'}, {96, 96},     {123, 123},
                            {13, 13},   {27, 27},   {0, 0},     {'5', '5'}, {0x48, 0x48}, {200, 200}};
    for (const auto &c : cases)
        EXPECT_EQ(upper(c[0]), c[1]) << c[0];
}

} // namespace
