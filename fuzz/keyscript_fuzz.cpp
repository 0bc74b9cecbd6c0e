// The key script reader: any text either parses into steps whose fields
// are in range, or is refused with a one-line message naming file and
// line; and read in pieces of any size it gives the same steps, or the
// same fault, as read whole.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/keyscript.h"

namespace {

struct Pieces {
    const uint8_t *data;
    size_t size, pos;
    unsigned piece;
};

long read_pieces(void *ctx, char *buf, unsigned n) {
    Pieces *p = static_cast<Pieces *>(ctx);
    size_t k = std::min<size_t>({n, p->piece, p->size - p->pos});
    memcpy(buf, p->data + p->pos, k);
    p->pos += k;
    return (long)k;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<plat::ScriptStep> steps;
    std::string error;
    bool ok = plat::parse_key_script(text, "keys.txt", &steps, &error);
    if (!ok) {
        if (error.empty() || error.find('\n') != std::string::npos) abort();
        if (error.rfind("keys.txt:", 0) != 0) abort();
    }
    int lines = 1;
    for (char c : text)
        lines += c == '\n';
    for (const plat::ScriptStep &s : steps) {
        if (s.line < 1 || s.line > lines) abort();
        switch (s.kind) {
        case plat::ScriptStep::key:
        case plat::ScriptStep::async:
            if (!((s.code >= 0 && s.code <= 255) || (s.code >= 0x100 && s.code <= 0x1ff))) abort();
            break;
        case plat::ScriptStep::disk:
            if (s.drive < 0 || s.drive > 25 || s.number < 0) abort();
            break;
        default:
            break;
        }
    }
    // The same text in pieces of 1 to 7 bytes (chosen by its first byte).
    Pieces p{data, size, 0, size ? 1u + data[0] % 7 : 1u};
    keyscript::Reader r;
    keyscript::reader_init(&r, read_pieces, &p, 0);
    keyscript::Step st;
    size_t i = 0;
    int rc;
    while ((rc = keyscript::reader_next(&r, &st)) > 0) {
        if (i >= steps.size() || st.code != steps[i].code || (int)st.line != steps[i].line ||
            steps[i].name != st.name)
            abort();
        i++;
    }
    if ((rc == 0) != ok || (ok && i != steps.size())) abort();
    if (!ok && "keys.txt:" + std::to_string(r.fault_line) + ": " + r.fault != error) abort();
    return 0;
}
