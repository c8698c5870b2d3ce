// Turning a sample into the 24-bit picture, painting it and handing it out.
#include <algorithm>
#include <cmath>
#include <cstring>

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
  width_ = width > 0 ? width : 0;
  height_ = height > 0 ? height : 0;
  bits_.assign(static_cast<size_t>(width_) * height_ * 3, 0);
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

// One pixel, written blue, green, red. Integer division truncates toward zero.
struct YuvTables {
  const int32_t *y298, *u100, *u516, *v409, *v208;
  const uint8_t* clip;
  inline void Pixel(uint8_t* out, int y, int u, int v) const {
    const int32_t luma = y298[y];
    out[0] = clip[(luma + u516[u]) / 256];
    out[1] = clip[(luma + u100[u] + v208[v]) / 256];
    out[2] = clip[(luma + v409[v]) / 256];
  }
};

}  // namespace

void TVideoImage::UnpackPlanar(const uint8_t* buffer) {
  const YuvTables t{ValueY_298, ValueU_100, ValueU_516, ValueV_409, ValueV_208, ValueClip};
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
  const YuvTables t{ValueY_298, ValueU_100, ValueU_516, ValueV_409, ValueV_208, ValueClip};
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

void TVideoImage::UnpackFrame(int32_t count, const uint8_t* buffer) {
  if (!buffer) return;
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
  if (!readable) MarkUnreadable();
  ++fUnpackCnt;
  fImageUnpacked = true;
}

void TVideoImage::UnpackNewest() {
  const int index = AcquireNewest();
  if (index < 0) return;
  const std::vector<uint8_t>& bytes = fImagePtr[index].bytes;
  UnpackFrame(static_cast<int32_t>(bytes.size()), bytes.data());
  Release(index);
}

void TVideoImage::PaintFrame() {
  if (!fDisplayCanvas) return;
  if (!fImageUnpacked) UnpackNewest();
  if (fDisplayCanvas->LockCount() > 0) return;  // another painter has it
  fDisplayCanvas->Lock();
  fBitmap.ToBitmap32(&fPaintPicture);
  platform::StretchBlit(&fDisplayCanvas->bitmap(), platform::RECT{0, 0, kPaintWidth, kPaintHeight},
                        fPaintPicture);
  fDisplayCanvas->Unlock();
  fDisplayCanvas->Changed();
}

void TVideoImage::GetBitmap(Bitmap24* bmp) {
  if (!fImageUnpacked) UnpackNewest();
  *bmp = fBitmap;
}

}  // namespace snapview
