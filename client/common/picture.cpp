// The tables of this file are laid out by hand, a row a line.
// clang-format off
// CPicture and its decoders. Every BMP header value is checked against the
// bytes given before it is used.
#include "picture.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "string_util.h"

namespace {

// Decodes BMP and JPEG data into 32-bit pixels and draws them, scaled, onto a surface. Files and
// registered resources are first read into memory and then go through CPicture::LoadFromMemory,
// which picks the decoder by the first two bytes. Both decoders return rows from top to bottom
// without padding, or null on failure, so drawing and copying need not know the source format.
// Each load releases the previous picture first, so a failed load leaves the object empty. The
// registered resources are shared by all pictures and guarded by a lock.
constexpr int kMaxSide = 32768;
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

// U16 and U32 assemble little-endian values byte by byte, so p needs no alignment. The caller must
// have checked that the bytes exist.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// A channel of a bit-field pixel scaled to 8 bits.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
    // This must come first, because __builtin_ctz is undefined for zero. A channel without a mask
    // reads as 0.
    if (mask == 0) return 0;
    int shift = __builtin_ctz(mask);
    uint32_t max = mask >> shift;
    uint32_t v = (pixel & mask) >> shift;
    // Adding half of max rounds to the nearest value. For mask 0x7C00 and pixel 0x4000, v is 16
    // and max 31, so (4080 + 15) / 31 gives 132.
    return max == 0 ? 0 : (v * 255 + max / 2) / max;
}

int MulDiv(int a, int b, int c) {
    // The product is held in 64 bits and rounded to nearest, halves away from zero for a positive
    // c: 7 * 1 / 2 gives 4 and -7 * 1 / 2 gives -4.
    int64_t p = static_cast<int64_t>(a) * b;
    return static_cast<int>((p + (p >= 0 ? c / 2 : -c / 2)) / c);
}

std::mutex g_resourceLock;
std::map<std::pair<int, std::string>, std::vector<unsigned char>> g_resources;

}  // namespace

void RegisterPictureResource(int id, const char* type, const void* data, uint32_t size) {
    std::lock_guard<std::mutex> l(g_resourceLock);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // The bytes are copied, so the caller may free its buffer afterwards. A second registration of
    // the same id and type replaces the first, and a null type equals an empty one.
    g_resources[{id, type ? type : ""}] = std::vector<unsigned char>(p, p + size);
}

std::unique_ptr<PictureBitmap> DecodeBmp(const unsigned char* data, uint32_t size) {
    // 26 bytes are the file header plus the smallest info header, enough for every field read
    // before infoSize is checked.
    if (!data || size < 14 + 12 || data[0] != 'B' || data[1] != 'M') return nullptr;
    uint32_t offBits = U32(data + 10);
    uint32_t infoSize = U32(data + 14);
    int64_t width, height;
    uint32_t planes, bpp, compression = 0, colorsUsed = 0, paletteEntry = 4;
    // The 12-byte header has 16-bit fields and palette entries of three bytes; the longer headers
    // use 32-bit sizes and four-byte entries.
    if (infoSize == 12) {
        width = U16(data + 18);
        height = static_cast<int16_t>(U16(data + 20));
        planes = U16(data + 22);
        bpp = U16(data + 24);
        paletteEntry = 3;
    } else {
        if (infoSize < 40 || infoSize > size - 14) return nullptr;
        width = static_cast<int32_t>(U32(data + 18));
        height = static_cast<int32_t>(U32(data + 22));
        planes = U16(data + 26);
        bpp = U16(data + 28);
        compression = U32(data + 30);
        colorsUsed = U32(data + 46);
    }
    // A negative height means that the top row is stored first. The value is held in 64 bits, so
    // negating even the lowest 32-bit number cannot overflow.
    bool topDown = height < 0;
    if (topDown) height = -height;
    if (planes != 1 || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels)
        return nullptr;
    bool bitFields = compression == 3;
    // Uncompressed pixels are accepted, and explicit channel masks at 16 or 32 bits; run-length
    // coded files are refused.
    if (!(compression == 0 || (bitFields && (bpp == 16 || bpp == 32)))) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;

    uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    // Without explicit masks a 16-bit pixel has five bits per channel.
    if (bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    uint64_t paletteOffset = 14 + static_cast<uint64_t>(infoSize);
    if (bitFields) {
        // The masks start at offset 54 either way: right behind a 40-byte header, or as fields
        // within a longer one.
        if (14 + 40 + 12 > size) return nullptr;
        masks[0] = U32(data + 54);
        masks[1] = U32(data + 58);
        masks[2] = U32(data + 62);
        if (infoSize == 40) paletteOffset += 12;
    }
    std::vector<uint32_t> palette;
    if (bpp <= 8) {
        // A zero count stands for the full palette of the bit depth, such as 256 entries at 8
        // bits.
        uint32_t count = colorsUsed ? colorsUsed : (1u << bpp);
        if (count > (1u << bpp)) return nullptr;
        if (paletteOffset + static_cast<uint64_t>(count) * paletteEntry > size) return nullptr;
        for (uint32_t i = 0; i < count; ++i) {
            const unsigned char* e = data + paletteOffset + i * paletteEntry;
            // Entries are stored blue, green, red; the result is 0xAARRGGBB with alpha forced to
            // opaque.
            palette.push_back(0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0]);
        }
    }
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 120 bits, which gives
    // 16 bytes.
    uint64_t stride = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
    // Testing offBits first keeps the subtraction from wrapping. Together the two tests prove that
    // all rows lie within the data, which the pixel loop relies on, and they precede the
    // allocation.
    if (offBits > size || stride * static_cast<uint64_t>(height) > size - offBits) return nullptr;

    auto bitmap = std::make_unique<PictureBitmap>();
    bitmap->width = static_cast<int>(width);
    bitmap->height = static_cast<int>(height);
    bitmap->pixels.resize(static_cast<size_t>(width * height));
    for (int64_t row = 0; row < height; ++row) {
        const unsigned char* src = data + offBits + stride * static_cast<uint64_t>(row);
        // Bottom-up files are flipped here: with height 3, the first stored row goes to y 2.
        int64_t y = topDown ? row : height - 1 - row;
        uint32_t* dst = &bitmap->pixels[static_cast<size_t>(y * width)];
        for (int64_t x = 0; x < width; ++x) {
            uint32_t c;
            if (bpp <= 8) {
                uint64_t bit = static_cast<uint64_t>(x) * bpp;
                // The leftmost pixel is in the high bits of a byte. At 4 bits, x 3 starts at bit
                // 12, so byte 1 is shifted by 0 and its low half is taken.
                uint32_t index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // The palette may be shorter than the bit depth allows, so an index past its end
                // becomes opaque black.
                c = index < palette.size() ? palette[index] : 0xFF000000u;
            } else if (bpp == 24) {
                const unsigned char* p = src + x * 3;
                c = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            } else {
                uint32_t v = bpp == 16 ? U16(src + x * 2) : U32(src + x * 4);
                c = 0xFF000000u | (Channel(v, masks[0]) << 16) | (Channel(v, masks[1]) << 8) | Channel(v, masks[2]);
            }
            dst[x] = c;
        }
    }
    return bitmap;
}

std::unique_ptr<PictureBitmap> DecodeJpeg(const unsigned char* data, uint32_t size) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::unique_ptr<PictureBitmap> bitmap;
    // FFmpeg decoders may read beyond the end of the input, so they need a copy followed by zeroed
    // padding.
    std::vector<unsigned char> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    memcpy(padded.data(), data, size);
    if (ctx && packet && frame) {
        // These flags make the decoder report damaged data as an error, so a broken file fails to
        // load.
        ctx->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
        ctx->thread_count = 1;
        if (avcodec_open2(ctx, codec, nullptr) == 0) {
            packet->data = padded.data();
            packet->size = static_cast<int>(size);
            // The null packet tells the decoder that no more input follows, so it hands out the
            // frame it holds. Its own result is deliberately ignored by the comma expression.
            if (avcodec_send_packet(ctx, packet) == 0 && (avcodec_send_packet(ctx, nullptr), true) &&
                avcodec_receive_frame(ctx, frame) == 0 && frame->width > 0 && frame->height > 0 &&
                frame->width <= kMaxSide && frame->height <= kMaxSide && !frame->decode_error_flags &&
                !(frame->flags & AV_FRAME_FLAG_CORRUPT)) {
                // Source and target sizes are equal, so this converts just the pixel format. BGRA
                // bytes read as a little-endian 32-bit value match the layout DecodeBmp produces.
                SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                                 frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                                 nullptr, nullptr);
                if (sws) {
                    auto out = std::make_unique<PictureBitmap>();
                    out->width = frame->width;
                    out->height = frame->height;
                    out->pixels.resize(static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height));
                    uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out->pixels.data())};
                    int strides[1] = {frame->width * 4};
                    // A conversion that wrote fewer rows leaves bitmap null, and the load fails.
                    if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides) == frame->height)
                        bitmap = std::move(out);
                    sws_freeContext(sws);
                }
            }
        }
    }
    // These functions accept null objects, so one cleanup serves every outcome, including failed
    // allocations.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return bitmap;
}

void CPicture::Release() {
    m_bitmap.reset();
    m_width = m_height = m_pixelWidth = m_pixelHeight = 0;
}

int CPicture::LoadFromMemory(const void* data, uint32_t size) {
    Release();
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (!p || size < 2) return 0;
    if (p[0] == 'B' && p[1] == 'M') m_bitmap = DecodeBmp(p, size);
    else if (p[0] == 0xFF && p[1] == 0xD8) m_bitmap = DecodeJpeg(p, size);
    if (!m_bitmap) return 0;
    // The picture's own size is in HIMETRIC (0.01 mm) at the screen's dpi.
    m_width = MulDiv(m_bitmap->width, 2540, kScreenDpi);
    m_height = MulDiv(m_bitmap->height, 2540, kScreenDpi);
    // The pixel size is computed back from the rounded HIMETRIC size. At 96 dpi, 100 pixels become
    // 2646 units and return as 100.
    m_pixelWidth = MulDiv(m_width, kScreenDpi, 2540);
    m_pixelHeight = MulDiv(m_height, kScreenDpi, 2540);
    return 1;
}

int CPicture::LoadFromFile(const wchar_t* path) {
    Release();
    if (!path) return 0;
    std::string name = WideToUtf8(path);
    FILE* f = fopen(name.c_str(), "rb");
    if (!f) return 0;
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    size_t n;
    // Reading stops once 256 MB are held, which keeps the size within 32 bits; a longer file
    // reaches the decoder cut off there.
    while ((n = fread(block, 1, sizeof block, f)) > 0 && bytes.size() < 256u * 1024 * 1024)
        bytes.insert(bytes.end(), block, block + n);
    fclose(f);
    return LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int CPicture::LoadFromResource(int id, const char* type) {
    Release();
    std::vector<unsigned char> bytes;
    {
        std::lock_guard<std::mutex> l(g_resourceLock);
        auto it = g_resources.find({id, type ? type : ""});
        if (it == g_resources.end()) return 0;
        // The bytes are copied under the lock and decoded after it is released, so a slow decode
        // does not block other threads, and a replaced entry cannot disturb it.
        bytes = it->second;
    }
    return LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::unique_ptr<PictureBitmap> CPicture::CopyBitmap() const {
    // The caller owns a full copy of the pixels, independent of later loads; without a picture it
    // gets null.
    return m_bitmap ? std::make_unique<PictureBitmap>(*m_bitmap) : nullptr;
}

int CPicture::GetBitmapInfo(PictureBitmapInfo* info) const {
    if (!m_bitmap || !info) return 0;
    *info = {m_bitmap->width, m_bitmap->height, m_bitmap->width * 4, 1, 32};
    return 1;
}

int CPicture::DrawToRect(PictureSurface& surface, const PictureRect& rect) const {
    // Right and bottom are exclusive. An empty or inverted rectangle gives a size of zero or less,
    // which Draw refuses.
    return Draw(surface, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

int CPicture::Draw(PictureSurface& surface, int x, int y, int width, int height) const {
    if (!m_bitmap || width <= 0 || height <= 0) return 0;
    const PictureBitmap& b = *m_bitmap;
    for (int dy = 0; dy < height; ++dy) {
        int ty = y + dy;
        // Pixels outside the surface are skipped while the scale still follows the full rectangle,
        // so a partly visible picture keeps its proportions.
        if (ty < 0 || ty >= surface.height) continue;
        // Each target row takes the nearest source row at or before it: 2 rows drawn over 4 give
        // 0, 0, 1, 1. As dy is below height, the result stays below b.height.
        int sy = static_cast<int>(static_cast<int64_t>(dy) * b.height / height);
        for (int dx = 0; dx < width; ++dx) {
            int tx = x + dx;
            if (tx < 0 || tx >= surface.width) continue;
            int sx = static_cast<int>(static_cast<int64_t>(dx) * b.width / width);
            // The source pixel replaces the target, alpha included, without blending.
            surface.pixels[static_cast<size_t>(ty) * static_cast<size_t>(surface.width) + static_cast<size_t>(tx)] =
                b.pixels[static_cast<size_t>(sy) * static_cast<size_t>(b.width) + static_cast<size_t>(sx)];
        }
    }
    return 1;
}
