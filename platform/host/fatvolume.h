// A FAT image file as a disk of the DOS services: read-only, every change
// fails as on a write-protected disk.
#pragma once

#include <memory>
#include <string>

#include "platform/dos.h"
#include "platform/host/hostfs.h"

namespace plat {

// What a Volume call answers when the image is damaged; the services turn
// it into DOS's report of a damaged disk.
constexpr int kImageDamaged = DOS_E_GENERAL_FAILURE;

// nullptr with a reason when the file holds no FAT12/FAT16 file system.
// *label gets the image's own volume label.
std::unique_ptr<Volume> make_image_volume(const std::string &path, std::string *label, std::string *error);
// A disk whose image can no longer be read: every access fails as damaged.
std::unique_ptr<Volume> make_damaged_volume();

} // namespace plat
