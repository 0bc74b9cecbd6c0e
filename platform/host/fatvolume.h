// A FAT image file as a disk of the DOS services: read-only, every change
// fails as on a write-protected disk.  Files are read from the image as
// they are read; a path through a damaged directory raises the critical
// error of a damaged FAT on the drive that holds the disk.
#pragma once

#include <memory>
#include <string>

#include "platform/dos.h"
#include "platform/host/disk.h"

namespace plat {

class FatImage;

// What a Volume call answers when the image is damaged; the services turn
// it into DOS's report of a damaged disk.
constexpr int kImageDamaged = DOS_E_GENERAL_FAILURE;

// Returns nullptr with a reason when the file holds no FAT12/FAT16 file
// system. *label gets the image's own volume label.
std::unique_ptr<Volume> make_image_volume(const std::string &path, std::string *label, std::string *error);
// The same over an image already open (by the machine file's reader, or
// from memory for the fuzzer).  Several disks may share one image.
std::unique_ptr<Volume> make_image_volume(std::shared_ptr<const FatImage> img);
// A disk whose image can no longer be read: every access fails as damaged.
std::unique_ptr<Volume> make_damaged_volume();

} // namespace plat
