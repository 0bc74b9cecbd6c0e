// Key script tokens and timing, the keyboard's extended keys, the byte
// front end, and how a run ends for want of keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/conio.h"
#include "platform/host/keyscript.h"
#include "platform/host/runtime.h"

namespace {

using plat::ScriptStep;

// Runs key scripts through the parser, the streaming reader and the kbd_ calls, and checks steps,
// fault messages, side effects and exit statuses. The parsing tests turn steps into one line of
// text, so a whole script compares as a string. The playing tests install a Recorder, whose log
// shows which steps ran up to each keyboard call; the front end is process-wide, so the fixture
// puts the old one back. Tests that end the run do so inside EXPECT_EXIT, in a child process,
// which keeps their environment and front end away from the other tests.
std::string describe(const ScriptStep &s) {
    switch (s.kind) {
    case ScriptStep::key:
        return "key " + std::to_string(s.code);
    case ScriptStep::async:
        return "async " + std::to_string(s.code);
    case ScriptStep::disk:
        // Drives are counted from 0, so drive 1 prints as B.
        return std::string("disk ") + (char)('A' + s.drive) + " " + std::to_string(s.number);
    case ScriptStep::snap:
        return "snap " + s.name;
    case ScriptStep::peek:
        return "peek " + s.name;
    }
    return "?";
}

std::vector<ScriptStep> parse(const std::string &text) {
    std::vector<ScriptStep> steps;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // after a failure the caller still gets the steps parsed so far.
    EXPECT_TRUE(plat::parse_key_script(text, "keys.txt", &steps, &error)) << error;
    return steps;
}

std::string parsed(const std::string &text) {
    std::string s;
    for (const ScriptStep &st : parse(text))
        s += (s.empty() ? "" : ", ") + describe(st);
    return s;
}

// Extended keys are coded as 256 plus the scan code: F1 is 256 + 0x3b = 315 and UP is 256 + 0x48 =
// 328, clear of the 0 to 255 that KEY accepts. Line ends in the script give no key, so Enter has
// to be written as a token.
TEST(KeyScript, Tokens) {
    const struct {
        const char *text, *steps;
    } cases[] = {
        {"ab", "key 97, key 98"},
        {"a\r\nb\n", "key 97, key 98"},
        {"x y", "key 120, key 32, key 121"},
        {"<ENTER><ESC><BS><TAB><SPACE>", "key 13, key 27, key 8, key 9, key 32"},
        {"<F1><F2><F9><F10>", "key 315, key 316, key 323, key 324"},
        {"<UP><DOWN><LEFT><RIGHT>", "key 328, key 336, key 331, key 333"},
        {"<KEY 0><KEY 255><KEY 3>", "key 0, key 255, key 3"},
        {"<LT>>", "key 60, key 62"},
        {"<enter>", "key 13"},
        {"<ASYNC x><ASYNC ESC><ASYNC  ><ASYNC F3><ASYNC KEY 65><ASYNC <>",
         "async 120, async 27, async 32, async 317, async 65, async 60"},
        {"<DISK A 2><DISK b 0>", "disk A 2, disk B 0"},
        {"<SNAP first><PEEK copy-1.b>", "snap first, peek copy-1.b"},
        {"<# any text, even < and #>q", "key 113"},
        {"", ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(parsed(c.text), c.steps) << c.text;
    std::vector<ScriptStep> st = parse("a\n\n <ENTER>\n<DISK A 1>");
    ASSERT_EQ(st.size(), 4u);
    EXPECT_EQ(st[0].line, 1);
    EXPECT_EQ(st[1].line, 3);
    EXPECT_EQ(st[3].line, 4);
}

// A malformed token is an error naming the file and the line; a dump name
// may not lead the dump out of the dump's directory.
TEST(KeyScript, MalformedTokens) {
    const char *bad[] = {
        "<FOO>",       "<KEY 256>",  "<KEY>",      "<KEY -1>",   "<KEY x>",   "<ENTER",     "a<b\n>",
        "<>",          "<ASYNC>",    "<ASYNC ab>", "<DISK 1 2>", "<DISK A>",  "<DISK A x>", "<SNAP>",
        "<SNAP ../x>", "<PEEK a/b>", "<SNAP .x>",  "<SNAP a b>", "<ENTER 1>", "<F11>",      "<#\n>",
    };
    for (const char *b : bad) {
        std::vector<ScriptStep> steps;
        std::string error;
        EXPECT_FALSE(plat::parse_key_script(std::string("ok\n") + b, "keys.txt", &steps, &error)) << b;
        EXPECT_EQ(error.rfind("keys.txt:2: ", 0), 0u) << b << " gave: " << error;
        // The message quotes script text, yet must stay on one line even when the bad token holds
        // a line end.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The reader streams: fed a byte at a time or in odd pieces it gives the
// same steps and faults as the whole text, and a comment may be longer
// than any buffer.
TEST(KeyScript, StreamedInPiecesAsAWhole) {
    const char *texts[] = {
        "ab<ENTER>\r\n<F10><ASYNC  ><DISK a 2>\n<SNAP copy-1.b><PEEK x><# note>z",
        "<KEY 255><LT>><ASYNC KEY 65>",
        "ok\n\n<KEY 256>",
        "<ENTER",
    };
    for (const char *t : texts) {
        std::vector<ScriptStep> whole;
        std::string whole_error;
        bool whole_ok = plat::parse_key_script(t, "keys.txt", &whole, &whole_error);
        for (unsigned piece = 1; piece <= 3; piece++) {
            struct Src {
                const char *text;
                size_t pos, len;
                unsigned piece;
            } src{t, 0, strlen(t), piece};
            // Hands over at most piece bytes a call and keeps its place in ctx. With piece 2,
            // "<ENTER" arrives as "<E", "NT", "ER", and then 0 marks the end of input.
            auto read = [](void *ctx, char *buf, unsigned n) -> long {
                Src *s = static_cast<Src *>(ctx);
                size_t k = std::min<size_t>({n, s->piece, s->len - s->pos});
                memcpy(buf, s->text + s->pos, k);
                s->pos += k;
                return (long)k;
            };
            keyscript::Reader r;
            keyscript::reader_init(&r, read, &src, 0);
            keyscript::Step st;
            size_t i = 0;
            int rc;
            // A positive result is a step, 0 the end of a good script, and a negative one a fault.
            while ((rc = keyscript::reader_next(&r, &st)) > 0) {
                // Must stop the test here, since whole[i] is read next. It also means that a
                // failed whole parse has to leave the steps before the fault in its vector.
                ASSERT_LT(i, whole.size()) << t;
                EXPECT_EQ(st.code, whole[i].code) << t;
                EXPECT_EQ(st.name, whole[i].name) << t;
                EXPECT_EQ((int)st.line, whole[i].line) << t;
                i++;
            }
            EXPECT_EQ(rc == 0, whole_ok) << t;
            if (whole_ok) {
                EXPECT_EQ(i, whole.size()) << t;
            } else {
                // The reader keeps only the line and the text of a fault; the file name is put in
                // front here to match the parser's message.
                EXPECT_EQ("keys.txt:" + std::to_string(r.fault_line) + ": " + r.fault, whole_error) << t;
            }
        }
    }
    std::string long_comment = "<#" + std::string(100000, 'c') + ">q";
    EXPECT_EQ(parsed(long_comment), "key 113");
    std::string error;
    std::vector<ScriptStep> steps;
    // Unlike a comment, a token has a length limit, and passing it is a fault rather than a cut
    // name.
    EXPECT_FALSE(plat::parse_key_script("<SNAP " + std::string(200, 'n') + ">", "k", &steps, &error));
    EXPECT_EQ(error, "k:1: token longer than 127 characters");
}

// The DOS build names a SNAP dump by this hash of its name.
TEST(KeyScript, DumpNameHash) {
    // This is 32-bit FNV-1a, where an empty string gives the starting value. A change to the hash
    // would change the names of the dumps.
    EXPECT_EQ(keyscript::fnv1a(""), 0x811c9dc5ul);
    EXPECT_EQ(keyscript::fnv1a("a"), 0xe40c292cul);
    EXPECT_EQ(keyscript::fnv1a("foobar"), 0xbf9cf968ul);
    EXPECT_EQ(keyscript::fnv1a("title"), 0x9865b509ul);
}

TEST(KeyScript, DiskStepsMustFitTheMachine) {
    // Only A, with two disks, and C, a hard disk, are set up; B keeps its default type and must be
    // refused like C. For A the numbers 0 to 2 pass and 3 does not.
    plat::Machine m;
    m.drives[0].type = plat::DriveType::floppy;
    m.drives[0].disks.resize(2);
    m.drives[2].type = plat::DriveType::hard;
    const struct {
        const char *text, *fault; // fault empty: accepted
    } cases[] = {
        {"<DISK A 2><DISK a 0><DISK A 1>", ""},
        {"x\n<DISK A 3>", "keys.txt:2: <DISK A 3>: drive A has 2 disks"},
        {"<DISK C 1>", "keys.txt:1: <DISK C 1>: no floppy drive C in the machine"},
        {"<DISK B 0>", "keys.txt:1: <DISK B 0>: no floppy drive B in the machine"},
    };
    for (auto &c : cases) {
        std::string error;
        EXPECT_EQ(plat::check_script_disks(parse(c.text), m, "keys.txt", &error), !*c.fault) << c.text;
        EXPECT_EQ(error, c.fault);
    }
}

// Watches what the script does and when.
struct Recorder : plat::ScriptFrontend {
    Recorder(const std::string &text, std::vector<std::string> *log) : plat::ScriptFrontend(text), log(log) {}
    void insert_disk(int drive, int n) override {
        log->push_back(std::string("disk ") + (char)('A' + drive) + " " + std::to_string(n));
    }
    void dump(const std::string &name) override { log->push_back("dump " + name); }
    // Throwing leaves the call without returning, as noreturn demands, and lets a test catch the
    // end of the keys instead of losing the process.
    [[noreturn]] void exhausted() override { throw std::runtime_error("exhausted"); }
    void present(const plat::Screen &) override { presents++; }
    // Belongs to the fixture, which must outlive the recorder.
    std::vector<std::string> *log;
    int presents = 0;
};

class Keys : public ::testing::Test {
  protected:
    // Call it once in a test: a second call would destroy the first recorder and then save its
    // address as the front end to restore.
    void use(const std::string &text) {
        rec_.reset(new Recorder(text, &log));
        old_ = plat::set_frontend(rec_.get());
    }
    // Runs before the members are destroyed, so the global pointer never refers to a dead
    // recorder.
    void TearDown() override { plat::set_frontend(old_); }
    std::string logged() {
        std::string s;
        for (auto &l : log)
            s += (s.empty() ? "" : ", ") + l;
        // Emptying the log makes each call report only what happened since the one before.
        log.clear();
        return s;
    }
    std::vector<std::string> log;
    std::unique_ptr<Recorder> rec_;
    plat::Frontend *old_ = nullptr;
};

// A key wait carries out the steps ahead of the key it returns. A keyboard test gets past a PEEK
// but not a DISK, and reports only an ASYNC key as waiting, so x and y stay unseen until they are
// waited for.
TEST_F(Keys, NonKeyTokensWaitForTheNextKeyWait) {
    use("<DISK A 2><SNAP s1>x<PEEK p1><ASYNC ESC>y<DISK A 0>");
    EXPECT_EQ(kbd_hit(), 0); // neither the disk nor the ordinary key
    EXPECT_EQ(logged(), "");
    EXPECT_EQ(kbd_getch(), 'x');
    EXPECT_EQ(logged(), "disk A 2, dump s1");
    EXPECT_EQ(kbd_hit(), 1); // takes the PEEK, then sees the ESC waiting
    EXPECT_EQ(logged(), "dump p1");
    // Testing again gives the same answer, because a test does not consume the key.
    EXPECT_EQ(kbd_hit(), 1);
    EXPECT_EQ(kbd_getch(), 27);
    EXPECT_EQ(kbd_hit(), 0);
    EXPECT_EQ(kbd_getch(), 'y');
    EXPECT_EQ(logged(), "");
    EXPECT_THROW(kbd_getch(), std::runtime_error); // the disk goes, then no key is left
    EXPECT_EQ(logged(), "disk A 0");
}

// The first test takes a and stops at the second PEEK, so it answers 0; the next takes b and finds
// q waiting. The wait for z then runs both c and d.
TEST_F(Keys, OnePeekPerKeyboardTestAllAtAKeyWait) {
    use("<PEEK a><PEEK b><ASYNC q><PEEK c><PEEK d>z");
    EXPECT_EQ(kbd_hit(), 0);
    EXPECT_EQ(logged(), "dump a");
    EXPECT_EQ(kbd_hit(), 1);
    EXPECT_EQ(logged(), "dump b");
    EXPECT_EQ(kbd_getch(), 'q');
    EXPECT_EQ(kbd_getch(), 'z');
    EXPECT_EQ(logged(), "dump c, dump d");
}

TEST_F(Keys, AsyncKeyAtAKeyWaitIsTheNextKey) {
    use("<ASYNC k>m");
    EXPECT_EQ(kbd_getch(), 'k');
    EXPECT_EQ(kbd_getch(), 'm');
}

TEST_F(Keys, ExtendedKeysArriveAsZeroThenScanCode) {
    use("<F1><ASYNC UP><KEY 0>");
    EXPECT_EQ(kbd_getch(), 0);
    EXPECT_EQ(kbd_hit(), 1); // the scan code is waiting
    EXPECT_EQ(kbd_getch(), 0x3b);
    // ASYNC UP is seen as waiting before its leading 0 has been read; its code 328 then arrives as
    // 0 and 328 - 256 = 0x48.
    EXPECT_EQ(kbd_hit(), 1);
    EXPECT_EQ(kbd_getch(), 0);
    EXPECT_EQ(kbd_getch(), 0x48);
    EXPECT_EQ(kbd_getch(), 0); // a plain key 0 has no scan code after it
    EXPECT_THROW(kbd_getch(), std::runtime_error);
}

// While a scan code is owed, a keyboard test is answered without asking the
// keys: the script's PEEK waits for the next test that does.
TEST_F(Keys, AnOwedScanCodeIsNoKeyboardTestOfTheScript) {
    use("<LEFT><PEEK p>x");
    EXPECT_EQ(kbd_getch(), 0);
    EXPECT_EQ(kbd_hit(), 1);
    EXPECT_EQ(logged(), "");
    EXPECT_EQ(kbd_getch(), 0x4b);
    // With the scan code delivered, this test reaches the script again: it takes the PEEK, and x,
    // an ordinary key, does not count as waiting.
    EXPECT_EQ(kbd_hit(), 0);
    EXPECT_EQ(logged(), "dump p");
    EXPECT_EQ(kbd_getch(), 'x');
}

TEST_F(Keys, ScreenIsShownBeforeEveryWaitAndTest) {
    use("ab");
    kbd_hit();
    kbd_getch();
    kbd_getch();
    // One test and two waits make three.
    EXPECT_EQ(rec_->presents, 3);
}

std::string temp_path(const char *name) {
    // The process id keeps test runs going on at the same time from sharing a file.
    return (testing::TempDir() + "fl-keys-" + std::to_string(getpid()) + "-" + name);
}

// Out of keys: the dump is written, the message goes to stderr, status 124.
TEST(KeysExhausted, DumpsAndExits124) {
    std::string dump = temp_path("screen.txt");
    // Makes sure that the dump read below was written by this run.
    remove(dump.c_str());
    EXPECT_EXIT(
        {
            setenv("DOS_SCREEN", dump.c_str(), 1);
            plat::set_frontend(new plat::ScriptFrontend(std::string("a")));
            con_setmode(3);
            plat::screen().bells = 0;
            con_cputs("last words");
            kbd_getch();
            kbd_getch();
        },
        testing::ExitedWithCode(124), "^key script exhausted\n$");
    std::ifstream in(dump);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // An ASSERT, because the lines are indexed next. The ten letters of "last words" move the
    // cursor from column 1 to 11, as the header shows.
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[0], "mode 3 cursor 11 1 window 1 1 80 25 bells 0");
    EXPECT_EQ(lines[1].substr(0, 10), "last words");
    remove(dump.c_str());
}

// The child's own checks exit with 2, 3 or 4, so a wrong key cannot pass for the expected 124.
TEST(KeysExhausted, StandardInputBytesThenEndOfInput) {
    EXPECT_EXIT(
        {
            int fd[2];
            if (pipe(fd) != 0 || write(fd[1], "a\x1b", 2) != 2) exit(2);
            close(fd[1]);
            dup2(fd[0], 0);
            unsetenv("DOS_SCREEN");
            plat::set_frontend(plat::make_stdin_frontend());
            if (kbd_hit() != 0) exit(3); // bytes are keys at a wait, never "waiting"
            if (kbd_getch() != 'a' || kbd_getch() != 27) exit(4);
            kbd_getch();
        },
        testing::ExitedWithCode(124), "key script exhausted");
}

// A script from a pipe is read once, as it is played: its fault ends the
// run when reached.  An endless device ends the run at start.
TEST(KeysStart, PipedScriptPlaysAndEndlessDeviceIsRefused) {
    EXPECT_EXIT(
        {
            int fd[2];
            if (pipe(fd) != 0) exit(2);
            const char text[] = "ab<ENTER>\n<KEY 300>";
            if (write(fd[1], text, sizeof text - 1) != (ssize_t)(sizeof text - 1)) exit(2);
            close(fd[1]);
            unsetenv("DOS_SCREEN");
            std::string path = "/dev/fd/" + std::to_string(fd[0]);
            setenv("DOS_KEYS", path.c_str(), 1);
            plat::frontend_start();
            if (kbd_getch() != 'a' || kbd_getch() != 'b' || kbd_getch() != 13) exit(3);
            kbd_getch();
            exit(4);
        },
        testing::ExitedWithCode(125), ":2: KEY needs a number from 0 to 255: <KEY 300>");
    EXPECT_EXIT(
        {
            setenv("DOS_KEYS", "/dev/zero", 1);
            plat::frontend_start();
        },
        testing::ExitedWithCode(125), "^/dev/zero:1: key script too large \\(more than 67108864 bytes\\)\n$");
}

TEST(KeysStart, BadScriptEndsTheRunWith125) {
    std::string keys = temp_path("keys.txt");
    { std::ofstream(keys) << "abc\n<ENTER><KEY 300>\n"; }
    EXPECT_EXIT(
        {
            setenv("DOS_KEYS", keys.c_str(), 1);
            plat::frontend_start();
        },
        testing::ExitedWithCode(125), keys + ":2: KEY needs a number from 0 to 255: <KEY 300>");
    EXPECT_EXIT(
        {
            setenv("DOS_KEYS", (keys + ".missing").c_str(), 1);
            plat::frontend_start();
        },
        testing::ExitedWithCode(125), "keys.txt.missing: cannot read the key script");
    remove(keys.c_str());
}

} // namespace
