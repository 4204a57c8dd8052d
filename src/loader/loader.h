// Program images: locating, reading, checking and preparing them.
#pragma once
#include <cstdint>
#include <string>
#include "format/image_format.h"
#include "vm/mem.h"

// Reads the image carried by file (attached through the trailer, or a bare image that
// begins with the magic) into a new arena block. Returns false when the file carries
// none; `error` then says why (empty when the file simply has no image).
bool read_image_file(const std::string& path, maddr* block, uint32_t* len, std::string* error);
// True when the file ends with the image trailer.
bool file_has_trailer(const std::string& path);

// Checks the image of len bytes at img (header, version, every table inside the
// image) without changing anything. False with the fault ("version error", or
// "corrupt image: ...") in *why.
bool image_check(const uint8_t* img, uint64_t len, std::string* why);

// Checks the image held in M (header, version, every table inside the image) and
// prepares it: bases, relocation, routine descriptors. Ends with a fatal report on
// failure ("version error", or "corrupt image: ..." for damaged images).
void prepare_image();

