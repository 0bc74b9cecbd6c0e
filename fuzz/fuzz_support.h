// What the fuzz targets share: a machine whose drive C is a scratch host
// folder, so that code reading and writing DOS files can run in process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Host folder that is the root of drive C (made on first use; C: current),
// under $TMPDIR or else the build tree's tmp/, and removed at exit.
const std::string &drive_c();
// Writes bytes to a file in the root of drive C; returns its DOS path "C:\NAME".
std::string put_file(const char *name, const uint8_t *data, size_t size);
// Reads the whole contents of a host file in the root of drive C ("" when
// missing).
std::string get_file(const char *name);

// The lines of a file as a DOS text stream ("rt") hands them over: carriage
// returns dropped, a Ctrl-Z ends the file, lines split at line feeds (line
// ends removed).  *last_open is set when the last line had no line feed.
std::vector<std::string> text_lines(const std::string &bytes, bool *last_open);
// Upper-cases the letters a to z and leaves every other byte as it is.
std::string upper_az(std::string s);

} // namespace fuzz
