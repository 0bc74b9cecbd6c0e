// The key script on the host, over the portable streamed reader.
#include "platform/host/keyscript.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// Peek leaves the switch by break and shares the final return, so every path out of the function
// yields a kind.
ScriptStep::Kind kind_of(keyscript::Kind k) {
    switch (k) {
    case keyscript::key:
        return ScriptStep::key;
    case keyscript::async:
        return ScriptStep::async;
    case keyscript::disk:
        return ScriptStep::disk;
    case keyscript::snap:
        return ScriptStep::snap;
    case keyscript::peek:
        break;
    }
    return ScriptStep::peek;
}

// Copies one step into a ScriptStep that holds its name as a std::string and its line as an int,
// so it can be kept in a vector while the reader goes on to fill the same Step again.
ScriptStep step_of(const keyscript::Step &s) {
    ScriptStep st;
    st.kind = kind_of(s.kind);
    st.code = s.code;
    st.drive = s.drive;
    st.number = s.number;
    st.name = s.name;
    st.line = (int)s.line;
    return st;
}

std::string fault_line(const std::string &file, const keyscript::Reader &r) {
    return file + ":" + std::to_string(r.fault_line) + ": " + r.fault;
}

// Flushes stdout first because _exit does not flush stdio buffers, then writes the message
// straight to descriptor 2. A failed write changes nothing: the status is still 125.
[[noreturn]] void bad_script(const std::string &message) {
    fflush(stdout);
    std::string line = message + "\n";
    if (write(2, line.data(), line.size()) < 0) {
    }
    _exit(125);
}

struct FdSource {
    int fd;
    int error; // errno of a failed read
};

// Returns the byte count, 0 at the end of the file, or -1 with errno kept in the FdSource. A read
// interrupted by a signal is tried again, so EINTR never looks like a failed script.
long read_source(void *ctx, char *buf, unsigned n) {
    FdSource *s = static_cast<FdSource *>(ctx);
    for (;;) {
        ssize_t got = read(s->fd, buf, n);
        if (got >= 0) return (long)got;
        if (errno == EINTR) continue;
        s->error = errno;
        return -1;
    }
}

} // namespace

// On a fault, *out still holds the steps parsed before it, so callers must go by the return value.
bool parse_key_script(const std::string &text, const std::string &file, std::vector<ScriptStep> *out,
                      std::string *error) {
    out->clear();
    struct Src {
        const std::string *text;
        size_t pos;
    } src{&text, 0};
    auto read = [](void *ctx, char *buf, unsigned n) -> long {
        Src *s = static_cast<Src *>(ctx);
        // With n = 512 and 10 bytes left this copies 10, and the next call copies nothing and
        // returns 0, which marks the end.
        size_t k = std::min<size_t>(n, s->text->size() - s->pos);
        memcpy(buf, s->text->data() + s->pos, k);
        s->pos += k;
        return (long)k;
    };
    keyscript::Reader r;
    keyscript::reader_init(&r, read, &src, 0);
    keyscript::Step s;
    int rc;
    while ((rc = keyscript::reader_next(&r, &s)) > 0) {
        out->push_back(step_of(s));
    }
    if (rc < 0) {
        *error = fault_line(file, r);
        return false;
    }
    return true;
}

// drive indexes m.drives before any test, so it must already be a valid drive number. For a floppy
// drive with two disks, 0, 1 and 2 pass and 3 fails with "has 2 disks".
bool check_script_disk(int line, int drive, int number, const Machine &m, const std::string &file,
                       std::string *error) {
    const DriveSpec &d = m.drives[drive];
    std::string where = file + ":" + std::to_string(line) + ": <DISK " + (char)('A' + drive) + " " +
                        std::to_string(number) + ">: ";
    if (d.type != DriveType::floppy) {
        *error = where + "no floppy drive " + (char)('A' + drive) + " in the machine";
        return false;
    }
    if (number > (int)d.disks.size()) {
        *error = where + "drive " + (char)('A' + drive) + " has " + std::to_string(d.disks.size()) + " disk" +
                 (d.disks.size() == 1 ? "" : "s");
        return false;
    }
    return true;
}

// Stops at the first bad DISK step, leaving its message in *error. Other kinds are passed over, so
// a list without DISK steps passes.
bool check_script_disks(const std::vector<ScriptStep> &steps, const Machine &m, const std::string &file,
                        std::string *error) {
    for (const ScriptStep &s : steps)
        if (s.kind == ScriptStep::disk && !check_script_disk(s.line, s.drive, s.number, m, file, error))
            return false;
    return true;
}

ScriptFrontend::ScriptFrontend(int fd, std::string file, const Machine *machine)
    : fd_(fd), file_(std::move(file)), machine_(machine) {
    start(read_fd);
}

// fd_ stays -1 here, so the destructor closes nothing, and machine_ stays null, so on_effect
// carries out DISK steps unchecked.
ScriptFrontend::ScriptFrontend(std::string text) : text_(std::move(text)), file_("keys") {
    start(read_text);
}

ScriptFrontend::~ScriptFrontend() {
    if (fd_ >= 0) close(fd_);
}

// The player is given this as the context for both the reads and the hooks, so the object must
// stay at its address while it plays; copying is deleted in the class.
void ScriptFrontend::start(keyscript::ReadFn read) {
    keyscript::Hooks hooks{this, on_effect, on_exhausted, on_fault};
    keyscript::player_init(&player_, read, this, key_script_max_bytes, hooks);
}

long ScriptFrontend::read_text(void *ctx, char *buf, unsigned n) {
    ScriptFrontend *f = static_cast<ScriptFrontend *>(ctx);
    size_t k = std::min<size_t>(n, f->text_.size() - f->text_pos_);
    memcpy(buf, f->text_.data() + f->text_pos_, k);
    f->text_pos_ += k;
    return (long)k;
}

long ScriptFrontend::read_fd(void *ctx, char *buf, unsigned n) {
    FdSource s{static_cast<ScriptFrontend *>(ctx)->fd_, 0};
    return read_source(&s, buf, n);
}

// Runs a step that is not a key: DISK changes the disk, anything else dumps the screen under the
// step's name. insert_disk and dump are virtual, so a derived class can watch them.
void ScriptFrontend::on_effect(void *ctx, const keyscript::Step &s) {
    ScriptFrontend *f = static_cast<ScriptFrontend *>(ctx);
    if (s.kind == keyscript::disk) {
        std::string error;
        if (f->machine_ &&
            !check_script_disk((int)s.line, s.drive, s.number, *f->machine_, f->file_, &error)) {
            // finish() has to come first, since bad_script leaves through _exit and neither
            // returns nor runs destructors.
            finish();
            bad_script(error);
        }
        f->insert_disk(s.drive, s.number);
    } else {
        f->dump(s.name);
    }
}

// A static function fits the hook's plain function pointer; it passes the call on to the virtual
// exhausted(), which must not return.
void ScriptFrontend::on_exhausted(void *ctx) {
    static_cast<ScriptFrontend *>(ctx)->exhausted();
}

// A fault met while running (a script that could not be read in advance).
void ScriptFrontend::on_fault(void *ctx, const keyscript::Reader &r) {
    ScriptFrontend *f = static_cast<ScriptFrontend *>(ctx);
    finish();
    bad_script(fault_line(f->file_, r));
}

int ScriptFrontend::wait_key() {
    return keyscript::player_wait_key(&player_);
}

bool ScriptFrontend::key_waiting() {
    return keyscript::player_key_waiting(&player_) != 0;
}

// The keyboard code calls this after key_waiting() has said yes, and wait_key() when no test has
// promised a key.
int ScriptFrontend::take_key() {
    return keyscript::player_take_key(&player_);
}

void ScriptFrontend::exhausted() {
    keys_exhausted();
}

bool open_key_script(const char *path, int *fd, bool *stream, std::string *error) {
    auto cannot = [&](int err) {
        *error = std::string(path) + ": cannot read the key script: " + strerror(err);
        return false;
    };
    *fd = open(path, O_RDONLY | O_CLOEXEC);
    if (*fd < 0) return cannot(errno);
    struct stat st;
    // Opening a directory read-only succeeds, so it is turned away here as EISDIR. The error is
    // saved in err before close, which could overwrite errno.
    int err = fstat(*fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err) {
        close(*fd);
        *fd = -1;
        return cannot(err);
    }
    // A pipe can be read once only: its faults are met as it is played.
    *stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    return true;
}

// Reads fd from its current position and leaves it open, so the caller still has to rewind or
// close it.
bool check_key_script(int fd, const std::string &file, const Machine &m,
                      const std::function<void(const ScriptStep &)> &effect, std::string *bytes,
                      std::string *error) {
    struct Source {
        FdSource fd;
        std::string *bytes;
    } src{{fd, 0}, bytes};
    auto read = [](void *ctx, char *buf, unsigned n) -> long {
        Source *s = static_cast<Source *>(ctx);
        long got = read_source(&s->fd, buf, n);
        // Bytes are appended as each read arrives, without clearing the string first, so after a
        // fault it holds what was read up to then.
        if (got > 0 && s->bytes) s->bytes->append(buf, (size_t)got);
        return got;
    };
    keyscript::Reader r;
    keyscript::reader_init(&r, read, &src, key_script_max_bytes);
    keyscript::Step s;
    int rc;
    while ((rc = keyscript::reader_next(&r, &s)) > 0) {
        // The disk check comes before effect, so effect never receives a DISK step the machine
        // cannot carry out.
        if (s.kind == keyscript::disk && !check_script_disk((int)s.line, s.drive, s.number, m, file, error))
            return false;
        if (effect && s.kind != keyscript::key && s.kind != keyscript::async) {
            effect(step_of(s));
        }
    }
    // A failed read also ends the loop with a negative rc, so it is tested first and reported with
    // its system error rather than as a fault in the script's text.
    if (rc < 0 && src.fd.error) {
        *error = file + ": cannot read the key script: " + strerror(src.fd.error);
        return false;
    }
    if (rc < 0) {
        *error = fault_line(file, r);
        return false;
    }
    return true;
}

Frontend *make_script_frontend(const char *path, const Machine &m) {
    int fd;
    bool stream;
    std::string error;
    if (!open_key_script(path, &fd, &stream, &error)) bad_script(error);
    // A stream cannot be rewound after a check, so the machine goes along and each DISK step is
    // checked as it is played. Only the address of m is kept, so m must outlive the front end.
    if (stream) return new ScriptFrontend(fd, path, &m);
    // Anything else is read through first, so that every fault ends the run
    // before the program starts, then read again from its start.
    if (!check_key_script(fd, path, m, nullptr, nullptr, &error)) bad_script(error);
    // A successful rewind returns offset 0. Anything else means this descriptor cannot be played
    // from the start, so the path is opened afresh.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        if (!open_key_script(path, &fd, &stream, &error)) bad_script(error);
    }
    // The null machine turns off the DISK check during play, as check_key_script has already
    // covered those steps. The front end now owns fd and closes it.
    return new ScriptFrontend(fd, path, nullptr);
}

} // namespace plat
