// Reading picture files on Windows: through the Windows Imaging Component, WebP through libwebp
// (WIC's WebP decoder is an optional codec that Wine does not have); writing is in
// picture_write_wic.cpp, what both share in wic_common.h.
#include "picture_io.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shlwapi.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <webp/demux.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cover_geometry.h"
#include "memory_budget.h"
#include "picture_metadata.h"
#include "qrpic/error.h"
#include "webp_animation.h"
#include "wic_common.h"

namespace qrpic {
namespace {

using namespace wic;

using Microsoft::WRL::ComPtr;

struct Variant {
    PROPVARIANT value;
    Variant() { PropVariantInit(&value); }
    ~Variant() { PropVariantClear(&value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// A number from the metadata, or `fallback` where the picture does not have it.
unsigned metadata_number(IWICMetadataQueryReader* reader, const wchar_t* name, unsigned fallback) {
    Variant item;
    if (reader == nullptr || FAILED(reader->GetMetadataByName(name, &item.value))) return fallback;
    switch (item.value.vt) {
    case VT_UI1: return item.value.bVal;
    case VT_UI2: return item.value.uiVal;
    case VT_UI4: return item.value.ulVal;
    case VT_BOOL: return item.value.boolVal ? 1 : 0;
    default: return fallback;
    }
}

std::vector<std::uint8_t> metadata_bytes(IWICMetadataQueryReader* reader, const wchar_t* name) {
    Variant item;
    if (reader == nullptr || FAILED(reader->GetMetadataByName(name, &item.value)) ||
        item.value.vt != (VT_UI1 | VT_VECTOR))
        return {};
    const auto* bytes = item.value.caub.pElems;
    return std::vector<std::uint8_t>(bytes, bytes + item.value.caub.cElems);
}

template <typename Source>
ComPtr<IWICMetadataQueryReader> metadata_of(Source* source) {
    ComPtr<IWICMetadataQueryReader> reader;
    if (FAILED(source->GetMetadataQueryReader(&reader))) return nullptr;
    return reader;
}

// The EXIF orientation, 1 (upright) to 8, of a picture other than a JPEG (jpeg_metadata reads
// those). The metadata path depends on the container; the photo property name covers the
// others (HEIF) where Windows has it.
int orientation_of(IWICBitmapFrameDecode* frame, const GUID& container) {
    const ComPtr<IWICMetadataQueryReader> reader = metadata_of(frame);
    const wchar_t* path = container == GUID_ContainerFormatTiff ? L"/ifd/{ushort=274}"
                                                                : L"System.Photo.Orientation";
    unsigned orientation = metadata_number(reader.Get(), path, 0);
    if (orientation == 0)
        orientation = metadata_number(reader.Get(), L"System.Photo.Orientation", 1);
    return orientation >= 1 && orientation <= 8 ? int(orientation) : 1;
}

struct Size {
    int width, height;
};

// Each GIF frame is a patch of the logical screen, which is the picture's size. The screen is
// sized as by the GIF decoder that libvips uses: one of the size of a monitor it was made on,
// none, or over 2048 gives way to the first frame's extent, which may also enlarge the screen.
Size gif_screen(IWICBitmapDecoder* decoder, IWICBitmapFrameDecode* first) {
    const ComPtr<IWICMetadataQueryReader> screen = metadata_of(decoder);
    int width = int(metadata_number(screen.Get(), L"/logscrdesc/Width", 0));
    int height = int(metadata_number(screen.Get(), L"/logscrdesc/Height", 0));
    static constexpr Size kMonitors[] = {{640, 480}, {640, 512}, {800, 600}, {1024, 768},
                                         {1280, 1024}, {1600, 1200}};
    const bool monitor = std::any_of(std::begin(kMonitors), std::end(kMonitors), [&](Size m) {
        return m.width == width && m.height == height;
    });
    if (monitor || width == 0 || height == 0 || width > 2048 || height > 2048) width = height = 1;
    const ComPtr<IWICMetadataQueryReader> patch = metadata_of(first);
    UINT w = 0, h = 0;
    check(first->GetSize(&w, &h));
    width = std::max(width, int(metadata_number(patch.Get(), L"/imgdesc/Left", 0) + w));
    height = std::max(height, int(metadata_number(patch.Get(), L"/imgdesc/Top", 0) + h));
    return {width, height};
}

// A picture file opened for decoding, and what its header says.
struct Opened {
    ComPtr<IWICBitmapDecoder> decoder;  // none for a WebP
    ComPtr<IWICBitmapFrameDecode> first;
    std::string webp;  // the whole file, for a WebP
    bool gif = false;
    int orientation = 1;
    std::string jpeg_profile;  // a JPEG's ICC profile, read from the file itself
    int stored_width = 0;  // as stored, before the orientation; a GIF's whole canvas
    int stored_height = 0;
    PictureInfo info;
};

// Why a file cannot be read or written, in the Linux layer's words; the public functions add
// what failed.
// A missing or unreadable file, a folder, a device or an empty file gets a plain reason before
// any decoder sees it.
void check_file(const std::wstring& path) {
    // Backup semantics let a folder open, so that it can be told from a missing file.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw Failure{HRESULT_FROM_WIN32(GetLastError())};
    const DWORD type = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION about{};
    const bool known = type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &about);
    CloseHandle(file);
    if (known && (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw Refusal{"it is a folder, not a picture"};
    if (!known) throw Refusal{"it is not a regular file"};
    if (about.nFileSizeHigh == 0 && about.nFileSizeLow == 0) throw Refusal{"the file is empty"};
}

// Only the formats the program documents are decoded, as on Linux: Windows may have codecs
// for others installed (camera raw, icons, JPEG XR) that pictures need not go through.
bool is_picture_format(const GUID& container) {
    for (const GUID& format : {GUID_ContainerFormatJpeg, GUID_ContainerFormatPng,
                               GUID_ContainerFormatGif, GUID_ContainerFormatTiff,
                               GUID_ContainerFormatBmp, GUID_ContainerFormatWebp,
                               GUID_ContainerFormatHeif})
        if (container == format) return true;
    return false;
}

// The decoder is chosen by the file's content, whatever its name.
ComPtr<IWICBitmapDecoder> file_decoder(const std::wstring& path) {
    ComPtr<IWICBitmapDecoder> decoder;
    check(factory()->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                               WICDecodeMetadataCacheOnDemand, &decoder));
    GUID container{};
    check(decoder->GetContainerFormat(&container));
    if (!is_picture_format(container)) throw Refusal{kNotAPicture};
    return decoder;
}

// The picture's stored size and frame count, and its size as shown; refuses one of more than
// `max_pixels`.
Opened sized(Opened picture, int width, int height, int frames, long long max_pixels) {
    picture.stored_width = width;
    picture.stored_height = height;
    const bool turned = picture.orientation >= 5;
    picture.info.width = turned ? height : width;
    picture.info.height = turned ? width : height;
    picture.info.frames = frames;
    const std::string problem =
        pixels_problem(picture.info.width, picture.info.height, max_pixels);
    if (!problem.empty()) throw Refusal{problem, ErrorKind::picture_too_large};
    return picture;
}

bool is_webp(const std::string& bytes) {
    return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 &&
           bytes.compare(8, 4, "WEBP") == 0;
}

// The whole file when it is a WebP (it starts with RIFF....WEBP), else nothing: libwebp
// decodes from memory.
std::string webp_contents(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw Failure{HRESULT_FROM_WIN32(GetLastError())};
    const std::unique_ptr<void, BOOL (*)(HANDLE)> closing(file, CloseHandle);
    auto read = [&](char* into, std::size_t size) {
        while (size > 0) {
            DWORD got = 0;
            const DWORD asked = DWORD(std::min<std::size_t>(size, 1u << 30));
            if (!ReadFile(file, into, asked, &got, nullptr))
                throw Failure{HRESULT_FROM_WIN32(GetLastError())};
            if (got == 0) throw Failure{WINCODEC_ERR_STREAMREAD};
            into += got;
            size -= got;
        }
    };
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) throw Failure{HRESULT_FROM_WIN32(GetLastError())};
    std::string bytes(std::size_t(std::min<LONGLONG>(size.QuadPart, 12)), '\0');
    read(bytes.data(), bytes.size());
    if (!is_webp(bytes)) return {};
    bytes.resize(std::size_t(size.QuadPart));
    read(bytes.data() + 12, bytes.size() - 12);
    return bytes;
}

// The start of the file, up to `limit` bytes.
std::string file_head(const std::wstring& path, std::size_t limit) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw Failure{HRESULT_FROM_WIN32(GetLastError())};
    const std::unique_ptr<void, BOOL (*)(HANDLE)> closing(file, CloseHandle);
    std::string head(limit, '\0');
    DWORD got = 0;
    if (!ReadFile(file, head.data(), DWORD(limit), &got, nullptr))
        throw Failure{HRESULT_FROM_WIN32(GetLastError())};
    head.resize(got);
    return head;
}

// A WebP, still or animated, through libwebp's animation decoder, which gives every frame
// whole on the canvas, drawn over the ones before as the file's disposal and blending say.
// `bytes` must outlive it.
class WebpFrames {
public:
    explicit WebpFrames(const std::string& bytes) : decoder_(nullptr, WebPAnimDecoderDelete) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) throw Failure{WINCODEC_ERR_INTERNALERROR};
        options.color_mode = MODE_BGRA;
        const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
        decoder_.reset(WebPAnimDecoderNew(&data, &options));
        if (!decoder_ || !WebPAnimDecoderGetInfo(decoder_.get(), &info_) || info_.frame_count == 0)
            throw Failure{WINCODEC_ERR_BADIMAGE};
    }

    const WebPAnimInfo& info() const { return info_; }

    // The next frame as 32-bit BGRA, and how long it shows.
    ComPtr<IWICBitmap> next(int& delay_ms) {
        std::uint8_t* shown = nullptr;
        int until = 0;
        if (!WebPAnimDecoderGetNext(decoder_.get(), &shown, &until))
            throw Failure{WINCODEC_ERR_BADIMAGE};
        delay_ms = until - shown_until_;
        shown_until_ = until;
        const int w = int(info_.canvas_width), h = int(info_.canvas_height);
        pixels_.assign(shown, shown + std::size_t(w) * h * 4);
        return bitmap_of(pixels_, w, h, GUID_WICPixelFormat32bppBGRA, 4);
    }

private:
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder_;
    WebPAnimInfo info_{};
    int shown_until_ = 0;
    std::vector<std::uint8_t> pixels_;
};

Opened opened_webp(Opened picture, long long max_pixels) {
    const WebPAnimInfo info = WebpFrames(picture.webp).info();
    return sized(std::move(picture), int(info.canvas_width), int(info.canvas_height),
                 int(info.frame_count), max_pixels);
}

Opened open_picture(const std::string& file, long long max_pixels) {
    const std::wstring path = widen(file);
    check_file(path);
    Opened picture;
    picture.webp = webp_contents(path);
    if (!picture.webp.empty()) return opened_webp(std::move(picture), max_pixels);
    picture.decoder = file_decoder(path);
    GUID container{};
    check(picture.decoder->GetContainerFormat(&container));
    UINT frames = 0;
    check(picture.decoder->GetFrameCount(&frames));
    if (frames == 0) throw Failure{WINCODEC_ERR_FRAMEMISSING};
    check(picture.decoder->GetFrame(0, &picture.first));
    UINT width = 0, height = 0;
    check(picture.first->GetSize(&width, &height));
    picture.gif = container == GUID_ContainerFormatGif;
    if (picture.gif) {
        const Size screen = gif_screen(picture.decoder.Get(), picture.first.Get());
        width = UINT(screen.width);
        height = UINT(screen.height);
    } else if (container == GUID_ContainerFormatJpeg) {
        // From the file itself: Wine's JPEG decoder gives no metadata, and Windows reads the same.
        JpegMetadata metadata = jpeg_metadata(file_head(path, kJpegHeadBytes));
        picture.orientation = metadata.orientation;
        picture.jpeg_profile = std::move(metadata.icc_profile);
    } else {
        picture.orientation = orientation_of(picture.first.Get(), container);
    }
    return sized(std::move(picture), int(width), int(height), int(frames), max_pixels);
}

using Rect = Region;

struct Point {
    int x, y;
};

// Where the pixel at (x, y) of the upright picture lies in a w × h picture stored with EXIF
// `orientation`.
Point stored_point(int orientation, int w, int h, int x, int y) {
    switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
    }
}

Rect stored_rect(int orientation, int w, int h, const Rect& upright) {
    const Point a = stored_point(orientation, w, h, upright.left, upright.top);
    const Point b = stored_point(orientation, w, h, upright.left + upright.width - 1,
                                 upright.top + upright.height - 1);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x) + 1,
            std::abs(a.y - b.y) + 1};
}

// How every frame becomes the cover: the region kept and the size it is scaled to, both as
// the picture is stored, then turned upright. Turning last turns only the small result.
struct Layout {
    Rect region;
    int scaled_width, scaled_height;
    int orientation;
};

Layout layout_of(const Opened& picture, int side, double max_aspect) {
    const PictureInfo& info = picture.info;
    const Rect region = kept_region(info.width, info.height, max_aspect);
    const auto cover = cover_size(region, side);
    const int out_w = cover.width, out_h = cover.height;
    const bool turned = picture.orientation >= 5;
    return {stored_rect(picture.orientation, picture.stored_width, picture.stored_height, region),
            turned ? out_h : out_w, turned ? out_w : out_h, picture.orientation};
}


ComPtr<IWICColorContext> embedded_profile(IWICBitmapFrameDecode* frame) {
    UINT count = 0;
    if (FAILED(frame->GetColorContexts(0, nullptr, &count)) || count == 0) return nullptr;
    std::vector<ComPtr<IWICColorContext>> contexts(count);
    std::vector<IWICColorContext*> pointers;
    for (auto& context : contexts) {
        check(factory()->CreateColorContext(&context));
        pointers.push_back(context.Get());
    }
    if (FAILED(frame->GetColorContexts(count, pointers.data(), &count))) return nullptr;
    for (UINT i = 0; i < count && i < contexts.size(); ++i) {
        WICColorContextType type{};
        if (SUCCEEDED(contexts[i]->GetType(&type)) && type == WICColorContextProfile)
            return contexts[i];
    }
    return nullptr;
}

bool is_indexed(const WICPixelFormatGUID& format) {
    return format == GUID_WICPixelFormat1bppIndexed || format == GUID_WICPixelFormat2bppIndexed ||
           format == GUID_WICPixelFormat4bppIndexed || format == GUID_WICPixelFormat8bppIndexed;
}

// The frame as 32-bit BGRA in sRGB, through its embedded colour profile where it has one. A
// profile the colour engine refuses leaves the values as they are.
ComPtr<IWICBitmapSource> in_srgb(IWICBitmapFrameDecode* frame) {
    const ComPtr<IWICColorContext> profile = embedded_profile(frame);
    if (profile) {
        WICPixelFormatGUID format{};
        check(frame->GetPixelFormat(&format));
        // The colour transform takes colour values, not palette indices.
        const ComPtr<IWICBitmapSource> input =
            is_indexed(format) ? converted(frame, GUID_WICPixelFormat32bppBGRA) : frame;
        ComPtr<IWICColorContext> srgb;
        check(factory()->CreateColorContext(&srgb));
        ComPtr<IWICColorTransform> transform;
        check(factory()->CreateColorTransformer(&transform));
        if (SUCCEEDED(srgb->InitializeFromExifColorSpace(1)) &&
            SUCCEEDED(transform->Initialize(input.Get(), profile.Get(), srgb.Get(),
                                            GUID_WICPixelFormat32bppBGRA)))
            return transform;
    }
    return converted(frame, GUID_WICPixelFormat32bppBGRA);
}

std::vector<std::uint8_t> copy_pixels(IWICBitmapSource* source, int width, int height) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    check(source->CopyPixels(nullptr, UINT(width) * 4, UINT(pixels.size()), pixels.data()));
    return pixels;
}

// Whether the platform's colour engine changes colours through `profile`, as in_srgb uses it:
// Wine's leaves them as they are. Tried on a few colours well inside every gamut; an sRGB
// profile, which changes nothing anyway, one of another colour space than RGB and CMYK, and one
// whose bytes cannot be read count as applied. Nothing here fails the picture: an engine that
// cannot take the colours has not applied the profile.
bool profile_applies(IWICColorContext* profile) {
    UINT size = 0;
    if (FAILED(profile->GetProfileBytes(0, nullptr, &size))) return true;
    std::string bytes(size, '\0');
    if (FAILED(profile->GetProfileBytes(size, reinterpret_cast<BYTE*>(bytes.data()), &size)))
        return true;
    const std::string_view space = bytes.size() >= 20 ? std::string_view(bytes).substr(16, 4) : "";
    if (is_srgb_profile(bytes) || (space != "RGB " && space != "CMYK")) return true;
    const bool cmyk = space == "CMYK";
    std::vector<std::uint8_t> probe =
        cmyk ? std::vector<std::uint8_t>{0, 128, 255, 0, 200, 40, 0, 30, 60, 60, 60, 60}
             : std::vector<std::uint8_t>{200, 160, 40, 40, 60, 200, 90, 200, 90, 70, 100, 128};
    const int bytes_per_pixel = cmyk ? 4 : 3;
    const UINT count = UINT(probe.size()) / UINT(bytes_per_pixel);
    const ComPtr<IWICBitmap> colours =
        bitmap_of(probe, int(count), 1,
                  cmyk ? GUID_WICPixelFormat32bppCMYK : GUID_WICPixelFormat24bppBGR,
                  bytes_per_pixel);
    ComPtr<IWICColorContext> srgb;
    ComPtr<IWICColorTransform> transform;
    ComPtr<IWICFormatConverter> plain;
    std::vector<std::uint8_t> through(count * 4), untouched(count * 4);
    if (FAILED(factory()->CreateColorContext(&srgb)) ||
        FAILED(srgb->InitializeFromExifColorSpace(1)) ||
        FAILED(factory()->CreateColorTransformer(&transform)) ||
        FAILED(transform->Initialize(colours.Get(), profile, srgb.Get(),
                                     GUID_WICPixelFormat32bppBGRA)) ||
        FAILED(transform->CopyPixels(nullptr, count * 4, count * 4, through.data())) ||
        FAILED(factory()->CreateFormatConverter(&plain)) ||
        FAILED(plain->Initialize(colours.Get(), GUID_WICPixelFormat32bppBGRA,
                                 WICBitmapDitherTypeNone, nullptr, 0.0,
                                 WICBitmapPaletteTypeCustom)) ||
        FAILED(plain->CopyPixels(nullptr, count * 4, count * 4, untouched.data())))
        return false;
    for (std::size_t i = 0; i < through.size(); ++i)
        if (std::abs(int(through[i]) - int(untouched[i])) > 1) return true;
    return false;
}

// Whether the picture's colours are taken as sRGB although its colour profile says otherwise:
// the decoder gives no profile (Wine's JPEG decoder), or the colour engine does not apply it.
bool profile_lost(const Opened& picture) {
    if (picture.gif || !picture.webp.empty()) return false;
    const ComPtr<IWICColorContext> profile = embedded_profile(picture.first.Get());
    if (profile) return !profile_applies(profile.Get());
    return !picture.jpeg_profile.empty() && !is_srgb_profile(picture.jpeg_profile);
}

// The flips and quarter turns that bring a picture of each EXIF orientation upright, one step
// at a time so that their order is never in doubt: a turn clockwise, then a mirror.
std::vector<WICBitmapTransformOptions> upright_steps(int orientation) {
    switch (orientation) {
    case 2: return {WICBitmapTransformFlipHorizontal};
    case 3: return {WICBitmapTransformRotate180};
    case 4: return {WICBitmapTransformFlipVertical};
    case 5: return {WICBitmapTransformRotate90, WICBitmapTransformFlipHorizontal};
    case 6: return {WICBitmapTransformRotate90};
    case 7: return {WICBitmapTransformRotate270, WICBitmapTransformFlipHorizontal};
    case 8: return {WICBitmapTransformRotate270};
    default: return {};
    }
}

// Four-byte pixels of a w × h stored picture turned upright.
std::vector<std::uint8_t> turned_upright(const std::vector<std::uint8_t>& pixels, int w, int h,
                                         int orientation) {
    const bool turned = orientation >= 5;
    const int out_w = turned ? h : w, out_h = turned ? w : h;
    std::vector<std::uint8_t> out(pixels.size());
    for (int y = 0; y < out_h; ++y)
        for (int x = 0; x < out_w; ++x) {
            const Point from = stored_point(orientation, w, h, x, y);
            std::memcpy(&out[(std::size_t(y) * out_w + x) * 4],
                        &pixels[(std::size_t(from.y) * w + from.x) * 4], 4);
        }
    return out;
}

// The flip-rotator reads its source a pixel at a time, so each step works on a bitmap in
// memory. A flip-rotator that lacks a transform (Wine's mirrors only vertically) leaves the
// turn to our own code.
std::vector<std::uint8_t> upright(std::vector<std::uint8_t> pixels, int w, int h,
                                  int orientation) {
    ComPtr<IWICBitmapSource> current = bitmap_of(pixels, w, h, GUID_WICPixelFormat32bppPBGRA, 4);
    for (const WICBitmapTransformOptions step : upright_steps(orientation)) {
        ComPtr<IWICBitmapFlipRotator> rotator;
        check(factory()->CreateBitmapFlipRotator(&rotator));
        check(rotator->Initialize(current.Get(), step));
        ComPtr<IWICBitmap> done;
        const HRESULT made = factory()->CreateBitmapFromSource(rotator.Get(), WICBitmapCacheOnLoad,
                                                               &done);
        if (made == E_NOTIMPL) return turned_upright(pixels, w, h, orientation);
        check(made);
        current = done;
    }
    const bool turned = orientation >= 5;
    return copy_pixels(current.Get(), turned ? h : w, turned ? w : h);
}

// WICBitmapInterpolationModeHighQualityCubic, which MinGW's wincodec.h does not have yet.
constexpr auto kHighQualityCubic = WICBitmapInterpolationMode(4);

// HighQualityCubic comes closest to libvips's lanczos3; Windows before 10 has only Fant.
ComPtr<IWICBitmapSource> scaled(IWICBitmapSource* source, int width, int height) {
    UINT w = 0, h = 0;
    check(source->GetSize(&w, &h));
    if (int(w) == width && int(h) == height) return source;
    ComPtr<IWICBitmapScaler> scaler;
    check(factory()->CreateBitmapScaler(&scaler));
    if (FAILED(scaler->Initialize(source, UINT(width), UINT(height),
                                  kHighQualityCubic))) {
        check(factory()->CreateBitmapScaler(&scaler));
        check(scaler->Initialize(source, UINT(width), UINT(height), WICBitmapInterpolationModeFant));
    }
    return scaler;
}

ComPtr<IWICBitmapSource> clipped(IWICBitmapSource* source, const Rect& region) {
    UINT w = 0, h = 0;
    check(source->GetSize(&w, &h));
    if (region.left == 0 && region.top == 0 && region.width == int(w) && region.height == int(h))
        return source;
    ComPtr<IWICBitmapClipper> clipper;
    check(factory()->CreateBitmapClipper(&clipper));
    const WICRect rect{region.left, region.top, region.width, region.height};
    check(clipper->Initialize(source, &rect));
    return clipper;
}

// Premultiplied BGRA flattened onto white: each value plus the white that shows through.
Image flattened(const std::vector<std::uint8_t>& pbgra, int width, int height) {
    Image out(width, height);
    std::uint8_t* rgb = out.rgb.data();
    for (std::size_t i = 0; i < pbgra.size(); i += 4, rgb += 3) {
        const int white = 255 - pbgra[i + 3];
        rgb[0] = std::uint8_t(std::min(255, pbgra[i + 2] + white));
        rgb[1] = std::uint8_t(std::min(255, pbgra[i + 1] + white));
        rgb[2] = std::uint8_t(std::min(255, pbgra[i] + white));
    }
    return out;
}

// One frame, as 32-bit BGRA sRGB, made into the cover. Scaling works on premultiplied values,
// as libvips's does, so that transparent pixels lend no colour to their neighbours.
Image frame_cover(IWICBitmapSource* bgra, const Layout& layout) {
    ComPtr<IWICBitmapSource> source = clipped(bgra, layout.region);
    source = converted(source.Get(), GUID_WICPixelFormat32bppPBGRA);
    source = scaled(source.Get(), layout.scaled_width, layout.scaled_height);
    const int w = layout.scaled_width, h = layout.scaled_height;
    std::vector<std::uint8_t> pixels = copy_pixels(source.Get(), w, h);
    const bool turned = layout.orientation >= 5;
    return flattened(upright(std::move(pixels), w, h, layout.orientation), turned ? h : w,
                     turned ? w : h);
}

// GIF frames are patches drawn onto the logical screen in turn; each one leaves the screen as
// its disposal says for the next. The rules follow the GIF decoder that libvips uses, so that
// both platforms show the same frames.
class GifScreen {
public:
    GifScreen(IWICBitmapDecoder* decoder, int width, int height)
        : width_(width), height_(height), pixels_(std::size_t(width) * height * 4, 0) {
        const ComPtr<IWICMetadataQueryReader> screen = metadata_of(decoder);
        const unsigned index = metadata_number(screen.Get(), L"/logscrdesc/BackgroundColorIndex", 0);
        ComPtr<IWICPalette> palette;
        std::vector<WICColor> colors(256);
        UINT count = 0;
        if (SUCCEEDED(factory()->CreatePalette(&palette)) &&
            SUCCEEDED(decoder->CopyPalette(palette.Get())) &&
            SUCCEEDED(palette->GetColors(UINT(colors.size()), colors.data(), &count)) && count > 0)
            background_ = colors[index < count ? index : 0] | 0xFF000000u;
    }

    // Draws the frame and returns the screen as it then shows, in 32-bit BGRA.
    const std::vector<std::uint8_t>& draw(IWICBitmapFrameDecode* frame) {
        const ComPtr<IWICMetadataQueryReader> reader = metadata_of(frame);
        const unsigned disposal = metadata_number(reader.Get(), L"/grctlext/Disposal", 0);
        const bool transparent = metadata_number(reader.Get(), L"/grctlext/TransparencyFlag", 0) != 0;
        UINT w = 0, h = 0;
        check(frame->GetSize(&w, &h));
        const Rect patch{int(metadata_number(reader.Get(), L"/imgdesc/Left", 0)),
                         int(metadata_number(reader.Get(), L"/imgdesc/Top", 0)), int(w), int(h)};
        dispose_previous();
        if (disposal == 3 || disposal == 4) saved_ = pixels_;
        previous_ = {patch, disposal, transparent};
        // Only the part on the screen is decoded: a patch may claim to be far larger.
        const int w_shown = std::min(patch.width, width_ - patch.left);
        const int h_shown = std::min(patch.height, height_ - patch.top);
        if (w_shown <= 0 || h_shown <= 0) return pixels_;
        std::vector<std::uint8_t> bgra(std::size_t(w_shown) * h_shown * 4);
        const WICRect shown{0, 0, w_shown, h_shown};
        check(converted(frame, GUID_WICPixelFormat32bppBGRA)
                  ->CopyPixels(&shown, UINT(w_shown) * 4, UINT(bgra.size()), bgra.data()));
        for (int y = 0; y < h_shown; ++y)
            for (int x = 0; x < w_shown; ++x) {
                const std::uint8_t* from = &bgra[(std::size_t(y) * w_shown + x) * 4];
                if (from[3] != 0) std::memcpy(at(patch.left + x, patch.top + y), from, 4);
            }
        return pixels_;
    }

private:
    struct Drawn {
        Rect patch{0, 0, 0, 0};
        unsigned disposal = 0;
        bool transparent = false;
    };

    std::uint8_t* at(int x, int y) { return &pixels_[(std::size_t(y) * width_ + x) * 4]; }

    void dispose_previous() {
        const Drawn& last = previous_;
        if (last.disposal == 2) {
            // Back to the background colour, or to nothing where the frame had transparency.
            const WICColor fill = last.transparent ? 0 : background_;
            for (int y = last.patch.top; y < std::min(height_, last.patch.top + last.patch.height); ++y)
                for (int x = last.patch.left; x < std::min(width_, last.patch.left + last.patch.width); ++x)
                    std::memcpy(at(x, y), &fill, 4);
        } else if ((last.disposal == 3 || last.disposal == 4) && !saved_.empty()) {
            pixels_ = saved_;
        }
    }

    int width_, height_;
    std::vector<std::uint8_t> pixels_;  // BGRA, all transparent before the first frame
    std::vector<std::uint8_t> saved_;
    WICColor background_ = 0xFF000000u;
    Drawn previous_;
};

// The NETSCAPE2.0 extension counts repeats after the first showing, 0 for ever; without it an
// animation shows once.
int gif_loop(IWICBitmapDecoder* decoder) {
    const ComPtr<IWICMetadataQueryReader> reader = metadata_of(decoder);
    const std::vector<std::uint8_t> app = metadata_bytes(reader.Get(), L"/appext/Application");
    const std::vector<std::uint8_t> data = metadata_bytes(reader.Get(), L"/appext/Data");
    const bool netscape = app.size() == 11 && (std::memcmp(app.data(), "NETSCAPE2.0", 11) == 0 ||
                                               std::memcmp(app.data(), "ANIMEXTS1.0", 11) == 0);
    if (!netscape || data.size() < 4 || data[0] < 3 || data[1] != 1) return 1;
    const int repeats = data[2] | data[3] << 8;
    return repeats > 0 ? repeats + 1 : 0;
}

Picture load_gif(const Opened& gif, const Layout& layout, bool all_frames) {
    Picture picture;
    if (all_frames) picture.loop = gif_loop(gif.decoder.Get());
    GifScreen screen(gif.decoder.Get(), gif.stored_width, gif.stored_height);
    const int frames = all_frames ? gif.info.frames : 1;
    for (int i = 0; i < frames; ++i) {
        ComPtr<IWICBitmapFrameDecode> frame;
        check(gif.decoder->GetFrame(UINT(i), &frame));
        std::vector<std::uint8_t> shown = screen.draw(frame.Get());
        const ComPtr<IWICBitmap> bitmap = bitmap_of(shown, gif.stored_width, gif.stored_height,
                                                     GUID_WICPixelFormat32bppBGRA, 4);
        // The delay counts hundredths of a second; a frame without one shows for a tenth.
        const int delay = int(metadata_number(metadata_of(frame.Get()).Get(), L"/grctlext/Delay", 10));
        picture.frames.push_back({frame_cover(bitmap.Get(), layout), all_frames ? delay * 10 : 0});
    }
    return picture;
}

Picture load_pages(const Opened& opened, const Layout& layout, bool all_frames) {
    Picture picture;
    const int frames = all_frames ? opened.info.frames : 1;
    for (int i = 0; i < frames; ++i) {
        ComPtr<IWICBitmapFrameDecode> frame = opened.first;
        if (i > 0) check(opened.decoder->GetFrame(UINT(i), &frame));
        UINT w = 0, h = 0;
        check(frame->GetSize(&w, &h));
        // An animation's frames share one size; pages of other sizes are not its frames.
        if (int(w) != opened.stored_width || int(h) != opened.stored_height)
            throw Failure{WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS};
        picture.frames.push_back(
            {frame_cover(in_srgb(frame.Get()).Get(), layout), all_frames ? 100 : 0});
    }
    return picture;
}

Picture load_webp(const Opened& opened, const Layout& layout, bool all_frames) {
    WebpFrames webp(opened.webp);
    Picture picture;
    if (all_frames) picture.loop = int(webp.info().loop_count);
    const int frames = all_frames ? opened.info.frames : 1;
    for (int i = 0; i < frames; ++i) {
        int delay = 0;
        const ComPtr<IWICBitmap> frame = webp.next(delay);
        picture.frames.push_back({frame_cover(frame.Get(), layout), all_frames ? delay : 0});
    }
    return picture;
}

// Decodes from memory that the caller keeps alive until the decoder is released.
ComPtr<IWICBitmapDecoder> memory_decoder(const std::string& bytes) {
    ComPtr<IWICStream> stream;
    check(factory()->CreateStream(&stream));
    check(stream->InitializeFromMemory(
        reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), DWORD(bytes.size())));
    ComPtr<IWICBitmapDecoder> decoder;
    check(factory()->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                             &decoder));
    return decoder;
}

Image image_of(IWICBitmapSource* bgra) {
    UINT w = 0, h = 0;
    check(bgra->GetSize(&w, &h));
    const ComPtr<IWICBitmapSource> premultiplied = converted(bgra, GUID_WICPixelFormat32bppPBGRA);
    return flattened(copy_pixels(premultiplied.Get(), int(w), int(h)), int(w), int(h));
}

// Refuses a picture beyond `limits`, of `frames` frames of `width` × `height`, before any of it is
// decoded.
void check_limits(int width, int height, int frames, const PictureLimits& limits) {
    const std::string problem = pixels_problem(width, height, limits.max_pixels);
    if (!problem.empty())
        throw Error(ErrorKind::picture_too_large, "cannot decode the encoded picture: " + problem);
    if (frames > 1) check_animation({width, height, frames}, limits);
}

// Every frame of the file in `bytes` with its delay, as load_cover gives an animation's.
Picture decoded_picture(const std::string& bytes, const PictureLimits& limits) {
    Picture picture;
    if (is_webp(bytes)) {
        WebpFrames webp(bytes);
        const int count = int(webp.info().frame_count);
        check_limits(int(webp.info().canvas_width), int(webp.info().canvas_height), count, limits);
        if (count > 1) picture.loop = int(webp.info().loop_count);
        for (int i = 0; i < count; ++i) {
            int delay = 0;
            Image frame = image_of(webp.next(delay).Get());
            picture.frames.push_back({std::move(frame), count > 1 ? delay : 0});
        }
        return picture;
    }
    const ComPtr<IWICBitmapDecoder> decoder = memory_decoder(bytes);
    GUID container{};
    check(decoder->GetContainerFormat(&container));
    UINT count = 0;
    check(decoder->GetFrameCount(&count));
    if (count == 0) throw Failure{WINCODEC_ERR_FRAMEMISSING};
    ComPtr<IWICBitmapFrameDecode> first;
    check(decoder->GetFrame(0, &first));
    const bool animation = count > 1;
    if (container != GUID_ContainerFormatGif) {
        UINT w = 0, h = 0;
        check(first->GetSize(&w, &h));
        check_limits(int(w), int(h), int(count), limits);
        for (UINT i = 0; i < count; ++i) {
            ComPtr<IWICBitmapFrameDecode> frame = first;
            if (i > 0) check(decoder->GetFrame(i, &frame));
            picture.frames.push_back({image_of(in_srgb(frame.Get()).Get()), animation ? 100 : 0});
        }
        return picture;
    }
    const auto [width, height] = gif_screen(decoder.Get(), first.Get());
    check_limits(width, height, int(count), limits);
    if (animation) picture.loop = gif_loop(decoder.Get());
    GifScreen screen(decoder.Get(), width, height);
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IWICBitmapFrameDecode> frame;
        check(decoder->GetFrame(i, &frame));
        std::vector<std::uint8_t> shown = screen.draw(frame.Get());
        // The delay counts hundredths of a second; a frame without one shows for a tenth.
        const int delay =
            int(metadata_number(metadata_of(frame.Get()).Get(), L"/grctlext/Delay", 10));
        picture.frames.push_back(
            {image_of(bitmap_of(shown, width, height, GUID_WICPixelFormat32bppBGRA, 4).Get()),
             animation ? delay * 10 : 0});
    }
    return picture;
}

// The generator's own files: a picture at most as large as it draws, with as many frames as its
// background had.
std::vector<Image> decoded_frames(const std::string& bytes) {
    const PictureLimits own{kMaxPicturePixels, std::numeric_limits<long long>::max(),
                            std::numeric_limits<int>::max()};
    std::vector<Image> frames;
    for (Frame& frame : decoded_picture(bytes, own).frames)
        frames.push_back(std::move(frame.picture));
    return frames;
}

// Refuses a picture whose decoding would take more memory than it may, as the Linux layer does:
// a GIF's screen and each frame's copy, libwebp's two canvases and the copy of the one shown,
// a still picture decoded whole, and the frames kept, with as many again for an animation.
void check_memory(const Opened& opened, const Layout& layout, bool animation) {
    const std::uint64_t canvas = std::uint64_t(opened.stored_width) * opened.stored_height;
    const std::uint64_t per_pixel = opened.gif ? 8 : !opened.webp.empty() ? 12 : 4;
    const std::uint64_t kept = std::uint64_t(layout.scaled_width) * layout.scaled_height * 3;
    const std::uint64_t frames = animation ? 2 * std::uint64_t(opened.info.frames) : 1;
    const std::string problem =
        memory_problem(canvas * per_pixel + kept * frames + opened.webp.size());
    if (!problem.empty()) throw Refusal{problem, ErrorKind::picture_too_large};
}

}  // namespace

// COM starts for each call, on its own thread (Session): nothing is set up for the process.
void start_picture_io() {}

PictureInfo probe_picture(std::string_view path, long long max_pixels) {
    const std::string file(path);
    return guarded("cannot read the background picture " + file,
                   [&] { return open_picture(file, max_pixels).info; }, true);
}

// The frames decode one after the other on the calling thread, whatever `threads` allows.
// The frames come from WIC all at once.
bool streams_frames() { return false; }

Picture load_cover(std::string_view path, const CoverRequest& request) {
    const std::string file(path);
    return guarded("cannot read the background picture " + file, [&] {
        const Opened opened = open_picture(file, request.limits.max_pixels);
        const bool animation = animates(request, opened.info);
        if (animation) check_animation(opened.info, request.limits);
        const Layout layout =
            layout_of(opened, cover_side(request, opened.info), request.max_aspect);
        check_memory(opened, layout, animation);
        Picture picture = !opened.webp.empty() ? load_webp(opened, layout, animation)
                          : opened.gif         ? load_gif(opened, layout, animation)
                                               : load_pages(opened, layout, animation);
        if (profile_lost(opened))
            picture.notices.push_back("the colour profile of " + file +
                                      " cannot be applied on this system; its colours are "
                                      "taken as sRGB");
        return picture;
    }, true);
}

// As a file's frames are scaled, one after the other on the calling thread.
Picture cover_of(const Picture& picture, int side, double max_aspect, int) {
    return guarded("cannot scale the picture", [&] {
        const Image& first = picture.frames.front().picture;
        const Rect region = kept_region(first.width, first.height, max_aspect);
        const auto cover = cover_size(region, side);
        const Layout layout{region, cover.width, cover.height, 1};
        Picture covered;
        covered.loop = picture.loop;
        covered.notices = picture.notices;
        std::vector<std::uint8_t> bgra;
        for (const Frame& frame : picture.frames) {
            const Image& image = frame.picture;
            bgra.resize(std::size_t(image.width) * image.height * 4);
            for (std::size_t i = 0, j = 0; j < image.rgb.size(); i += 4, j += 3) {
                bgra[i] = image.rgb[j + 2];
                bgra[i + 1] = image.rgb[j + 1];
                bgra[i + 2] = image.rgb[j];
                bgra[i + 3] = 255;
            }
            const ComPtr<IWICBitmap> bitmap =
                bitmap_of(bgra, image.width, image.height, GUID_WICPixelFormat32bppBGRA, 4);
            covered.frames.push_back({frame_cover(bitmap.Get(), layout), frame.delay_ms});
        }
        return covered;
    });
}

Picture decode_file(const std::string& bytes, const PictureLimits& limits) {
    return guarded("cannot decode the encoded picture",
                   [&] { return decoded_picture(bytes, limits); });
}

std::vector<Image> decode_frames(const std::string& bytes) {
    return guarded("cannot decode the encoded picture", [&] { return decoded_frames(bytes); });
}

Image jpeg_roundtrip(const Image& picture, int quality) {
    return guarded("cannot compress the picture as JPEG", [&] {
        const std::string bytes = encoded(Picture{{Frame{picture, 0}}, 0, {}}, Format::jpeg,
                                          float(quality) / 100.0f, 1);
        return decoded_frames(bytes).front();
    });
}

void check_readable(std::string_view path) {
    const std::string file(path);
    guarded("cannot read the picture " + file, [&] {
        const std::wstring wide = widen(file);
        check_file(wide);
        const std::string webp = webp_contents(wide);
        if (!webp.empty()) {
            decoded_frames(webp);
            return;
        }
        const ComPtr<IWICBitmapDecoder> decoder = file_decoder(wide);
        ComPtr<IWICBitmapFrameDecode> frame;
        check(decoder->GetFrame(0, &frame));
        UINT w = 0, h = 0;
        check(frame->GetSize(&w, &h));
        if (double(w) * h > double(kMaxPicturePixels)) throw Failure{WINCODEC_ERR_IMAGESIZEOUTOFRANGE};
        copy_pixels(converted(frame.Get(), GUID_WICPixelFormat32bppBGRA).Get(), int(w), int(h));
    }, true);
}

}  // namespace qrpic
