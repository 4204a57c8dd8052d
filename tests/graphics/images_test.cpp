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
    for (uint32_t i = 0; i < used; ++i) table.push_back(le32(b, 54 + 4 * i) & 0xFFFFFF);
    off = le32(b, 10);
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
            "file size too big 7104\n"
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
  EXPECT_EQ(r.err,
            "text Hello, clip\xE9\n"
            "zero 61000000\n"     // "a", then zeros after the first zero byte
            "after empty put 61000000\n"
            "pict while text unchanged\n"
            "text while pict 0\n"
            "pict length " + std::to_string(24 + S) + "\n"
            "pict header 0000000000000000030000000200000000000000" +
                [&] {
                  char b[9];
                  uint32_t p = (uint32_t)(S - 40);
                  snprintf(b, sizeof b, "%02X%02X%02X%02X", p & 255, p >> 8 & 255, p >> 16 & 255, p >> 24);
                  return std::string(b);
                }() + "\n"
            "op Get -11210\n"
            "type Text -11211\n"
            "op empty -11210\n"
            "bad op and type -11211\n"
            "put junk picture 7104\n");
  // written back with the record's 4 closing zero bytes, which the clipboard kept
  std::string back = good + std::string(4, '\0');
  put32(back, 2, (uint32_t)back.size());
  EXPECT_EQ(read_file(dir + "/back.bmp"), back);
}

}  // namespace
