// JPEG through libjpeg, PNG through libpng's simplified API, BMP by hand.
#include "platform/image.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

constexpr int64_t kMaxPixels = 100'000'000;  // larger than any screen; guards hostile headers

void SetError(std::string* error, const std::string& text) {
  // Callers may pass a null `error` when they only want the true or false result.
  if (error) *error = text;
}

// `mgr` has to stay the first member: libjpeg only knows a pointer to it, and JpegErrorExit casts
// that pointer back to the whole struct to reach `jump` and `message`.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr info) {
  // libjpeg calls this on a fatal error and does not expect it to return. The text is formatted
  // first, while the library state is still intact, and then control goes back to the setjmp in
  // JpegCompress or JpegDecompress.
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->message);
  longjmp(err->jump, 1);
}

// Warnings are not printed, only counted: a strict decode fails on any.
void JpegSilence(j_common_ptr cinfo, int level) {
  // libjpeg passes -1 for a warning about corrupt data and 0 or more for trace messages, so trace
  // output is dropped without being counted.
  if (level < 0) cinfo->err->num_warnings++;
}

// Runs between setjmp and longjmp: only plain data lives here, so a jump out is harmless.
bool JpegCompress(const Argb* pixels, int width, int height, int quality, unsigned char** buffer,
                  unsigned long* size, unsigned char* row, char* message) {
  jpeg_compress_struct cinfo;
  JpegError err;
  // jpeg_std_error fills in the default handlers, so the two overrides must come after it. The
  // default error_exit would end the process.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegSilence;
  // setjmp returns 0 on the direct pass and 1 when JpegErrorExit jumps here. It is armed before
  // the first library call that can fail. The message is copied out because `err` belongs to this
  // call's frame.
  if (setjmp(err.jump)) {
    std::strcpy(message, err.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With a null buffer and size 0 on entry, libjpeg allocates the output with malloc and replaces
  // it with a larger block as the data grows. After success the caller owns it.
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set before this call. They also include a
  // quality of their own, so jpeg_set_quality has to follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // jpeg_write_scanlines advances next_scanline, which makes it the loop counter and the source
    // row index at once. Alpha is dropped: 0xFF336699 becomes the bytes 0x33, 0x66, 0x99.
    const Argb* src = pixels + static_cast<size_t>(cinfo.next_scanline) * width;
    for (int x = 0; x < width; ++x) {
      row[x * 3] = (src[x] >> 16) & 0xFF;
      row[x * 3 + 1] = (src[x] >> 8) & 0xFF;
      row[x * 3 + 2] = src[x] & 0xFF;
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// Reads the header, then (when `pixels` is given) the picture. Plain data only, as above.
// Where a 24-bit decode writes (DecodeJpegBgr24).
struct Bgr24Target {
  // Row y starts at bits + y * stride. The stride is in bytes and signed, so with a negative one
  // `bits` points at the top row and later rows lie lower in memory.
  uint8_t* bits;
  int width, height;
  ptrdiff_t stride;
};

// With `bgr`, the picture goes there instead of `pixels` (`row` then holds a picture row for
// the parts outside the target).
bool JpegDecompress(const uint8_t* data, size_t size, int* width, int* height, Argb* pixels,
                    unsigned char* row, char* message, bool strict = false,
                    const Bgr24Target* bgr = nullptr) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegSilence;
  if (setjmp(err.jump)) {
    std::strcpy(message, err.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // libjpeg reads straight from `data` without copying it, so the bytes must stay valid until the
  // decompressor is destroyed.
  jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  // Camera MJPG frames carry no Huffman tables; libjpeg-turbo (Debian's libjpeg) then uses
  // the standard ones itself, so nothing is supplied here.
  jpeg_read_header(&cinfo, TRUE);
  // libjpeg has no conversion from these colour spaces to RGB. Refusing them here, before the
  // early return for a size query, means ReadJpegSize already reports the reason.
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    std::strcpy(message, "CMYK JPEG is not supported");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // This goes between jpeg_read_header, which sets a default output space, and
  // jpeg_start_decompress, which fixes it. JCS_EXT_BGR is a libjpeg-turbo extension that yields B,
  // G, R bytes, so rows can land in the target unconverted.
  cinfo.out_color_space = bgr ? JCS_EXT_BGR : JCS_RGB;
  *width = static_cast<int>(cinfo.image_width);
  *height = static_cast<int>(cinfo.image_height);
  // With no destination this is only a size query: the caller gets width and height and can check
  // them before allocating anything.
  if (!pixels && !bgr) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    const int y = static_cast<int>(cinfo.output_scanline);
    if (bgr) {
      // A row that fits the target exactly is decoded in place; others through `row`.
      uint8_t* target = y < bgr->height ? bgr->bits + y * bgr->stride : nullptr;
      // For a target 640 wide, a 640-wide picture is decoded in place. An 800-wide one goes
      // through `row` and is cut to 1920 bytes; a 320-wide one fills 960 bytes and leaves the rest
      // of the target row as it was. Rows below the target are still decoded into `row`, since
      // jpeg_finish_decompress raises an error if scanlines are left unread.
      const bool direct = target && bgr->width == *width;
      JSAMPROW rows[1] = {direct ? target : row};
      jpeg_read_scanlines(&cinfo, rows, 1);
      if (target && !direct)
        std::memcpy(target, row, static_cast<size_t>(std::min(bgr->width, *width)) * 3);
      continue;
    }
    JSAMPROW rows[1] = {row};
    Argb* dst = pixels + static_cast<size_t>(y) * (*width);
    jpeg_read_scanlines(&cinfo, rows, 1);
    for (int x = 0; x < *width; ++x)
      dst[x] = MakeArgb(0xFF, row[x * 3], row[x * 3 + 1], row[x * 3 + 2]);
  }
  jpeg_finish_decompress(&cinfo);
  // Checked after jpeg_finish_decompress, which reads on to the end marker and can still add
  // warnings.
  const bool damaged = strict && cinfo.err->num_warnings > 0;
  jpeg_destroy_decompress(&cinfo);
  if (damaged) std::strcpy(message, "the data is damaged or ends early");
  return !damaged;
}

// Low byte first, as BMP stores numbers: 0x1234 is written as 0x34, 0x12.
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(v & 0xFF);
  out->push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Neither reader checks bounds; the caller must have made sure that 2 or 4 bytes are there.
uint32_t Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

// Lower-case extension without the dot, or "" if there is none. A dot in a directory name does not
// count: "a.b/c" gives "", while "a.b/PIC.JPG" gives "jpg".
std::string Extension(const std::string& path) {
  auto dot = path.find_last_of('.');
  auto slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which
  // non-ASCII bytes have where char is signed.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

bool EncodeJpeg(const Bitmap32& bitmap, int quality, std::vector<uint8_t>* out,
                std::string* error) {
  if (!out || bitmap.empty()) {
    SetError(error, "empty bitmap");
    return false;
  }
  // Out-of-range quality is clamped, not refused: 0 becomes 1 and 250 becomes 100.
  quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The row buffer is owned here and only lent to JpegCompress, because a longjmp there would not
  // run a vector's destructor.
  std::vector<unsigned char> row(static_cast<size_t>(bitmap.width()) * 3);
  char message[JMSG_LENGTH_MAX] = {};
  bool ok = JpegCompress(bitmap.data(), bitmap.width(), bitmap.height(), quality, &buffer, &size,
                         row.data(), message);
  if (ok) out->assign(buffer, buffer + size);
  // free, not delete, because libjpeg allocated the buffer with malloc. The bytes have been copied
  // to `out` by now.
  std::free(buffer);
  if (!ok) SetError(error, std::string("JPEG encode failed: ") + message);
  return ok;
}

namespace {

// The picture's size from its header; false (with the reason) when unreadable or too large.
bool ReadJpegSize(const uint8_t* data, size_t size, int* width, int* height, std::string* error) {
  char message[JMSG_LENGTH_MAX] = {};
  if (!JpegDecompress(data, size, width, height, nullptr, nullptr, message)) {
    SetError(error, std::string("JPEG decode failed: ") + message);
    return false;
  }
  // The product is taken in 64 bits: 60000 x 60000 is 3,600,000,000, which does not fit an int but
  // is compared correctly here and refused.
  if (*width <= 0 || *height <= 0 || int64_t{*width} * *height > kMaxPixels) {
    SetError(error, "JPEG size out of range");
    return false;
  }
  return true;
}

bool DecodeJpegChecked(const uint8_t* data, size_t size, Bitmap32* out, std::string* error,
                       bool strict) {
  // Decodes in two passes: ReadJpegSize parses the header and applies the limits, then the memory
  // is allocated and the same data is decoded in full. The picture is built in a local and moved
  // at the end, so `*out` stays unchanged on failure.
  if (!data || !size || !out) {
    SetError(error, "no data");
    return false;
  }
  char message[JMSG_LENGTH_MAX] = {};
  int width = 0, height = 0;
  if (!ReadJpegSize(data, size, &width, &height, error)) return false;
  Bitmap32 picture(width, height, 0xFF000000u);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
  if (!JpegDecompress(data, size, &width, &height, picture.data(), row.data(), message, strict)) {
    SetError(error, std::string("JPEG decode failed: ") + message);
    return false;
  }
  *out = std::move(picture);
  return true;
}

}  // namespace

// Tolerates libjpeg warnings, so a file that ends early can still give a picture, with the lost
// part filled in by the library.
bool DecodeJpeg(const uint8_t* data, size_t size, Bitmap32* out, std::string* error) {
  return DecodeJpegChecked(data, size, out, error, false);
}

// Same decode, but a single libjpeg warning makes it fail.
bool DecodeJpegWhole(const uint8_t* data, size_t size, Bitmap32* out, std::string* error) {
  return DecodeJpegChecked(data, size, out, error, true);
}

bool DecodeJpegBgr24(const uint8_t* data, size_t size, uint8_t* bits, int width, int height,
                     ptrdiff_t stride, SIZE* picture_size, std::string* error) {
  // Decodes strictly and straight into the caller's memory, without an intermediate bitmap. A
  // failure part way can therefore leave some rows already overwritten.
  if (!data || !size || !bits || width <= 0 || height <= 0) {
    SetError(error, "no data");
    return false;
  }
  char message[JMSG_LENGTH_MAX] = {};
  int picture_width = 0, picture_height = 0;
  if (!ReadJpegSize(data, size, &picture_width, &picture_height, error)) return false;
  // Sized by the picture, not the target, because libjpeg writes full picture rows into it.
  std::vector<unsigned char> row(static_cast<size_t>(picture_width) * 3);
  const Bgr24Target target{bits, width, height, stride};
  if (!JpegDecompress(data, size, &picture_width, &picture_height, nullptr, row.data(), message,
                      true, &target)) {
    SetError(error, std::string("JPEG decode failed: ") + message);
    return false;
  }
  // The real picture size, which may differ from the target's; set only on success.
  if (picture_size) *picture_size = SIZE{picture_width, picture_height};
  return true;
}

bool DecodePng(const uint8_t* data, size_t size, Bitmap32* out, std::string* error) {
  if (!data || !size || !out) {
    SetError(error, "no data");
    return false;
  }
  png_image image;
  // libpng's simplified API requires a zeroed struct with the version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    SetError(error, std::string("PNG decode failed: ") + image.message);
    return false;
  }
  // The check comes before the bitmap is allocated, and the limit also keeps both sides within int
  // for the casts below. Leaving between begin and finish requires png_image_free, or the read
  // state leaks.
  if (image.width == 0 || image.height == 0 || int64_t{image.width} * image.height > kMaxPixels) {
    png_image_free(&image);
    SetError(error, "PNG size out of range");
    return false;
  }
  // BGRA bytes are 0xAARRGGBB words on this (little-endian) machine.
  image.format = PNG_FORMAT_BGRA;
  Bitmap32 picture(static_cast<int>(image.width), static_cast<int>(image.height));
  // A row stride of 0 means tightly packed rows, which matches the bitmap's layout. No background
  // colour is needed because the output format keeps alpha.
  if (!png_image_finish_read(&image, nullptr, picture.data(), 0, nullptr)) {
    SetError(error, std::string("PNG decode failed: ") + image.message);
    png_image_free(&image);
    return false;
  }
  *out = std::move(picture);
  return true;
}

bool EncodePng(const Bitmap32& bitmap, std::vector<uint8_t>* out, std::string* error) {
  if (!out || bitmap.empty()) {
    SetError(error, "empty bitmap");
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.width());
  image.height = static_cast<png_uint_32>(bitmap.height());
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only works out the size needed; the second call does the writing.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, bitmap.data(), 0, nullptr)) {
    SetError(error, std::string("PNG encode failed: ") + image.message);
    return false;
  }
  out->resize(size);
  if (!png_image_write_to_memory(&image, out->data(), &size, 0, bitmap.data(), 0, nullptr)) {
    SetError(error, std::string("PNG encode failed: ") + image.message);
    return false;
  }
  // The second call sets `size` to the bytes actually written, so the vector is trimmed to that.
  out->resize(size);
  return true;
}

namespace {

// The file and info headers of an uncompressed BMP; a negative height is top-down.
void PutBmpHeaders(std::vector<uint8_t>* out, int width, int height, int bits,
                   uint32_t image_size) {
  out->clear();
  // 54 is the 14-byte file header plus the 40-byte info header. It is also the offset where the
  // pixels start.
  out->reserve(54 + image_size);
  out->push_back('B');
  out->push_back('M');
  Put32(out, 54 + image_size);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);  // BITMAPINFOHEADER
  Put32(out, static_cast<uint32_t>(width));
  // A negative height survives the cast as two's complement: -2 is stored as 0xFFFFFFFE, and
  // DecodeBmp casts it back to -2.
  Put32(out, static_cast<uint32_t>(height));
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(bits));
  Put32(out, 0);  // BI_RGB
  Put32(out, image_size);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
}

}  // namespace

bool EncodeBmp(const Bitmap32& bitmap, std::vector<uint8_t>* out) {
  if (!out || bitmap.empty()) return false;
  // Rows of 4-byte pixels are already multiples of 4, so no padding is needed: 100 x 50 gives
  // 20000 bytes.
  uint32_t image_size = static_cast<uint32_t>(bitmap.width()) * bitmap.height() * 4;
  // The negated height marks the file as top-down, so the pixels can be written in the order the
  // bitmap holds them.
  PutBmpHeaders(out, bitmap.width(), -bitmap.height(), 32, image_size);
  for (Argb p : bitmap.pixels()) Put32(out, p);  // B, G, R, A in file order
  return true;
}

bool EncodeBmp24(const Bitmap32& bitmap, std::vector<uint8_t>* out) {
  if (!out || bitmap.empty()) return false;
  // BMP rows are padded to a multiple of 4 bytes. For width 5, 15 + 3 = 18 is rounded down to 16,
  // so one zero byte follows each row.
  const uint32_t stride = (static_cast<uint32_t>(bitmap.width()) * 3 + 3) & ~3u;
  PutBmpHeaders(out, bitmap.width(), bitmap.height(), 24, stride * bitmap.height());
  for (int y = bitmap.height() - 1; y >= 0; --y) {  // bottom-up
    const Argb* row = bitmap.data() + static_cast<size_t>(y) * bitmap.width();
    for (int x = 0; x < bitmap.width(); ++x) {
      out->push_back(row[x] & 0xFF);
      out->push_back((row[x] >> 8) & 0xFF);
      out->push_back((row[x] >> 16) & 0xFF);
    }
    for (uint32_t pad = static_cast<uint32_t>(bitmap.width()) * 3; pad < stride; ++pad)
      out->push_back(0);
  }
  return true;
}

bool DecodeBmp(const uint8_t* data, size_t size, Bitmap32* out, std::string* error) {
  // The size test comes before any byte is read, and 54 bytes cover every fixed header offset used
  // below.
  if (!data || size < 54 || data[0] != 'B' || data[1] != 'M' || !out) {
    SetError(error, "not a BMP file");
    return false;
  }
  uint32_t offset = Get32(data + 10);
  uint32_t header = Get32(data + 14);
  int32_t width = static_cast<int32_t>(Get32(data + 18));
  int32_t height = static_cast<int32_t>(Get32(data + 22));
  uint32_t bpp = Get16(data + 28), compression = Get32(data + 30);
  if (header < 40 || (bpp != 24 && bpp != 32) || (compression != 0 && compression != 3)) {
    SetError(error, "BMP kind not supported (only uncompressed 24/32-bit)");
    return false;
  }
  bool top_down = height < 0;
  // Widened before negating, because the smallest 32-bit value has no positive counterpart in 32
  // bits.
  int64_t h = top_down ? -int64_t{height} : height;
  if (width <= 0 || h <= 0 || int64_t{width} * h > kMaxPixels) {
    SetError(error, "BMP size out of range");
    return false;
  }
  size_t stride = ((static_cast<size_t>(width) * bpp / 8) + 3) & ~size_t{3};
  // The offset is tested first so that `size - offset` cannot wrap around. After this, every row
  // read below lies inside the data.
  if (offset > size || stride * static_cast<size_t>(h) > size - offset) {
    SetError(error, "BMP file is truncated");
    return false;
  }
  Bitmap32 picture(width, static_cast<int>(h));
  for (int64_t y = 0; y < h; ++y) {
    // Bottom-up files store the last row first: with h = 3, picture row 0 comes from file row 2.
    const uint8_t* row = data + offset + stride * static_cast<size_t>(top_down ? y : h - 1 - y);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * (bpp / 8);
      uint8_t alpha = bpp == 32 ? p[3] : 0xFF;
      picture.SetPixel(x, static_cast<int>(y), MakeArgb(alpha, p[2], p[1], p[0]));
    }
  }
  // 32-bit files written by GDI usually leave alpha at 0: then the picture is opaque.
  if (bpp == 32) {
    bool any_alpha = false;
    // One pixel with nonzero alpha is enough to keep the whole alpha channel as stored.
    for (Argb p : picture.pixels()) any_alpha = any_alpha || (p >> 24);
    if (!any_alpha)
      for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
          picture.SetPixel(x, y, picture.Pixel(x, y) | 0xFF000000u);
  }
  *out = std::move(picture);
  return true;
}

bool DecodeImage(const uint8_t* data, size_t size, Bitmap32* out, std::string* error) {
  // The format is chosen by the leading bytes, not by a file name, so a PNG saved as ".jpg" still
  // loads. Each length test guards the comparison after it, and null or too short data falls
  // through to the error.
  if (data && size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
    return DecodePng(data, size, out, error);
  if (data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return DecodeJpeg(data, size, out, error);
  if (data && size >= 2 && data[0] == 'B' && data[1] == 'M')
    return DecodeBmp(data, size, out, error);
  SetError(error, "unknown image format");
  return false;
}

bool LoadImageFile(const std::string& path, Bitmap32* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetError(error, "cannot open " + path);
    return false;
  }
  // The extra parentheses keep this from being parsed as a function declaration. An empty file
  // gives size 0, which DecodeImage reports as an unknown format.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  return DecodeImage(bytes.data(), bytes.size(), out, error);
}

bool SaveImageFile(const std::string& path, const Bitmap32& bitmap, int jpeg_quality,
                   std::string* error) {
  std::vector<uint8_t> bytes;
  // Unlike loading, saving picks the format from the extension. `jpeg_quality` matters only for
  // JPEG.
  std::string ext = Extension(path);
  bool ok;
  if (ext == "jpg" || ext == "jpeg")
    ok = EncodeJpeg(bitmap, jpeg_quality, &bytes, error);
  else if (ext == "png")
    ok = EncodePng(bitmap, &bytes, error);
  else if (ext == "bmp")
    ok = EncodeBmp(bitmap, &bytes);
  else {
    SetError(error, "unknown image extension: " + path);
    return false;
  }
  // Encoding finishes before the file is opened, so a failed encode leaves an existing file at
  // `path` untouched.
  if (!ok) return false;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()))) {
    SetError(error, "cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace platform
