// The key script front end: keys, disk changes and screen dumps read from
// a text file as the program waits for keys (see the README).  The script
// is streamed through the portable reader (platform/portable/keyscript.h),
// so its memory stays small whatever its size.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/runtime.h"
#include "platform/portable/keyscript.h"

namespace plat {

// A script longer than this ends the run at start with status 125 (an
// endless device such as /dev/zero would otherwise never end).
constexpr unsigned long key_script_max_bytes = 64ul << 20;

struct ScriptStep {
    enum Kind { key, async, disk, snap, peek } kind = key;
    int code = 0;     // key, async: 0..255, or 0x100 | scan for an extended key
    int drive = 0;    // disk: 0 = A
    int number = 0;   // disk: 1-based, 0 = take the disk out
    std::string name; // snap, peek: the dump goes to $DOS_SCREEN.name
    int line = 0;     // where it stands in the script, 1-based
};

// Parse a whole key script held in memory (tests, fuzzing).  On a
// malformed token returns false with a one-line message "file:line: fault"
// in *error.
bool parse_key_script(const std::string &text, const std::string &file, std::vector<ScriptStep> *out,
                      std::string *error);

// Checks that a DISK step names a floppy drive of the machine and one of
// its disks (or 0); otherwise returns false with "file:line: fault" in
// *error.
bool check_script_disk(int line, int drive, int number, const Machine &m, const std::string &file,
                       std::string *error);
bool check_script_disks(const std::vector<ScriptStep> &steps, const Machine &m, const std::string &file,
                        std::string *error);

class ScriptFrontend : public Frontend {
  public:
    // The script from an open host file (owned, closed with the front end);
    // file names it in messages.  machine, when set, checks DISK steps as
    // they come (a script read in advance was checked at start).
    ScriptFrontend(int fd, std::string file, const Machine *machine = nullptr);
    // The script as a text in memory.
    explicit ScriptFrontend(std::string text);
    ~ScriptFrontend() override;
    ScriptFrontend(const ScriptFrontend &) = delete;
    ScriptFrontend &operator=(const ScriptFrontend &) = delete;
    int wait_key() override;
    bool key_waiting() override;
    int take_key() override;

  protected:
    // The effects of the non-key steps; tests watch them.
    virtual void insert_disk(int drive, int n) { plat::insert_disk(drive, n); }
    virtual void dump(const std::string &name) { write_screen_dump(name.c_str()); }
    // With no key left: the dump, the message, exit status 124.
    [[noreturn]] virtual void exhausted();

  private:
    static long read_text(void *ctx, char *buf, unsigned n);
    static long read_fd(void *ctx, char *buf, unsigned n);
    static void on_effect(void *ctx, const keyscript::Step &s);
    static void on_exhausted(void *ctx);
    static void on_fault(void *ctx, const keyscript::Reader &r);
    void start(keyscript::ReadFn read);

    keyscript::Player player_;
    int fd_ = -1;
    std::string text_;
    size_t text_pos_ = 0;
    std::string file_;
    const Machine *machine_ = nullptr;
};

// Open the script at path as a run does; *stream is true for a pipe or a
// socket, which is read once only.  False with the one-line message.
bool open_key_script(const char *path, int *fd, bool *stream, std::string *error);
// Read the script from fd to its end (at most key_script_max_bytes) and
// check every step, DISK steps against m, in the order they stand.  The
// DISK, SNAP and PEEK steps go to effect and the bytes read to *bytes
// when given.  False with the first fault as a run reports it
// ("file:line: fault").
bool check_key_script(int fd, const std::string &file, const Machine &m,
                      const std::function<void(const ScriptStep &)> &effect, std::string *bytes,
                      std::string *error);

// Opens and checks the script named by DOS_KEYS (every fault ends the run
// with "file:line: fault" and status 125) and returns the front end that
// plays it.
Frontend *make_script_frontend(const char *path, const Machine &m);

// The end of a run whose keys are used up: the screen dump, "key script
// exhausted" on stderr, exit status 124.
[[noreturn]] void keys_exhausted();

} // namespace plat
