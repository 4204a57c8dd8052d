// Program images: locating, reading, checking and preparing them.
#pragma once
#include <cstdint>
#include <string>
#include "vm/mem.h"

constexpr uint32_t IMAGE_MAGIC = 0x585542D4u;     // bytes d4 42 55 58
constexpr uint32_t IMAGE_VERSION = 2200;
constexpr uint32_t IMAGE_HEADER_SIZE = 40;
constexpr uint32_t IMAGE_BCODE_OFFSET = 2088;     // header + bif_impl_table
constexpr uint32_t TRAILER_SIZE = 14;
extern const char TRAILER_MAGIC[9];                // "OS2Magic" and a zero byte

// Reads the image carried by file (attached through the trailer, or a bare image that
// begins with the magic) into a new arena block. Returns false when the file carries
// none; `error` then says why (empty when the file simply has no image).
bool read_image_file(const std::string& path, maddr* block, uint32_t* len, std::string* error);
// True when the file ends with the image trailer.
bool file_has_trailer(const std::string& path);

// Checks the image held in M (header, version, every table inside the image) and
// prepares it: bases, relocation, routine descriptors. Ends with a fatal report on
// failure ("version error", or "corrupt image: ..." for damaged images).
void prepare_image();

// (entry offset, routine index) of built-in slot s in the image's table.
inline uint32_t bif_impl(uint32_t s);

// The machine's process entry: own file, launcher form, application, machine start.
int korvin_main(int argc, char** argv);

#include "vm/machine.h"
inline uint32_t bif_impl(uint32_t s) { return mrd32(M.image + IMAGE_HEADER_SIZE + 4 * s); }
