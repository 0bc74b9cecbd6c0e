// The key script parser: any text either parses into steps whose fields
// are in range, or is refused with a one-line message naming file and line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/keyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<plat::ScriptStep> steps;
    std::string error;
    if (!plat::parse_key_script(text, "keys.txt", &steps, &error)) {
        if (error.empty() || error.find('\n') != std::string::npos) abort();
        if (error.rfind("keys.txt:", 0) != 0) abort();
        return 0;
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
    return 0;
}
