// Terminal bytes to DOS keys.
#include "platform/host/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using plat::term::KeyDecoder;

namespace {

// Returns all keys the bytes give, with the pending rest resolved as after
// the ESC delay.
std::vector<int> decode(const std::string &bytes, KeyDecoder *d = nullptr) {
    KeyDecoder own;
    if (!d) d = &own;
    d->feed(bytes.data(), bytes.size());
    std::vector<int> keys;
    for (int k; (k = d->next(false)) != KeyDecoder::none;)
        keys.push_back(k);
    for (int k; (k = d->next(true)) != KeyDecoder::none;)
        keys.push_back(k);
    return keys;
}

constexpr int ext(int scan) {
    return 0x100 | scan;
}

TEST(TerminalKeys, SequencesAsDosKeys) {
    struct Case {
        std::string bytes;
        std::vector<int> keys;
    } cases[] = {
        {"\r", {13}},
        {"\x7f", {8}},
        {"\b", {8}},
        {"aZ7 \t", {'a', 'Z', '7', ' ', 9}},
        {"\x1b[A\x1b[B\x1b[D\x1b[C", {ext(0x48), ext(0x50), ext(0x4b), ext(0x4d)}},
        {"\x1bOA\x1bOD", {ext(0x48), ext(0x4b)}},
        {"\x1bOP\x1bOS\x1b[15~\x1b[21~", {ext(0x3b), ext(0x3e), ext(0x3f), ext(0x44)}},
        {"\x1b[[A\x1b[[E", {ext(0x3b), ext(0x3f)}},
        {"\x1b[23~\x1b[24~", {ext(0x85), plat::term::key_f12}},
        {"\x1b[1;5S", {plat::term::key_ctrl_f4}},
        {"\x1b[1;2P\x1b[1;3Q", {ext(0x54), ext(0x69)}},
        {"\x1b[1;5D\x1b[1;5C", {ext(0x73), ext(0x74)}},
        {"\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
         {ext(0x47), ext(0x4f), ext(0x52), ext(0x53), ext(0x49), ext(0x51)}},
        {"\x1b[Z", {ext(0x0f)}},
        // ESC then a letter is Alt with it; ESC ESC is two ESC keys.
        {"\x1bx\x1b"
         "1",
         {ext(0x2d), ext(0x78)}},
        {"\x1b\x1b", {27, 27}},
        {"\x1b\r", {27, 13}},
        // Sequences that are no key vanish, the keys around them stay.
        {"y\x1b[200~n", {'y', 'n'}},
        {"\x1b[1;", {}},
        // Characters beyond ASCII as the code page 437 character, else nothing.
        {"\xc3\xa9\xe2\x82\xac\xe2\x95\x90", {0x82, 0xcd}},
        {std::string(1, '\0'), {ext(0x03)}}, // Ctrl-@
    };
    for (const Case &c : cases) {
        std::string shown;
        for (unsigned char b : c.bytes)
            shown += b >= 0x20 && b < 0x7f ? std::string(1, (char)b) : "\\x" + std::to_string(b);
        EXPECT_EQ(decode(c.bytes), c.keys) << shown;
    }
}

TEST(TerminalKeys, LoneEscWaitsOnlyForTheDelay) {
    KeyDecoder d;
    d.feed("\x1b", 1);
    EXPECT_EQ(d.next(false), KeyDecoder::none);
    EXPECT_TRUE(d.pending());
    EXPECT_EQ(d.next(true), 27);
    EXPECT_FALSE(d.pending());
}

TEST(TerminalKeys, SequenceSplitAcrossReads) {
    KeyDecoder d;
    d.feed("\x1b[2", 3);
    EXPECT_EQ(d.next(false), KeyDecoder::none);
    d.feed("4~q", 3);
    EXPECT_EQ(d.next(false), plat::term::key_f12);
    EXPECT_EQ(d.next(false), 'q');
}

TEST(TerminalKeys, TerminfoSequencesComeFirst) {
    KeyDecoder d;
    d.add_sequence("\x1b[14^", plat::term::key_ctrl_f4); // rxvt's Ctrl-F4
    d.add_sequence("\x1bOA", ext(0x50));                 // a terminal that swaps them
    EXPECT_EQ(decode("\x1b[14^\x1bOA\x1b[A", &d),
              (std::vector<int>{plat::term::key_ctrl_f4, ext(0x50), ext(0x48)}));
}

} // namespace
