// Picture files: BMP files read and written by the machine itself, JPEG files read
// through libjpeg. Both readers produce an image record in the image-string layout
// (graphics/image_string.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "vm/error.h"   // ERR_NO_SUCH_FILE (9003 "No such file.")

enum : int32_t {
  ERR_WRONG_FILE_TYPE = 7104,   // "Wrong type of file."
  ERR_DISK_TROUBLE = 9002,      // "Trouble using disk or printer."
};

// Where a reader puts the record it builds: alloc(ctx, n) gives n writable bytes (it
// may raise, e.g. 5000); the reader fills every one of them. The reader asks once,
// only after the file has shown that it really holds that much picture.
struct image_dest {
  uint8_t* (*alloc)(void* ctx, size_t n);
  void* ctx;
};

// Reads a picture file into a record. format "MS BMP" or "JPEG" chooses the reader,
// "" lets the file decide ("BM" at offset 0: BMP; the JPEG start-of-image marker
// FF D8 FF at offset 0, or "JFIF" at offset 6: JPEG). *kind
// receives the reader's format name. Returns the record's size. Raises 9003 when the
// file cannot be opened and 7104 for another format name, a file of neither kind, or
// a file whose content is not a picture this machine reads (bad header, unsupported
// depth, sizes that do not fit, truncated or corrupt data).
size_t read_image_file(const std::string& format, const std::string& path, image_dest dest,
                       std::string* kind);

// Reads a whole BMP file held in memory (len bytes) into a record in the image
// string's form (40-byte info header, colour table of 4-byte entries, uncompressed
// rows, 4 zero bytes), whatever info header (12, 16 to 64, 108 or 124 bytes), pixel
// offset or RLE compression the file has. Returns the record's size. Raises 7104 for
// anything else: another depth than 1, 4, 8 or 24 bits, another compression, sizes
// that do not fit, pixels missing, a damaged run. Never reads outside the len bytes.
size_t read_bmp_bytes(const uint8_t* file, size_t len, image_dest dest);

// The 14-byte header of a BMP file: "BM", the file size, two zero words, the offset of
// the pixels.
constexpr int BMP_FILE_HEADER = 14;
void bmp_file_header(uint8_t* head, uint32_t file_size, uint32_t pixel_offset);

// Writes an image string as a BMP file. Raises 7104 when the string is not a bitmap
// and 9002 when the file cannot be written (no part of it is left behind then).
void write_bmp_file(const std::string& path, const uint8_t* s, size_t len);
