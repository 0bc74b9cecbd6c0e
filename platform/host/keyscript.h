// The key script front end: keys, disk changes and screen dumps read from
// a text file, delivered as the program waits for keys (host-pc.md, 3).
#pragma once

#include <string>
#include <vector>

#include "platform/host/runtime.h"

namespace plat {

struct ScriptStep {
    enum Kind { key, async, disk, snap, peek } kind = key;
    int code = 0;     // key, async: 0..255, or 0x100 | scan for an extended key
    int drive = 0;    // disk: 0 = A
    int number = 0;   // disk: 1-based, 0 = take the disk out
    std::string name; // snap, peek: the dump goes to $DOS_SCREEN.name
    int line = 0;     // where it stands in the script, 1-based
};

// Parse a whole key script.  On a malformed token returns false with a
// one-line message "file:line: fault" in *error.
bool parse_key_script(const std::string &text, const std::string &file, std::vector<ScriptStep> *out,
                      std::string *error);

// Every DISK step names a floppy drive of the machine and one of its disks
// (or 0); otherwise false with "file:line: fault" in *error.
bool check_script_disks(const std::vector<ScriptStep> &steps, const Machine &m, const std::string &file,
                        std::string *error);

class ScriptFrontend : public Frontend {
  public:
    explicit ScriptFrontend(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {}
    int wait_key() override;
    bool key_waiting() override;
    int take_key() override;

  protected:
    // The effects of the non-key steps; tests watch them.
    virtual void insert_disk(int drive, int n) { plat::insert_disk(drive, n); }
    virtual void dump(const std::string &name) { write_screen_dump(name.c_str()); }
    // No key left: dump, message, exit 124.
    [[noreturn]] virtual void exhausted();

  private:
    void run(const ScriptStep &s);
    std::vector<ScriptStep> steps_;
    size_t next_ = 0;
    int waiting_ = -1; // an ASYNC key a keyboard test has seen
};

// The end of a run whose keys are used up: the screen dump, "key script
// exhausted" on stderr, exit status 124.
[[noreturn]] void keys_exhausted();

} // namespace plat
