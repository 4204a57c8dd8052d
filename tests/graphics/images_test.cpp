// Pictures: capture and show with every raster operation on every display type, BMP
// files read and written byte for byte, JPEG files decoded, bad pictures of every kind
// refused with the run going on, and the clipboard. Each case runs a program through
// the machine in a scratch directory; pictures are checked pixel by pixel in the BMP
// files the program writes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "support/test_support.h"

namespace {

const std::string PROGRAMS = std::string(KORVIN_TEST_DIR) + "/programs/";

std::string program(const std::string& name) {
  return read_file(PROGRAMS + "files/prelude.kasm") + read_file(PROGRAMS + "graphics/" + name + ".kasm");
}

run_result run_in(const std::string& dir, const std::string& name, int display_type = 5) {
  std::string img = assemble(program(name), name);
  std::string cmd = "cd '" + dir + "' && exec '" + KORVIN_BIN + "' '" + img + "'";
  return run_command({"/bin/sh", "-c", cmd}, {"KORVIN_DISPLAY_TYPE=" + std::to_string(display_type)});
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  memcpy(&v, s.data() + at, 4);
  return v;
}
uint16_t le16(const std::string& s, size_t at) {
  uint16_t v = 0;
  memcpy(&v, s.data() + at, 2);
  return v;
}
void put32(std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }
void put16(std::string& s, size_t at, uint16_t v) { memcpy(&s[at], &v, 2); }

// ---------------------------------------------------------------- BMP files by layout

// A BMP file: 14-byte file header, 40-byte info header, the colour table (0xRRGGBB
// entries stored blue, green, red, 0) and rows of pixel values (indices, or 0xRRGGBB
// at 24 bits) given top row first; height < 0 stores the rows top-down.
std::string bmp_file(int w, int h, int bits, const std::vector<uint32_t>& table, uint32_t used,
                     const std::vector<uint32_t>& px) {
  int rows = h < 0 ? -h : h;
  size_t stride = ((size_t)w * bits + 31) / 32 * 4;
  size_t off = 54 + 4 * table.size();
  std::string b(off + stride * rows, '\0');
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, (uint32_t)b.size());
  put32(b, 10, (uint32_t)off);
  put32(b, 14, 40);
  put32(b, 18, (uint32_t)w);
  put32(b, 22, (uint32_t)h);
  put16(b, 26, 1);
  put16(b, 28, (uint16_t)bits);
  put32(b, 46, used);
  for (size_t i = 0; i < table.size(); ++i) put32(b, 54 + 4 * i, table[i] & 0xFFFFFF);
  for (int y = 0; y < rows; ++y) {
    size_t row = off + stride * (h < 0 ? y : rows - 1 - y);
    for (int x = 0; x < w; ++x) {
      uint32_t v = px[(size_t)y * w + x];
      if (bits == 24) {
        b[row + 3 * x] = (char)(v & 255);
        b[row + 3 * x + 1] = (char)((v >> 8) & 255);
        b[row + 3 * x + 2] = (char)((v >> 16) & 255);
      } else if (bits == 8) {
        b[row + x] = (char)v;
      } else if (bits == 4) {
        b[row + x / 2] |= (char)(x % 2 ? v : v << 4);
      } else {
        b[row + x / 8] |= (char)((v & 1) << (7 - x % 8));
      }
    }
  }
  return b;
}

// A BMP file as written by the machine, read back for checking.
struct bmp_view {
  std::string b;
  int w = 0, h = 0, bits = 0;
  bool top_down = false;
  std::vector<uint32_t> table;
  size_t off = 0, stride = 0;
  bool load(const std::string& path) {
    b = read_file(path);
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
    int32_t ih = (int32_t)le32(b, 22);
    w = (int32_t)le32(b, 18);
    h = ih < 0 ? -ih : ih;
    top_down = ih < 0;
    bits = le16(b, 28);
    uint32_t used = le32(b, 46);
    off = le32(b, 10);
    if (used == 0 && off > 54) used = (uint32_t)(off - 54) / 4;   // the depth's full table
    for (uint32_t i = 0; i < used; ++i) table.push_back(le32(b, 54 + 4 * i) & 0xFFFFFF);
    stride = ((size_t)w * bits + 31) / 32 * 4;
    return off + stride * h <= b.size();
  }
  // The colour of pixel (x, y), y from the top.
  uint32_t at(int x, int y) const {
    size_t row = off + stride * (top_down ? y : h - 1 - y);
    auto u = [&](size_t i) { return (uint32_t)(uint8_t)b[row + i]; };
    if (bits == 24) return u(3 * x + 2) << 16 | u(3 * x + 1) << 8 | u(3 * x);
    uint32_t i = bits == 8 ? u(x) : bits == 4 ? (u(x / 2) >> (x % 2 ? 0 : 4)) & 15 : (u(x / 8) >> (7 - x % 8)) & 1;
    return i < table.size() ? table[i] : 0xDEADBEEF;
  }
};

long dist2(uint32_t a, uint32_t b) {
  long dr = (long)((a >> 16) & 255) - ((b >> 16) & 255), dg = (long)((a >> 8) & 255) - ((b >> 8) & 255),
       db = (long)(a & 255) - (b & 255);
  return dr * dr + dg * dg + db * db;
}

// True when c is a colour of the table nearest to want (or equal at 24 bits).
bool nearest_in(const bmp_view& v, uint32_t c, uint32_t want) {
  if (v.bits == 24) return c == want;
  long best = LONG_MAX;
  for (uint32_t t : v.table) best = std::min(best, dist2(t, want));
  return dist2(c, want) == best;
}

// The raster operation of a mode on 24-bit colours: bit 0 the result for S=1,D=1,
// bit 1 for S=1,D=0, bit 2 for S=0,D=1, bit 3 for S=0,D=0; other modes copy.
uint32_t rop(int mode, uint32_t S, uint32_t D) {
  if (mode < 0 || mode > 15) mode = 3;
  uint32_t r = 0;
  if (mode & 1) r |= S & D;
  if (mode & 2) r |= S & ~D;
  if (mode & 4) r |= ~S & D;
  if (mode & 8) r |= ~S & ~D;
  return r & 0xFFFFFF;
}

const std::vector<uint32_t> SRC = {0x000000, 0xFFFFFF, 0xAA0000, 0x00AA00, 0x0000AA,
                                   0xFFFF55, 0x55FFFF, 0xAA00AA, 0x000000, 0xFFFFFF,
                                   0xFF0000, 0x00FF00, 0x0000FF, 0x555555, 0xAAAAAA};
const std::vector<uint32_t> DST = {0xFFFFFF, 0xFFFFFF, 0x0000AA, 0xAA0000, 0x000000,
                                   0x000000, 0xAAAAAA, 0x00AA00, 0x000000, 0xFFFFFF,
                                   0x0000FF, 0xFF00FF, 0x00FF00, 0xAAAA00, 0x555555};

void write_pictures(const std::string& dir) {
  write_file(dir + "/src.bmp", bmp_file(5, 3, 24, {}, 0, SRC));
  write_file(dir + "/dst.bmp", bmp_file(5, 3, 24, {}, 0, DST));
}

// Capture format of each display type: bits per pixel, colour-table entries.
struct capture_case { int type, bits, entries; };
const capture_case CAPTURES[] = {{0, 1, 2}, {1, 4, 16}, {2, 8, 256}, {3, 4, 16}, {4, 8, 256}, {5, 24, 0}};

// Checks the layout of a captured 5 x 3 picture written by WRITE_IMAGE.
void expect_capture_layout(const bmp_view& v, const capture_case& c) {
  size_t stride = ((size_t)5 * c.bits + 31) / 32 * 4;
  EXPECT_EQ(le32(v.b, 2), 54 + 4 * c.entries + stride * 3);
  EXPECT_EQ(le32(v.b, 10), 54u + 4 * c.entries);
  EXPECT_EQ(le32(v.b, 14), 40u);
  EXPECT_EQ(v.w, 5);
  EXPECT_EQ((int32_t)le32(v.b, 22), 3);   // bottom-up
  EXPECT_EQ(le16(v.b, 26), 1);
  EXPECT_EQ(v.bits, c.bits);
  for (size_t at = 30; at < 46; at += 4) EXPECT_EQ(le32(v.b, at), 0u) << at;
  EXPECT_EQ(le32(v.b, 46), (uint32_t)c.entries);
  EXPECT_EQ(le32(v.b, 50), 0u);
  EXPECT_EQ(v.b.size(), le32(v.b, 2));
}

class display_types : public ::testing::TestWithParam<capture_case> {};

TEST_P(display_types, CaptureAndShowWithEveryMode) {
  const capture_case c = GetParam();
  std::string dir = temp_dir();
  write_pictures(dir);
  run_result r = run_in(dir, "images", c.type);
  ASSERT_EQ(r.status, 0) << r.err;
  size_t one = 64 + 4 * c.entries + 4;
  EXPECT_EQ(r.err, "one pixel " + std::to_string(one) + "\nempty 0\n");
  for (int mode = 0; mode <= 16; ++mode) {
    bmp_view v;
    std::string name = std::string("mode-") + (char)('A' + mode) + ".bmp";
    ASSERT_TRUE(v.load(dir + "/" + name)) << name;
    expect_capture_layout(v, c);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        uint32_t want = rop(mode, SRC[y * 5 + x], DST[y * 5 + x]);
        EXPECT_TRUE(nearest_in(v, v.at(x, y), want))
            << name << " pixel " << x << "," << y << std::hex << " got " << v.at(x, y) << " want " << want;
      }
  }
  bmp_view twice, clipped;
  ASSERT_TRUE(twice.load(dir + "/xor-twice.bmp"));
  ASSERT_TRUE(clipped.load(dir + "/clipped.bmp"));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_TRUE(nearest_in(twice, twice.at(x, y), DST[y * 5 + x])) << "xor twice " << x << "," << y;
      uint32_t want = x == 2 ? SRC[y * 5 + x] : DST[y * 5 + x];
      EXPECT_TRUE(nearest_in(clipped, clipped.at(x, y), want)) << "clipped " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, display_types, ::testing::ValuesIn(CAPTURES),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

// ---------------------------------------------------------------- BMP round trips

TEST(Images, BmpFilesReadAndWrittenByteForByte) {
  std::string dir = temp_dir();
  const std::vector<uint32_t> grey4 = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
  std::vector<uint32_t> pal16, pal256;
  for (uint32_t i = 0; i < 16; ++i) pal16.push_back(i * 0x111111);
  for (uint32_t i = 0; i < 256; ++i) pal256.push_back(i << 16 | (255 - i) << 8 | (i * 7 & 255));
  std::vector<uint32_t> px(7 * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (uint32_t)(i * 37);
  struct file_case { const char* name; std::string bytes; size_t table; };
  auto masked = [&](uint32_t m) {
    std::vector<uint32_t> v = px;
    for (auto& e : v) e &= m;
    return v;
  };
  std::vector<uint32_t> rgb = px;
  for (auto& e : rgb) e = e * 0x010203 + 0x405060;
  const file_case files[] = {
      {"b1", bmp_file(7, 3, 1, {0x000000, 0xFFFFFF}, 0, masked(1)), 8},
      {"b4", bmp_file(7, 3, 4, pal16, 0, masked(15)), 64},
      {"b8", bmp_file(7, 3, 8, pal256, 0, masked(255)), 1024},
      {"b8used", bmp_file(7, 3, 8, grey4, 4, masked(3)), 16},
      {"b24", bmp_file(3, 2, 24, {}, 0, {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x010203}), 0},
      {"b24top", bmp_file(7, -3, 24, {}, 0, rgb), 0},
  };
  for (const auto& f : files) write_file(dir + "/" + f.name + ".bmp", f.bytes);
  run_result r = run_in(dir, "bmp");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& f : files) {
    std::string name = std::string(f.name) + ".bmp";
    size_t n = f.bytes.size() - 14;
    // the record: header words 0, 0, width, height, table bytes, pixel bytes
    std::string head(24, '\0');
    put32(head, 8, le32(f.bytes, 18));
    int32_t h = (int32_t)le32(f.bytes, 22);
    put32(head, 12, (uint32_t)(h < 0 ? -h : h));
    put32(head, 16, (uint32_t)f.table);
    put32(head, 20, (uint32_t)(n - 40 - f.table));
    std::string hex;
    for (unsigned char ch : head) {
      char b[3];
      snprintf(b, sizeof b, "%02X", ch);
      hex += b;
    }
    EXPECT_NE(r.err.find(name + " " + std::to_string(n + 28) + "\n"), std::string::npos) << name << r.err;
    EXPECT_NE(r.err.find(name + " " + hex + "\n"), std::string::npos) << name << r.err;
    EXPECT_EQ(read_file(dir + "/c" + std::string(f.name).substr(1) + ".bmp"), f.bytes) << name;
  }
  // a 24-bit picture 3 pixels wide has rows of 12 bytes
  EXPECT_EQ(files[4].bytes.size(), 54u + 2 * 12);
}

// ---------------------------------------------------------------- JPEG

// A width x height JPEG of four quadrants (red, green / blue, white), or greyscale.
std::string jpeg_file(int w, int h, bool grey, bool progressive = false) {
  jpeg_compress_struct ci;
  jpeg_error_mgr err;
  ci.err = jpeg_std_error(&err);
  jpeg_create_compress(&ci);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&ci, &mem, &size);
  ci.image_width = w;
  ci.image_height = h;
  ci.input_components = grey ? 1 : 3;
  ci.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&ci);
  jpeg_set_quality(&ci, 95, TRUE);
  if (progressive) jpeg_simple_progression(&ci);
  jpeg_start_compress(&ci, TRUE);
  std::vector<unsigned char> row((size_t)w * 3);
  while (ci.next_scanline < ci.image_height) {
    int y = ci.next_scanline;
    for (int x = 0; x < w; ++x) {
      uint32_t c = y < h / 2 ? (x < w / 2 ? 0xFF0000 : 0x00FF00) : (x < w / 2 ? 0x0000FF : 0xFFFFFF);
      if (grey) row[x] = (unsigned char)(x * 255 / (w - 1));
      else {
        row[3 * x] = (c >> 16) & 255;
        row[3 * x + 1] = (c >> 8) & 255;
        row[3 * x + 2] = c & 255;
      }
    }
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&ci, &rp, 1);
  }
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
  std::string out((const char*)mem, size);
  free(mem);
  return out;
}

bool near_color(uint32_t got, uint32_t want, int tol) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs((int)((got >> s) & 255) - (int)((want >> s) & 255)) > tol) return false;
  return true;
}

class jpeg_types : public ::testing::TestWithParam<int> {};

TEST_P(jpeg_types, DecodedNearTheColours) {
  int type = GetParam();
  std::string dir = temp_dir();
  write_file(dir + "/photo.jpg", jpeg_file(64, 48, false));
  write_file(dir + "/grey.jpg", jpeg_file(64, 48, true));
  run_result r = run_in(dir, "jpeg", type);
  ASSERT_EQ(r.status, 0) << r.err;
  bool true_color = type == 5;
  int colors = true_color ? 0 : type == 2 ? 256 : -1;
  if (true_color) {
    EXPECT_NE(r.err.find("length " + std::to_string(64 + 64 * 3 * 48 + 8) + "\n"), std::string::npos) << r.err;
  }
  // header: 0, 0, 64, 48, table bytes, pixel bytes
  std::string want_head = "00000000000000004000000030000000";
  EXPECT_EQ(r.err.substr(r.err.find("header ") + 7, 32), want_head) << r.err;
  bmp_view photo, shown, grey;
  ASSERT_TRUE(photo.load(dir + "/photo.bmp"));
  ASSERT_TRUE(shown.load(dir + "/shown.bmp"));
  ASSERT_TRUE(grey.load(dir + "/grey.bmp"));
  EXPECT_TRUE(photo.top_down);
  EXPECT_EQ(photo.bits, true_color ? 24 : 8);
  if (colors > 0) {
    EXPECT_LE(photo.table.size(), (size_t)colors);
  }
  int tol = type == 0 ? 255 : type == 1 || type == 3 ? 90 : 40;
  const uint32_t quads[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  const int probes[4][2] = {{10, 10}, {50, 10}, {10, 38}, {50, 38}};
  for (int q = 0; q < 4; ++q) {
    int x = probes[q][0], y = probes[q][1];
    EXPECT_TRUE(near_color(photo.at(x, y), quads[q], tol)) << std::hex << photo.at(x, y) << " quadrant " << q;
    EXPECT_TRUE(near_color(shown.at(x, y), photo.at(x, y), type == 5 ? 0 : 255)) << "shown quadrant " << q;
  }
  // the greyscale file is quantised to a table of greys whatever the display
  EXPECT_EQ(grey.bits, 8);
  for (uint32_t c : grey.table) EXPECT_TRUE(((c >> 16) & 255) == (c & 255) && ((c >> 8) & 255) == (c & 255));
  EXPECT_TRUE(near_color(grey.at(0, 5), 0x000000, 24));
  EXPECT_TRUE(near_color(grey.at(63, 5), 0xFFFFFF, 24));
}

INSTANTIATE_TEST_SUITE_P(Images, jpeg_types, ::testing::Values(5, 2, 1, 0));

// ---------------------------------------------------------------- BMP files as tools write them

// A BMP file with any info header: hs 12 (16-bit sizes, colour-table entries of 3
// bytes), 16 to 64, 108 or 124 bytes; gap bytes between the colour table and the
// pixels; pixels as rows of values (top row first, h < 0 stores them top-down) or as
// given compressed bytes.
struct bmp_layout {
  int hs = 40, w = 0, h = 0, bits = 8;
  std::vector<uint32_t> table;   // 0xRRGGBB entries written to the file
  uint32_t used = 0;
  std::vector<uint32_t> px;
  size_t gap = 0;
  int compression = 0;
  std::string packed;            // compressed pixels (compression 1 or 2)
  bool size_field = true;        // false: the file-size field is left 0
};

bmp_layout layout(int hs, int w, int h, int bits, std::vector<uint32_t> table, uint32_t used,
              std::vector<uint32_t> px, size_t gap = 0) {
  bmp_layout s;
  s.hs = hs, s.w = w, s.h = h, s.bits = bits, s.used = used, s.gap = gap;
  s.table = std::move(table);
  s.px = std::move(px);
  return s;
}

std::string bmp_build(const bmp_layout& s) {
  const size_t entry = s.hs == 12 ? 3 : 4;
  const size_t table_at = 14 + (size_t)s.hs, off = table_at + entry * s.table.size() + s.gap;
  const int rows = s.h < 0 ? -s.h : s.h;
  const size_t stride = ((size_t)s.w * s.bits + 31) / 32 * 4;
  std::string b(off, '\0');
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 10, (uint32_t)off);
  put32(b, 14, (uint32_t)s.hs);
  if (s.hs == 12) {
    put16(b, 18, (uint16_t)s.w);
    put16(b, 20, (uint16_t)s.h);
    put16(b, 22, 1);
    put16(b, 24, (uint16_t)s.bits);
  } else {
    put32(b, 18, (uint32_t)s.w);
    put32(b, 22, (uint32_t)s.h);
    put16(b, 26, 1);
    put16(b, 28, (uint16_t)s.bits);
    if (s.hs >= 20) put32(b, 30, (uint32_t)s.compression);
    if (s.hs >= 36) put32(b, 46, s.used);
    if (s.hs >= 108) put32(b, 14 + 56, 0x73524742);   // colour space "sRGB"
  }
  for (size_t i = 0; i < s.table.size(); ++i) {
    b[table_at + entry * i] = (char)(s.table[i] & 255);
    b[table_at + entry * i + 1] = (char)((s.table[i] >> 8) & 255);
    b[table_at + entry * i + 2] = (char)((s.table[i] >> 16) & 255);
  }
  // the gap: a colour profile's bytes as a version-5 header points at them
  for (size_t i = 0; i < s.gap; ++i) b[off - s.gap + i] = "ICC profile "[i % 12];
  if (s.hs == 124 && s.gap) {
    put32(b, 14 + 108, 0x4D424544);                          // "MBED": embedded profile
    put32(b, 14 + 112, (uint32_t)(off - s.gap - 14));        // from the info header
    put32(b, 14 + 116, (uint32_t)s.gap);
  }
  if (s.compression) {
    b += s.packed;
  } else {
    b.append(stride * rows, '\0');
    for (int y = 0; y < rows; ++y) {
      size_t row = off + stride * (s.h < 0 ? y : rows - 1 - y);
      for (int x = 0; x < s.w; ++x) {
        uint32_t v = s.px[(size_t)y * s.w + x];
        if (s.bits == 24) {
          b[row + 3 * x] = (char)(v & 255);
          b[row + 3 * x + 1] = (char)((v >> 8) & 255);
          b[row + 3 * x + 2] = (char)((v >> 16) & 255);
        } else if (s.bits == 8) {
          b[row + x] = (char)v;
        } else if (s.bits == 4) {
          b[row + x / 2] |= (char)(x % 2 ? v : v << 4);
        } else {
          b[row + x / 8] |= (char)((v & 1) << (7 - x % 8));
        }
      }
    }
  }
  if (s.size_field) put32(b, 2, (uint32_t)b.size());
  return b;
}

// A JPEG with its JFIF block (APP0) replaced by an Exif block (APP1) as cameras
// write, or with no application block at all.
std::string jpeg_without_jfif(const std::string& jfif, bool exif) {
  EXPECT_EQ(jfif.substr(2, 2), "\xFF\xE0");
  size_t app0 = 4 + ((size_t)(uint8_t)jfif[4] << 8 | (uint8_t)jfif[5]);
  std::string block;
  if (exif) {
    // "Exif", two zeros, then a little-endian TIFF header and an empty directory
    std::string tiff = std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20);
    block = "\xFF\xE1";
    block += (char)0;
    block += (char)(tiff.size() + 2);
    block += tiff;
  }
  return jfif.substr(0, 2) + block + jfif.substr(app0);
}

const std::vector<uint32_t> FOUR = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF};

// A picture of the colours FOUR given as compressed bytes: RLE8 at 8 bits, RLE4 at 4.
bmp_layout rle_spec(int bits, std::string packed, int w = 6, int h = 4) {
  bmp_layout s = layout(40, w, h, bits, FOUR, 4, {});
  s.compression = bits == 8 ? 1 : 2;
  s.packed = std::move(packed);
  return s;
}

// The pictures of the layout cases: indices into FOUR (top row first).
const std::vector<uint32_t> IDX_5x3 = {0, 1, 2, 3, 1, 3, 2, 1, 0, 2, 1, 1, 3, 3, 0};

// RLE8 of a 6 x 4 picture, bottom row first: a run of 3, an odd literal of 3 (with its
// pad byte), end of line; a run of 2 and a delta (2 right, 1 up) over the pixels it
// skips; a run of 2; end of line; a run of 1 and the end of the picture.
const std::string RLE8 = std::string("\x03\x01\x00\x03\x02\x03\x01\x00\x00\x00\x02\x02\x00\x02\x02\x01"
                                     "\x02\x03\x00\x00\x01\x01\x00\x01", 24);
const std::vector<uint32_t> RLE8_PX = {1, 0, 0, 0, 0, 0,    // top row: after the end of the picture
                                       0, 0, 0, 0, 3, 3,    // skipped by the delta
                                       2, 2, 0, 0, 0, 0,    // the rest skipped by the delta
                                       1, 1, 1, 2, 3, 1};   // run and literal
// RLE4 of a 6 x 4 picture: a run of 6 alternating nibbles, end of line; a literal of
// 5 nibbles (3 bytes and a pad byte), end of line; a delta (3 right, 1 up), a run of
// 3 alternating nibbles, end of the picture.
const std::string RLE4 = std::string("\x06\x12\x00\x00\x00\x05\x31\x23\x10\x00\x00\x00\x00\x02\x03\x01"
                                     "\x03\x23\x00\x01", 20);
const std::vector<uint32_t> RLE4_PX = {0, 0, 0, 2, 3, 2,
                                       0, 0, 0, 0, 0, 0,
                                       3, 1, 2, 3, 1, 0,
                                       1, 2, 1, 2, 1, 2};

// RLE8 of a 6 x 2 picture with the rows' padding encoded: a run of 6 and a run of 2
// into the padding, end of line; a literal of 7 (the last beyond the width) and its
// pad byte, end of line, end of the picture.
const std::string RUN_PAST_ROW = std::string("\x06\x01\x02\x00\x00\x00\x00\x07\x02\x03\x01\x02\x03\x01"
                                             "\x03\x00\x00\x00\x00\x01", 20);
const std::vector<uint32_t> RUN_PAST_ROW_PX = {2, 3, 1, 2, 3, 1, 1, 1, 1, 1, 1, 1};

struct kind_case {
  const char* name;
  bmp_layout layout;
  std::vector<uint32_t> colors;   // the expected pixels, top row first
  int entries;                    // colour-table entries of the record
};

std::vector<uint32_t> colors_of(const std::vector<uint32_t>& idx, const std::vector<uint32_t>& table,
                                size_t entries) {
  std::vector<uint32_t> c;
  for (uint32_t i : idx) c.push_back(i < entries ? table[i] : 0x000000);
  return c;
}

std::vector<kind_case> kind_cases() {
  std::vector<uint32_t> pal16, pal300, idx8, rgb;
  for (uint32_t i = 0; i < 16; ++i) pal16.push_back(i * 0x0F0E0D);
  for (uint32_t i = 0; i < 300; ++i) pal300.push_back(i * 0x010305 & 0xFFFFFF);
  for (uint32_t i = 0; i < 15; ++i) idx8.push_back(i * 17);
  for (uint32_t i = 0; i < 6; ++i) rgb.push_back(0x123456 * (i + 1) & 0xFFFFFF);
  std::vector<uint32_t> idx4 = IDX_5x3;
  idx4[4] = 15;
  std::vector<uint32_t> short_idx = IDX_5x3;
  short_idx[7] = 7;   // beyond the 4 entries the pixel offset leaves room for
  std::vector<uint32_t> bits1 = {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1};
  std::vector<uint32_t> bad_idx = {0, 1, 200, 1, 0, 255};
  std::vector<kind_case> k;
  auto add = [&](const char* name, bmp_layout s, std::vector<uint32_t> colors, int entries) {
    k.push_back({name, std::move(s), std::move(colors), entries});
  };
  add("h12.bmp", layout(12, 5, 3, 4, pal16, 0, idx4), colors_of(idx4, pal16, 16), 16);
  add("h12short.bmp", layout(12, 5, 3, 8, FOUR, 0, short_idx), colors_of(short_idx, FOUR, 4), 4);
  add("h16.bmp", layout(16, 9, 2, 1, {0xFFFFFF, 0x003366}, 0, bits1), colors_of(bits1, {0xFFFFFF, 0x003366}, 2), 2);
  add("h40gap.bmp", layout(40, 5, 3, 8, FOUR, 4, IDX_5x3, 100), colors_of(IDX_5x3, FOUR, 4), 4);
  add("h64.bmp", layout(64, 5, 3, 4, FOUR, 4, IDX_5x3), colors_of(IDX_5x3, FOUR, 4), 4);
  add("h108.bmp", layout(108, 3, -2, 24, {}, 0, rgb), rgb, 0);
  add("h124.bmp", layout(124, 5, 3, 8, FOUR, 4, IDX_5x3, 64), colors_of(IDX_5x3, FOUR, 4), 4);
  add("rle8.bmp", rle_spec(8, RLE8), colors_of(RLE8_PX, FOUR, 4), 4);
  add("rle4.bmp", rle_spec(4, RLE4), colors_of(RLE4_PX, FOUR, 4), 4);
  // runs and literals into the row's padding, as some encoders write them: the pixels
  // beyond the width are dropped
  add("run-past-row.bmp", rle_spec(8, RUN_PAST_ROW, 6, 2), colors_of(RUN_PAST_ROW_PX, FOUR, 4), 4);
  add("bigpal.bmp", layout(40, 5, 3, 8, pal300, 300, idx8), colors_of(idx8, pal300, 256), 256);
  bmp_layout size0 = layout(40, 3, 2, 24, {}, 0, rgb);
  size0.size_field = false;
  add("size0.bmp", size0, rgb, 0);
  add("badindex.bmp", layout(40, 3, 2, 8, {0xFFFFFF, 0x00AA00}, 2, bad_idx), colors_of(bad_idx, {0xFFFFFF, 0x00AA00}, 2), 2);
  add("used-huge.bmp", layout(40, 5, 3, 8, FOUR, 0x7FFFFFFF, IDX_5x3), colors_of(IDX_5x3, FOUR, 4), 4);
  return k;
}

// Files that are not pictures this machine reads, each refused with 7104.
std::vector<std::pair<std::string, std::string>> refused_files() {
  auto rle8 = [](const std::string& packed, int w = 6, int h = 4) { return bmp_build(rle_spec(8, packed, w, h)); };
  std::string huge_rle = rle8(std::string("\x00\x01", 2), 32767, 32767);
  std::string d32 = bmp_build(layout(124, 2, 2, 24, {}, 0, {0, 0, 0, 0}));
  put16(d32, 28, 32);
  std::string h66 = bmp_build(layout(40, 5, 3, 8, FOUR, 4, IDX_5x3));
  put32(h66, 14, 66);
  std::string past = bmp_build(layout(40, 5, 3, 8, FOUR, 4, IDX_5x3));
  put32(past, 10, (uint32_t)past.size() + 1);
  std::string table_past = bmp_build(layout(40, 5, 3, 8, FOUR, 200, IDX_5x3));
  put32(table_past, 10, 0);   // pixels taken to follow a table of 200 entries
  std::string cut = bmp_build(layout(124, 5, 3, 8, FOUR, 4, IDX_5x3, 64));
  cut.resize(cut.size() - 1);
  std::string no_table = bmp_build(layout(40, 5, 3, 8, {}, 0, IDX_5x3));
  std::string top_down = rle8(RLE8);
  put32(top_down, 22, (uint32_t)-4);
  std::string as4 = rle8(RLE8);
  put16(as4, 28, 4);
  std::string bitfields = bmp_build(layout(40, 5, 3, 8, FOUR, 4, IDX_5x3));
  put32(bitfields, 30, 3);
  return {
      {"run-past-top.bmp", rle8(std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x01\x01", 10))},
      {"delta-out.bmp", rle8(std::string("\x00\x02\x07\x00\x00\x01", 6))},
      {"literal-cut.bmp", rle8(std::string("\x00\x05\x01\x02", 4))},
      {"delta-cut.bmp", rle8(std::string("\x00\x02\x01", 3))},
      {"rle-top-down.bmp", top_down},
      {"rle-claims-huge.bmp", huge_rle},
      {"rle8-as-4bit.bmp", as4},
      {"bitfields.bmp", bitfields},
      {"depth32.bmp", d32},
      {"header66.bmp", h66},
      {"offset-past-end.bmp", past},
      {"table-past-end.bmp", table_past},
      {"pixels-cut.bmp", cut},
      {"no-table.bmp", no_table},
  };
}

TEST(Images, FilesOfEveryHeaderLayoutAndCompressionReadIntoTheUsualLayout) {
  std::string dir = temp_dir();
  const auto kinds = kind_cases();
  for (const auto& k : kinds) write_file(dir + "/" + k.name, bmp_build(k.layout));
  const auto refused = refused_files();
  for (const auto& f : refused) write_file(dir + "/" + f.first, f.second);
  std::string jfif = jpeg_file(64, 48, false);
  write_file(dir + "/exif.jpg", jpeg_without_jfif(jfif, true));
  write_file(dir + "/bare.jpg", jpeg_without_jfif(jfif, false));
  ASSERT_EQ(read_file(dir + "/exif.jpg").substr(6, 4), "Exif");
  run_result r = run_in(dir, "bmpkinds");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    EXPECT_NE(r.err.find(std::string(k.name) + " 0\n"), std::string::npos) << r.err;
    bmp_view out, shown;
    ASSERT_TRUE(out.load(dir + "/out-" + k.name));
    ASSERT_TRUE(shown.load(dir + "/shown-" + k.name));
    // the record as written: a 40-byte info header, uncompressed, the table right
    // before the pixels
    EXPECT_EQ(le32(out.b, 14), 40u);
    EXPECT_EQ(le32(out.b, 30), 0u);
    EXPECT_EQ(out.off, 54u + 4 * k.entries);
    EXPECT_EQ(out.bits, k.layout.bits);
    int rows = k.layout.h < 0 ? -k.layout.h : k.layout.h;
    ASSERT_EQ(out.w, k.layout.w);
    ASSERT_EQ(out.h, rows);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < k.layout.w; ++x) {
        uint32_t want = k.colors[(size_t)y * k.layout.w + x];
        uint32_t written = out.at(x, y);
        if (written == 0xDEADBEEF) written = 0x000000;   // an index beyond the table is drawn black
        EXPECT_EQ(written, want) << std::hex << "written, pixel " << x << "," << y;
        EXPECT_EQ(shown.at(x, y), want) << std::hex << "shown, pixel " << x << "," << y;
      }
  }
  for (const auto& f : refused) EXPECT_NE(r.err.find(f.first + " 7104\n"), std::string::npos) << f.first << r.err;
  // JPEG files without a JFIF block are known by their start-of-image marker
  const uint32_t quads[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  const int probes[4][2] = {{10, 10}, {50, 10}, {10, 38}, {50, 38}};
  for (const char* name : {"exif.jpg", "bare.jpg"}) {
    EXPECT_NE(r.err.find(std::string(name) + " 0\n"), std::string::npos) << name << r.err;
    bmp_view v;
    ASSERT_TRUE(v.load(dir + "/out-" + name)) << name;
    for (int q = 0; q < 4; ++q)
      EXPECT_TRUE(near_color(v.at(probes[q][0], probes[q][1]), quads[q], 40)) << name << " quadrant " << q;
  }
}

// ---------------------------------------------------------------- bounded cost

// A hostile file costs what its bytes can hold: a short progressive greyscale file
// whose frame header claims 20000 x 20000 pixels and that ends right after the start
// of its first scan is refused before any decoding, and so are files that end early or
// claim a picture no file of their size holds; KEEP_BOX of a box far beyond the window
// is refused before anything is copied. Each run must stay far below what the work
// would cost (seconds of processor time, gigabytes of memory).
TEST(Images, HostileInputIsRefusedAtTheCostOfItsBytes) {
  // The cut progressive file: everything up to its first scan header and two bytes of
  // scan data, the frame header (SOF2: FF C2, length, precision, height, width) made
  // to claim 20000 x 20000.
  std::string prog = jpeg_file(64, 48, true, true);
  size_t sof = prog.find("\xFF\xC2");
  size_t sos = prog.find("\xFF\xDA");
  ASSERT_NE(sof, std::string::npos);
  ASSERT_NE(sos, std::string::npos);
  std::string cut = prog.substr(0, sos + 2 + ((uint8_t)prog[sos + 2] << 8 | (uint8_t)prog[sos + 3]) + 2);
  cut[sof + 5] = cut[sof + 7] = (char)(20000 >> 8);
  cut[sof + 6] = cut[sof + 8] = (char)(20000 & 255);
  ASSERT_LT(cut.size(), 200u);
  // A whole progressive file of 1000 x 1000 cut after its first scan's data: within the
  // size budget, but it ends early.
  std::string big = jpeg_file(1000, 1000, false, true);
  size_t second = big.find("\xFF\xDA", big.find("\xFF\xDA") + 2);
  ASSERT_NE(second, std::string::npos);
  struct hostile_case {
    const char* what;
    std::string bytes;
  };
  std::string seq = jpeg_file(1000, 1000, false);
  const hostile_case cases[] = {
      {"progressive, 20000 x 20000, ends in its first scan", cut},
      {"progressive, ends after its first scan", big.substr(0, second)},
      {"sequential, ends halfway", seq.substr(0, seq.size() / 2)},
  };
  for (const hostile_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = temp_dir();
    write_file(dir + "/picture.jpg", c.bytes);
    run_result r = run_in(dir, "hostile_jpeg");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "hostile jpeg 7104\n");
    EXPECT_LT(r.cpu_seconds, 5.0);
    EXPECT_LT(r.max_rss_kb, 400 * 1024);
  }
  run_result r = run_in(temp_dir(), "huge_box");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "keep 32767 x 32767 5000\nkeep 32767 x 100 5000\nkeep 10 x 10 0\n");
  EXPECT_LT(r.cpu_seconds, 5.0);
  EXPECT_LT(r.max_rss_kb, 400 * 1024);
}

// ---------------------------------------------------------------- bad input

TEST(Images, BadPicturesRaiseTheirErrorsAndTheRunGoesOn) {
  std::string dir = temp_dir();
  std::string good = bmp_file(2, 2, 24, {}, 0, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
  write_file(dir + "/good.bmp", good);
  write_file(dir + "/picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(40, '\0'));
  std::string huge = good;
  put32(huge, 18, 100000);
  put32(huge, 22, 100000);
  write_file(dir + "/huge.bmp", huge);
  std::string tall = good;
  put32(tall, 22, 0x80000000u);
  write_file(dir + "/tall.bmp", tall);
  std::string d16 = good;
  put16(d16, 28, 16);
  write_file(dir + "/depth16.bmp", d16);
  write_file(dir + "/short.bmp", good.substr(0, good.size() - 5));
  std::string liar = good;
  put32(liar, 2, 0x7FFFFFF0u);
  write_file(dir + "/liar.bmp", liar);
  write_file(dir + "/notbmp.bmp", "XY" + good.substr(2));
  std::string fake = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00 not really a jpeg file at all";
  write_file(dir + "/fake.jpg", fake);
  std::string jpeg = jpeg_file(64, 48, false);
  write_file(dir + "/cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  write_file(dir + "/empty.jpg", "");
  // the frame header (SOF0: FF C0, length, precision, height, width) of a small file
  // made to claim 20000 x 20000 pixels
  std::string claims = jpeg;
  size_t sof = claims.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  claims[sof + 5] = claims[sof + 7] = (char)(20000 >> 8);
  claims[sof + 6] = claims[sof + 8] = (char)(20000 & 255);
  write_file(dir + "/claims.jpg", claims);
  run_result r = run_in(dir, "bad");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "missing 9003\n"
            "format GIF 7104\n"
            "png 7104\n"
            "huge 7104\n"
            "min height 7104\n"
            "depth 16 7104\n"
            "truncated bmp 7104\n"
            "file size too big 0\n"   // a file-size field beyond the file: the file's real end
            "not bmp 7104\n"
            "fake jpeg 7104\n"
            "bmp as jpeg 7104\n"
            "truncated jpeg 7104\n"
            "empty file 7104\n"
            "jpeg claiming 20000 x 20000 7104\n"
            "good after all 0\n"
            "show short 7104\n"
            "show header only 7104\n"
            "show old too short 7104\n"
            "show old 2x1 0\n"
            "show wrong size 7104\n"
            "write junk 7104\n"
            "write nothing 7104\n"
            "write no dir 9002\n"
            "write full device 9002\n");
  FILE* f = fopen((dir + "/nodir/out.bmp").c_str(), "rb");
  EXPECT_EQ(f, nullptr);
  if (f) fclose(f);
}

// ---------------------------------------------------------------- clipboard

TEST(Clipboard, TextAndPicturesRoundTripAndBadOptionsRaise) {
  std::string dir = temp_dir();
  std::string good = bmp_file(3, 2, 24, {}, 0, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0, 0x123456});
  write_file(dir + "/good.bmp", good);
  run_result r = run_in(dir, "clip");
  ASSERT_EQ(r.status, 0) << r.err;
  // the record of good.bmp is 24 + (file - 14) + 4 bytes; after its 24-byte header
  // everything goes to the clipboard and comes back
  size_t S = good.size() - 14 + 4;
  const std::string good_head = "0000000000000000030000000200000000000000" + [&] {
    char b[9];
    uint32_t p = (uint32_t)(S - 40);
    snprintf(b, sizeof b, "%02X%02X%02X%02X", p & 255, p >> 8 & 255, p >> 16 & 255, p >> 24);
    return std::string(b);
  }();
  EXPECT_EQ(r.err,
            "text Hello, clip\xE9\n"
            "zero 61000000\n"     // "a", then zeros after the first zero byte
            "after empty put 61000000\n"
            "pict while text unchanged\n"
            "text while pict 0\n"
            "pict length " + std::to_string(24 + S) + "\n"
            "pict header " + good_head + "\n"
            "op Get -11210\n"
            "type Text -11211\n"
            "op empty -11210\n"
            "bad op and type -11211\n"
            "put junk picture 7104\n"
            "put odd header 0\n"
            "odd header back " + good_head + "\n"
            "odd header length " + std::to_string(24 + S) + "\n"
            "put bad bitmap 7104\n"
            "kept length " + std::to_string(24 + S) + "\n");
  // written back with the record's 4 closing zero bytes, which the clipboard kept
  std::string back = good + std::string(4, '\0');
  put32(back, 2, (uint32_t)back.size());
  EXPECT_EQ(read_file(dir + "/back.bmp"), back);
}

}  // namespace
