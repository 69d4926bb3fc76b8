// CPicture: a picture decoded from memory, a file or a resource (BMP by our
// own decoder, JPEG through libavcodec), its size in HIMETRIC units and in
// pixels of a 96-dpi screen, drawn stretched into a 32-bit surface.
//
// PictureSurface is the in-memory drawing target (the device context of the
// original platform): 32-bit pixels 0xAARRGGBB, rows top-down.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#pragma GCC visibility push(hidden) // linked into each client library, never exported

struct PictureBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // width * height, top-down
};

struct PictureSurface {
    PictureSurface(int w, int h, uint32_t fill = 0) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
    int width;
    int height;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

struct PictureRect {
    int left, top, right, bottom;
};

// The BITMAP description of GetBitmapInfo.
struct PictureBitmapInfo {
    int width;
    int height;
    int widthBytes;
    int planes;
    int bitsPerPixel;
};

// Resources of the library: byte arrays registered under an id and a type.
void RegisterPictureResource(int id, const char* type, const void* data, uint32_t size);

class CPicture {
public:
    static constexpr int kScreenDpi = 96;

    CPicture() = default;
    virtual ~CPicture() { Release(); }
    CPicture(const CPicture&) = delete;
    CPicture& operator=(const CPicture&) = delete;

    void Release();
    // 1 when the bytes decode as a picture, else 0 (the object is then empty).
    int LoadFromMemory(const void* data, uint32_t size);
    int LoadFromFile(const wchar_t* path);
    // 0 when the resource is missing or does not decode.
    int LoadFromResource(int id, const char* type);

    const PictureBitmap* GetHandle() const { return m_bitmap.get(); }
    std::unique_ptr<PictureBitmap> CopyBitmap() const;
    int GetBitmapInfo(PictureBitmapInfo* info) const;

    int DrawToRect(PictureSurface& surface, const PictureRect& rect) const;
    int Draw(PictureSurface& surface, int x, int y, int width, int height) const;

    int GetWidth() const { return m_width; } // HIMETRIC
    int GetHeight() const { return m_height; }
    int GetPixelWidth() const { return m_pixelWidth; }
    int GetPixelHeight() const { return m_pixelHeight; }

private:
    std::unique_ptr<PictureBitmap> m_bitmap;
    int m_width = 0;
    int m_height = 0;
    int m_pixelWidth = 0;
    int m_pixelHeight = 0;
};

// The decoders (also used by the tests): nullptr for anything they refuse.
std::unique_ptr<PictureBitmap> DecodeBmp(const unsigned char* data, uint32_t size);
std::unique_ptr<PictureBitmap> DecodeJpeg(const unsigned char* data, uint32_t size);

#pragma GCC visibility pop
