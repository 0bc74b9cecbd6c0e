// A unix socket file at a path of any length.  sun_path holds only about
// 108 bytes, and a build tree may lie deep: the name is bound from inside
// its folder, the current directory changed for just that moment (the
// tests run on one thread).
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fltest {

// True when the socket file is there; it stays after the socket is closed.
inline bool make_socket_file(const std::filesystem::path &at) {
    const std::string name = at.filename().string();
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof sa.sun_path) return false;
    memcpy(sa.sun_path, name.c_str(), name.size() + 1);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool made = s >= 0 && back >= 0 && chdir(at.parent_path().c_str()) == 0 &&
                bind(s, (struct sockaddr *)&sa, sizeof sa) == 0;
    bool returned = back >= 0 && fchdir(back) == 0;
    if (back >= 0) close(back);
    if (s >= 0) close(s);
    return made && returned;
}

} // namespace fltest
