// The DOS name rules: the character set, device names, host names as DOS
// sees them, names as programs type them, and wildcard patterns.
#include "platform/portable/dosname.h"
#include "platform/dos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(DosNames, CharacterSet) {
    // Both sets must accept each of these characters. The loop variable is unsigned char so that a
    // byte such as 0xE9 in the next loop arrives as 233 and not as a negative number.
    for (unsigned char c : std::string("AZ09!#$%&'()-@^_`{}~"))
        EXPECT_TRUE(plat::dos_name_char(c) && plat::dos_label_char(c)) << c;
    // Lower case is not in the set: callers upper-case first.
    for (unsigned char c : std::string("az .+,;=[]|<>\\/\"*?:\x7f\xe9\x01"))
        EXPECT_FALSE(plat::dos_name_char(c)) << (int)c;
    // A zero byte is tested by itself because a std::string built from a literal stops at the
    // terminator, so the loops above cannot carry one.
    EXPECT_FALSE(plat::dos_name_char(0));
    EXPECT_FALSE(plat::dos_label_char(0));
    // The blank is where the two sets differ: the loop above has it refused in a file name, while
    // a label may hold it.
    EXPECT_TRUE(plat::dos_label_char(' '));
    EXPECT_FALSE(plat::dos_label_char('.'));
}

TEST(DosWildcards, MatchLikeDos) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.*", "README.TXT", true},    {"*.*", "README", true},
        {"*", "README", true},          {"*", "README.TXT", false},
        {"*.TXT", "A.TXT", true},       {"*.TXT", "A.TX", false},
        {"R*.T*", "README.TXT", true},  {"RE*ME.TXT", "REXX.TXT", true}, // the rest after * is ignored
        {"?.TXT", "A.TXT", true},       {"?.TXT", "AB.TXT", false},
        {"A?.TXT", "A.TXT", true}, // ? takes a blank
        {"A??????? .???", "A.B", true}, {"DISK?.DAT", "DISK1.DAT", true},
        {"*.", "README", true},         {"*.", "README.T", false},
        {"ABC", "ABC", true},           {"ABC", "ABCD", false},
    };
    for (const Case &c : cases) {
        char p[11], n[11];
        // Pattern and name are both spread over an 11-byte field, eight for the name and three for
        // the extension, with no dot and no terminator. "*" leaves the extension blank, which is
        // why it misses README.TXT.
        plat::name_to_fcb(c.pattern, p);
        plat::name_to_fcb(c.name, n);
        EXPECT_EQ(plat::fcb_match(p, n), c.match) << c.pattern << " vs " << c.name;
    }
}

TEST(DosNames, HostNamesSeenAndTypedNamesCut) {
    struct Host {
        const char *host, *dos; // dos nullptr: invisible
    } hosts[] = {
        {"readme.txt", "README.TXT"},  {"Mixed.Dat", "MIXED.DAT"}, {"A", "A"},
        {"longfilename.txt", nullptr}, {"a.b.c", nullptr},         {"name.text", nullptr},
        {".hidden", nullptr},          {"sp ace", nullptr},        {"x+y", nullptr},
        {"trail.", nullptr},           {"caf\xc3\xa9", nullptr},
    };
    for (const Host &h : hosts) {
        // Eight characters, the dot, three more and the terminator make 13.
        char out[13];
        bool seen = plat::host_name_to_dos(h.host, out);
        EXPECT_EQ(seen, h.dos != nullptr) << h.host;
        if (seen && h.dos) {
            EXPECT_STREQ(out, h.dos);
        }
    }
    // Device names, with any extension.
    for (const char *n : {"NUL", "NUL.TXT", "CON", "AUX.X", "PRN", "CLOCK$", "COM1", "COM4.DAT", "LPT3"})
        EXPECT_TRUE(plat::is_device_name(n)) << n;
    // Near misses: a number outside the device range, a longer or shorter word, and NU.L, where
    // only the part before the dot is compared.
    for (const char *n : {"COM5", "LPT4.TXT", "NULL", "CONS.SYS", "NU.L", "CLOCK", "COM", "LPT0"})
        EXPECT_FALSE(plat::is_device_name(n)) << n;
    struct Typed {
        const char *typed, *dos; // dos nullptr: the call fails
    } typed[] = {
        {"longname1.text", "LONGNAME.TEX"},
        {"new.txt", "NEW.TXT"},
        {"abcdefghij", "ABCDEFGH"},
        {"a+b.txt", nullptr},
        {"a b", nullptr},
        {"a*b", nullptr},
        {"x|y", nullptr},
        {"a.b.c", nullptr},
    };
    for (const Typed &t : typed) {
        char out[13];
        // A typed name is cut where a host name of that length would be invisible: longname1.text
        // loses its ninth letter and its fourth extension letter. A character outside the set
        // still fails the call with a nonzero result.
        int rc = plat::user_name_to_dos(t.typed, strlen(t.typed), false, out);
        EXPECT_EQ(rc == 0, t.dos != nullptr) << t.typed;
        if (rc == 0 && t.dos) {
            EXPECT_STREQ(out, t.dos);
        }
    }
}

} // namespace
