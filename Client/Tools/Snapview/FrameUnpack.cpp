// Turning a sample into the 24-bit picture and the preview, painting it and handing it out.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "VideoImage.h"
#include "platform/image.h"

namespace snapview {

namespace {

constexpr char kUnreadableText[] = "无法识别此设备";
constexpr platform::Argb kUnreadableColour = platform::MakeArgb(0xFF, 200, 0, 200);
// The message is written in a 30-point font: 40 pixels at 96 dots per inch.
constexpr int kUnreadableFontPx = 40;
constexpr int kPaintWidth = 800, kPaintHeight = 600;

constexpr uint32_t kI420 = FourCC("I420"), kIYUV = FourCC("IYUV"), kYV12 = FourCC("YV12"),
                   kYUY2 = FourCC("YUY2"), kYUNV = FourCC("YUNV"), kYUYV = FourCC("YUYV"),
                   kMJPG = FourCC("MJPG");

}  // namespace

void Bitmap24::Resize(int width, int height) {
  if (width == width_ && height == height_) return;  // as a bitmap keeps its picture then
  const int w = width > 0 ? width : 0, h = height > 0 ? height : 0;
  bits_.assign(static_cast<size_t>(w) * h * 3, 0);  // may throw: the size stays as it was
  width_ = w;
  height_ = h;
}

platform::Bitmap32 Bitmap24::ToBitmap32() const {
  platform::Bitmap32 out;
  ToBitmap32(&out);
  return out;
}

void Bitmap24::ToBitmap32(platform::Bitmap32* out) const {
  if (out->width() != width_ || out->height() != height_) out->Resize(width_, height_);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* src = TopRow(y);
    platform::Argb* dst = out->data() + static_cast<size_t>(y) * width_;
    for (int x = 0; x < width_; ++x, src += 3)
      dst[x] = platform::MakeArgb(0xFF, src[2], src[1], src[0]);
  }
}

void Bitmap24::Draw(const platform::Bitmap32& picture) {
  const int w = std::min(width_, picture.width()), h = std::min(height_, picture.height());
  for (int y = 0; y < h; ++y) {
    const platform::Argb* src = picture.data() + static_cast<size_t>(y) * picture.width();
    uint8_t* dst = TopRow(y);
    for (int x = 0; x < w; ++x, dst += 3) {
      dst[0] = src[x] & 0xFF;
      dst[1] = (src[x] >> 8) & 0xFF;
      dst[2] = (src[x] >> 16) & 0xFF;
    }
  }
}

void TVideoImage::PrepareTables() {
  if (fYUY2TablesPrepared) return;
  // std::rint rounds an exact half to the even neighbour (the default rounding mode).
  for (int i = 0; i < 256; ++i) {
    ValueY_298[i] = static_cast<int32_t>(std::rint(i * 298.082));
    ValueU_100[i] = static_cast<int32_t>(std::rint(i * -100.291));
    ValueU_516[i] = static_cast<int32_t>(std::rint(i * 516.412 - 70870.016));
    ValueV_409[i] = static_cast<int32_t>(std::rint(i * 408.583 - 57067.776));
    ValueV_208[i] = static_cast<int32_t>(std::rint(i * -208.12 + 34707.456));
  }
  for (int k = -1023; k <= 1023; ++k)
    ValueClipTable[k + 1023] = static_cast<uint8_t>(k < 0 ? 0 : k > 255 ? 255 : k);
  fYUY2TablesPrepared = true;
}

namespace {

// One pixel, opaque. The sums are divided by 256 truncating toward zero; an arithmetic shift
// floors instead, which differs only below zero, where the clip gives 0 either way.
struct YuvTables {
  const int32_t *y298, *u100, *u516, *v409, *v208;
  const uint8_t* clip;
  inline platform::Argb Color(int y, int u, int v) const {
    const int32_t luma = y298[y];
    return platform::MakeArgb(0xFF, clip[(luma + v409[v]) >> 8],
                              clip[(luma + u100[u] + v208[v]) >> 8], clip[(luma + u516[u]) >> 8]);
  }
  // Written blue, green, red.
  inline void Pixel(uint8_t* out, int y, int u, int v) const {
    const platform::Argb color = Color(y, u, v);
    out[0] = color & 0xFF;
    out[1] = (color >> 8) & 0xFF;
    out[2] = (color >> 16) & 0xFF;
  }
};

YuvTables TablesOf(const TVideoImage& image) {
  return YuvTables{image.ValueY_298, image.ValueU_100, image.ValueU_516,
                   image.ValueV_409, image.ValueV_208, image.ValueClip};
}

// Up to this size a picture's pixels can be told apart by their colour, 12 bits each way.
constexpr int kMaxMappedSide = 4096;

// The source column and row each pixel of the preview shows when a w x h picture is stretched
// over it, as the platform's nearest-pixel stretch picks them: asked of that stretch itself,
// with a picture whose colours are their own places, so the preview shows exactly what
// stretching the full picture would.
void NearestSources(int w, int h, std::vector<int32_t>* columns, std::vector<int32_t>* rows) {
  platform::Bitmap32 places(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      places.SetPixel(x, y,
                      0xFF000000u | (static_cast<uint32_t>(y) << 12) | static_cast<uint32_t>(x));
  platform::Bitmap32 stretched(kPaintWidth, kPaintHeight);
  platform::StretchBlit(&stretched, platform::RECT{0, 0, kPaintWidth, kPaintHeight}, places);
  columns->resize(kPaintWidth);
  rows->resize(kPaintHeight);
  for (int x = 0; x < kPaintWidth; ++x)
    (*columns)[x] = std::min<int32_t>(static_cast<int32_t>(stretched.Pixel(x, 0) & 0xFFF), w - 1);
  for (int y = 0; y < kPaintHeight; ++y)
    (*rows)[y] =
        std::min<int32_t>(static_cast<int32_t>((stretched.Pixel(0, y) >> 12) & 0xFFF), h - 1);
}

bool IsPlanar(uint32_t fourcc) { return fourcc == kI420 || fourcc == kIYUV || fourcc == kYV12; }
bool IsPacked(uint32_t fourcc) { return fourcc == kYUY2 || fourcc == kYUNV || fourcc == kYUYV; }

}  // namespace

void TVideoImage::UnpackPlanar(const uint8_t* buffer) {
  const YuvTables t = TablesOf(*this);
  const int w = fWidth, h = fHeight;
  const size_t luma_size = static_cast<size_t>(w) * h;
  const int cw = w / 2, ch = h / 2;
  // Chroma rows are (w / 2) bytes; an odd height's last picture row reuses the last chroma
  // row, so no read passes the planes the sample size allows.
  if (cw == 0 || ch == 0) return;
  const uint8_t* first = buffer + luma_size;
  const uint8_t* second = buffer + luma_size + luma_size / 4;
  const uint8_t* u_plane = fFourCC == kYV12 ? second : first;
  const uint8_t* v_plane = fFourCC == kYV12 ? first : second;
  for (int r = 0; r < h; ++r) {
    const uint8_t* luma = buffer + static_cast<size_t>(r) * w;
    const int chroma_row = std::min(r / 2, ch - 1);
    const uint8_t* u = u_plane + static_cast<size_t>(chroma_row) * cw;
    const uint8_t* v = v_plane + static_cast<size_t>(chroma_row) * cw;
    uint8_t* out = fBitmap.TopRow(r);
    for (int pair = 0; pair < cw; ++pair, luma += 2, out += 6) {
      t.Pixel(out, luma[0], u[pair], v[pair]);
      t.Pixel(out + 3, luma[1], u[pair], v[pair]);
    }
  }
}

void TVideoImage::UnpackPacked(const uint8_t* buffer) {
  const YuvTables t = TablesOf(*this);
  const int w = fWidth, h = fHeight;
  for (int r = 0; r < h; ++r) {
    const uint8_t* in = buffer + static_cast<size_t>(r) * w * 2;
    uint8_t* out = fBitmap.TopRow(r);
    for (int group = 0; group < w / 2; ++group, in += 4, out += 6) {
      t.Pixel(out, in[0], in[1], in[3]);
      t.Pixel(out + 3, in[2], in[1], in[3]);
    }
  }
}

void TVideoImage::MarkUnreadable() {
  platform::Bitmap32 picture = fBitmap.ToBitmap32();
  platform::DrawText(&picture, 10, 10, kUnreadableText, platform::Font(kUnreadableFontPx),
                     kUnreadableColour);
  fBitmap.Draw(picture);
}

bool TVideoImage::UnpackToBitmap(int32_t count, const uint8_t* buffer) {
  const int64_t pixels = static_cast<int64_t>(fWidth) * fHeight;
  const bool sized = pixels > 0 && fBitmap.width() == fWidth && fBitmap.height() == fHeight;
  bool readable = false;
  switch (fFourCC) {
    case 0:
      if (sized && count == pixels * 3) {
        std::memcpy(fBitmap.bits(), buffer, static_cast<size_t>(count));
        readable = true;
      }
      break;
    case kI420:
    case kIYUV:
    case kYV12:
      if (sized && count == pixels * 3 / 2) {
        PrepareTables();
        UnpackPlanar(buffer);
        readable = true;
      }
      break;
    case kYUY2:
    case kYUNV:
    case kYUYV:
      if (sized && count == pixels * 2) {
        PrepareTables();
        UnpackPacked(buffer);
        readable = true;
      }
      break;
    case kMJPG: {
      // Decoded beside the picture, so a damaged sample leaves the old one whole.
      fDecodeBitmap.Resize(fBitmap.width(), fBitmap.height());
      platform::SIZE size;
      if (count > 0 && !fBitmap.empty() &&
          platform::DecodeJpegBgr24(buffer, static_cast<size_t>(count), fDecodeBitmap.TopRow(0),
                                    fBitmap.width(), fBitmap.height(),
                                    -static_cast<ptrdiff_t>(fBitmap.width()) * 3, &size)) {
        if (size.cx < fBitmap.width() || size.cy < fBitmap.height()) {
          // The picture covers part of the bitmap: the rest keeps the old pixels.
          const size_t bytes = static_cast<size_t>(std::min<int>(size.cx, fBitmap.width())) * 3;
          for (int r = 0; r < std::min<int>(size.cy, fBitmap.height()); ++r)
            std::memcpy(fBitmap.TopRow(r), fDecodeBitmap.TopRow(r), bytes);
        } else {
          fBitmap.Swap(fDecodeBitmap);
        }
        readable = true;
      }
      break;
    }
    default:
      break;
  }
  return readable;
}

void TVideoImage::CatchUpBitmap() {
  if (!fBitmapBehind) return;
  fBitmapBehind = false;
  SampleBuffer& buffer = fImagePtr[fPreviewIndex];
  // Readers are all on this thread: a buffer marked for reading (the new-frame event's) is
  // safe to read as well; one being written no longer holds the sample.
  int state = kFree;
  const bool taken = buffer.state.compare_exchange_strong(state, kReading);
  if (!taken && state != kReading) return;
  // The sample was readable as YUV when the preview was made of it.
  if (buffer.serial == fPreviewSerial)
    UnpackToBitmap(static_cast<int32_t>(buffer.bytes.size()), buffer.bytes.data());
  if (taken) Release(fPreviewIndex);
}

void TVideoImage::UnpackFrame(int32_t count, const uint8_t* buffer) {
  if (!buffer) return;
  // An unreadable or partial sample goes over the picture last shown.
  CatchUpBitmap();
  if (!UnpackToBitmap(count, buffer)) MarkUnreadable();
  ++fUnpackCnt;
  fImageUnpacked = true;
}

bool TVideoImage::PreviewYuv(int32_t count, const uint8_t* buffer) {
  const bool packed = IsPacked(fFourCC), planar = IsPlanar(fFourCC);
  const int w = fWidth, h = fHeight;
  const int64_t pixels = static_cast<int64_t>(w) * h;
  // An odd width leaves the full picture's last column as it was: such a sample, and one
  // that does not fit the format, goes the full way.
  if ((!packed && !planar) || w < 2 || h < 2 || w % 2 != 0 || w > kMaxMappedSide ||
      h > kMaxMappedSide || fBitmap.width() != w || fBitmap.height() != h ||
      count != (packed ? pixels * 2 : pixels * 3 / 2))
    return false;
  PrepareTables();
  if (fMapWidth != w || fMapHeight != h) {
    NearestSources(w, h, &fPreviewColumns, &fPreviewRows);
    fMapWidth = w;
    fMapHeight = h;
  }
  if (fPaintPicture.width() != kPaintWidth || fPaintPicture.height() != kPaintHeight)
    fPaintPicture.Resize(kPaintWidth, kPaintHeight);
  const YuvTables t = TablesOf(*this);
  const size_t luma_size = static_cast<size_t>(pixels);
  const int cw = w / 2, ch = h / 2;
  const uint8_t* first = buffer + luma_size;
  const uint8_t* second = buffer + luma_size + luma_size / 4;
  const uint8_t* u_plane = fFourCC == kYV12 ? second : first;
  const uint8_t* v_plane = fFourCC == kYV12 ? first : second;
  const int32_t* columns = fPreviewColumns.data();
  for (int r = 0; r < kPaintHeight; ++r) {
    const int sy = fPreviewRows[r];
    platform::Argb* out = fPaintPicture.data() + static_cast<size_t>(r) * kPaintWidth;
    if (packed) {
      // Y0 U Y1 V: a pixel's own luma, the chroma of its pair.
      const uint8_t* row = buffer + static_cast<size_t>(sy) * w * 2;
      for (int c = 0; c < kPaintWidth; ++c) {
        const int sx = columns[c];
        const uint8_t* pair = row + (sx & ~1) * 2;
        out[c] = t.Color(row[sx * 2], pair[1], pair[3]);
      }
    } else {
      const uint8_t* luma = buffer + static_cast<size_t>(sy) * w;
      const size_t chroma_row = static_cast<size_t>(std::min(sy / 2, ch - 1)) * cw;
      const uint8_t* u = u_plane + chroma_row;
      const uint8_t* v = v_plane + chroma_row;
      for (int c = 0; c < kPaintWidth; ++c) {
        const int sx = columns[c];
        out[c] = t.Color(luma[sx], u[sx / 2], v[sx / 2]);
      }
    }
  }
  return true;
}

void TVideoImage::UnpackPreview(int32_t count, const uint8_t* buffer) {
  if (!buffer) return;
  if (PreviewYuv(count, buffer)) {
    fBitmapBehind = true;
    ++fUnpackCnt;
    fImageUnpacked = true;
    fPaintPending = true;
    return;
  }
  UnpackFrame(count, buffer);
  if (fBitmap.empty()) return;
  fBitmap.ToBitmap32(&fFullPicture);
  if (fPaintPicture.width() != kPaintWidth || fPaintPicture.height() != kPaintHeight)
    fPaintPicture.Resize(kPaintWidth, kPaintHeight);
  platform::StretchBlit(&fPaintPicture, platform::RECT{0, 0, kPaintWidth, kPaintHeight},
                        fFullPicture);
  fPaintPending = true;
}

void TVideoImage::UnpackNewest() {
  const int index = AcquireNewest();
  if (index < 0) return;
  const std::vector<uint8_t>& bytes = fImagePtr[index].bytes;
  UnpackPreview(static_cast<int32_t>(bytes.size()), bytes.data());
  fPreviewIndex = index;
  fPreviewSerial = fImagePtr[index].serial;
  Release(index);
}

void TVideoImage::PaintFrame() {
  if (!fDisplayCanvas) return;
  if (!fImageUnpacked) UnpackNewest();
  // The canvas shows the picture already (several messages for one sample), or another
  // painter has it: then the picture waits for the next paint.
  if (!fPaintPending || fDisplayCanvas->LockCount() > 0) return;
  fDisplayCanvas->Lock();
  platform::Bitmap32& shown = fDisplayCanvas->bitmap();
  // The picture is opaque and covers the canvas: its pixels change places with the canvas's
  // instead of being copied, and the next picture is made over the old ones.
  if (shown.width() == fPaintPicture.width() && shown.height() == fPaintPicture.height())
    std::swap(shown, fPaintPicture);
  else
    platform::Blit(&shown, 0, 0, fPaintPicture,
                   platform::RECT{0, 0, fPaintPicture.width(), fPaintPicture.height()});
  fPaintPending = false;
  fDisplayCanvas->Unlock();
  fDisplayCanvas->Changed();
}

void TVideoImage::GetBitmap(Bitmap24* bmp) {
  if (!fImageUnpacked) UnpackNewest();
  CatchUpBitmap();
  *bmp = fBitmap;
}

}  // namespace snapview
