#pragma once
// Image files: JPEG (libjpeg), PNG (libpng) and BMP, to and from Bitmap32.
// Decoders never crash on bad input: they return false with a reason in `error`.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/geometry.h"  // SIZE

namespace platform {

// JPEG: `quality` 1..100 (clamped); alpha is dropped (JPEG has none).
bool EncodeJpeg(const Bitmap32& bitmap, int quality, std::vector<uint8_t>* out,
                std::string* error = nullptr);
bool DecodeJpeg(const uint8_t* data, size_t size, Bitmap32* out, std::string* error = nullptr);
// As DecodeJpeg, but data that is damaged or ends early fails too (DecodeJpeg fills what is
// missing with grey, as libjpeg does): a camera frame is shown whole or not at all.
bool DecodeJpegWhole(const uint8_t* data, size_t size, Bitmap32* out, std::string* error = nullptr);
// Decodes straight into 24-bit pixels (blue, green, red), for camera frames that must convert
// fast: `width` x `height` pixels at `bits`, rows `stride` bytes apart (negative for rows
// stored bottom-up, `bits` then pointing at the top row). The picture is drawn at (0,0) and
// clipped; what it does not cover keeps its pixels. `picture_size` gets the picture's size.
// Strict as DecodeJpegWhole, though rows already written stay when the data turns out damaged
// (decode into a spare buffer to keep a picture whole).
bool DecodeJpegBgr24(const uint8_t* data, size_t size, uint8_t* bits, int width, int height,
                     ptrdiff_t stride, SIZE* picture_size = nullptr, std::string* error = nullptr);

// PNG: decoded to 8-bit RGBA whatever the file's depth or palette; encoded as RGBA.
bool DecodePng(const uint8_t* data, size_t size, Bitmap32* out, std::string* error = nullptr);
bool EncodePng(const Bitmap32& bitmap, std::vector<uint8_t>* out, std::string* error = nullptr);

// BMP: written as 32-bit top-down with alpha (BITMAPV4HEADER-free BI_RGB, 32 bpp); read
// back from uncompressed 24- and 32-bit files, bottom-up or top-down.
bool EncodeBmp(const Bitmap32& bitmap, std::vector<uint8_t>* out);
// 24-bit bottom-up BI_RGB, rows padded to 4 bytes, alpha dropped: the form of a saved photo.
bool EncodeBmp24(const Bitmap32& bitmap, std::vector<uint8_t>* out);
bool DecodeBmp(const uint8_t* data, size_t size, Bitmap32* out, std::string* error = nullptr);

// By content (PNG, JPEG or BMP signature), not by extension.
bool DecodeImage(const uint8_t* data, size_t size, Bitmap32* out, std::string* error = nullptr);

// File forms. Save chooses the format by extension (.jpg/.jpeg, .png, .bmp; else false).
bool LoadImageFile(const std::string& path, Bitmap32* out, std::string* error = nullptr);
bool SaveImageFile(const std::string& path, const Bitmap32& bitmap, int jpeg_quality = 90,
                   std::string* error = nullptr);

}  // namespace platform
