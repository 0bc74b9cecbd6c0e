// The host-directory backend of the disk seam (disk.h): a Volume over a
// host directory, and the File over a host descriptor that it and other
// backends hand out.  Attributes and dates on the host: hostattr.h.
#pragma once

#include <memory>
#include <string>

#include "platform/host/disk.h"
#include "platform/host/hostattr.h"
#include "platform/portable/dosname.h"

namespace plat {

// A File over a host descriptor it owns (the descriptor's position is the
// file's).  changed, if given, is called after each change made through it.
std::unique_ptr<File> make_fd_file(int fd, void (*changed)() = nullptr);

std::unique_ptr<Volume> make_host_volume(const std::string &root);

} // namespace plat
