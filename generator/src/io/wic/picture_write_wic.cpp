// Writing pictures on Windows: the Windows Imaging Component for PNG, JPEG, TIFF and BMP,
// libwebp for WebP, the generator's own encoder for GIF.
#include <shlwapi.h>
#include <webp/encode.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gif_encoder.h"
#include "picture_io.h"
#include "webp_animation.h"
#include "wic_common.h"

namespace qrpic {
namespace wic {
namespace {

const GUID& container_of(Format format) {
    switch (format) {
    case Format::jpeg: return GUID_ContainerFormatJpeg;
    case Format::tiff: return GUID_ContainerFormatTiff;
    case Format::bmp: return GUID_ContainerFormatBmp;
    case Format::gif:  // written by encode_gif, and WebP by libwebp, never by WIC
    case Format::webp:
    case Format::png: break;
    }
    return GUID_ContainerFormatPng;
}

const char* name_of(Format format) {
    switch (format) {
    case Format::jpeg: return "jpg";
    case Format::webp: return "webp";
    case Format::gif: return "gif";
    case Format::tiff: return "tif";
    case Format::bmp: return "bmp";
    case Format::png: break;
    }
    return "png";
}

void write_option(IPropertyBag2* options, const wchar_t* name, const VARIANT& value) {
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(name);
    check(options->Write(1, &option, const_cast<VARIANT*>(&value)));
}

// JPEG keeps full chroma from quality 0.9 up, as libjpeg's users do by default: module edges
// stay sharp in a saved picture, and the camera's own compression subsamples as cameras do.
void set_options(IPropertyBag2* options, Format format, float jpeg_quality) {
    VARIANT value;
    VariantInit(&value);
    if (format == Format::jpeg) {
        value.vt = VT_R4;
        value.fltVal = jpeg_quality;
        write_option(options, L"ImageQuality", value);
        value.vt = VT_UI1;
        value.bVal = jpeg_quality >= 0.9f ? WICJpegYCrCbSubsampling444 : WICJpegYCrCbSubsampling420;
        write_option(options, L"JpegYCrCbSubsampling", value);
    } else if (format == Format::tiff) {
        value.vt = VT_UI1;
        value.bVal = WICTiffCompressionZIP;
        write_option(options, L"TiffCompressionMethod", value);
    }
}

std::vector<std::uint8_t> bgr_of(const Image& image) {
    std::vector<std::uint8_t> bgr(image.rgb.size());
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = image.rgb[i + 2];
        bgr[i + 1] = image.rgb[i + 1];
        bgr[i + 2] = image.rgb[i];
    }
    return bgr;
}

void write_frame(IWICBitmapEncoder* encoder, const Frame& frame, Format format,
                 float jpeg_quality) {
    ComPtr<IWICBitmapFrameEncode> out;
    ComPtr<IPropertyBag2> options;
    check(encoder->CreateNewFrame(&out, &options));
    if (options) set_options(options.Get(), format, jpeg_quality);
    check(out->Initialize(options.Get()));
    const Image& image = frame.picture;
    check(out->SetSize(UINT(image.width), UINT(image.height)));
    std::vector<std::uint8_t> bgr = bgr_of(image);
    ComPtr<IWICBitmapSource> source =
        bitmap_of(bgr, image.width, image.height, GUID_WICPixelFormat24bppBGR, 3);
    WICPixelFormatGUID pixel_format{};
    check(source->GetPixelFormat(&pixel_format));
    WICPixelFormatGUID accepted = pixel_format;
    check(out->SetPixelFormat(&accepted));
    if (accepted != pixel_format) source = converted(source.Get(), accepted);
    check(out->WriteSource(source.Get(), nullptr));
    check(out->Commit());
}

std::string stream_bytes(IStream* stream) {
    STATSTG stat{};
    check(stream->Stat(&stat, STATFLAG_NONAME));
    std::string bytes(std::size_t(stat.cbSize.QuadPart), '\0');
    check(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
    ULONG read = 0;
    check(stream->Read(bytes.data(), ULONG(bytes.size()), &read));
    bytes.resize(read);
    return bytes;
}

// One frame as a lossless WebP, every pixel kept; `quick` takes libwebp's lowest effort, as
// the frames of an animation do on Linux.
std::string webp_frame(const Image& image, bool quick) {
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        throw Failure{WINCODEC_ERR_INTERNALERROR};
    config.lossless = 1;
    config.exact = 1;
    config.method = quick ? 0 : 4;
    picture.use_argb = 1;
    picture.width = image.width;
    picture.height = image.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool done = WebPPictureImportRGB(&picture, image.rgb.data(), image.width * 3) &&
                      WebPEncode(&config, &picture);
    const WebPEncodingError error = picture.error_code;
    WebPPictureFree(&picture);
    std::string bytes(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    if (done) return bytes;
    if (error == VP8_ENC_ERROR_OUT_OF_MEMORY) throw Failure{E_OUTOFMEMORY};
    if (error == VP8_ENC_ERROR_BAD_DIMENSION) throw Failure{WINCODEC_ERR_IMAGESIZEOUTOFRANGE};
    throw Failure{WINCODEC_ERR_INTERNALERROR};
}

// An animation's frames are each encoded on their own, covering the whole canvas, and
// joined by libwebpmux, as on Linux.
std::string webp_encoded(const Picture& picture) {
    if (picture.frames.size() == 1) return webp_frame(picture.frames.front().picture, false);
    std::vector<std::string> frames;
    for (const Frame& frame : picture.frames) frames.push_back(webp_frame(frame.picture, true));
    const std::optional<std::string> joined = join_webp_frames(frames, picture);
    if (!joined) throw Refusal{"the animation could not be put together"};  // the Linux words
    return *joined;
}

}  // namespace

// GIF goes through the generator's own encoder, as on Linux.
std::string encoded(const Picture& picture, Format format, float jpeg_quality, int threads) {
    if (format == Format::webp) return webp_encoded(picture);
    if (format == Format::gif) return encode_gif(picture, threads);
    ComPtr<IStream> stream;
    stream.Attach(SHCreateMemStream(nullptr, 0));
    if (!stream) throw Failure{E_OUTOFMEMORY};
    ComPtr<IWICBitmapEncoder> encoder;
    check(factory()->CreateEncoder(container_of(format), nullptr, &encoder));
    check(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache));
    write_frame(encoder.Get(), picture.frames.front(), format, jpeg_quality);
    check(encoder->Commit());
    return stream_bytes(stream.Get());
}

}  // namespace wic

std::string encode_file(const Picture& picture, Format format, int threads) {
    using namespace wic;
    const std::string what = std::string("cannot encode the picture as ") + name_of(format);
    return guarded(what, [&] { return encoded(picture, format, 0.95f, threads); });
}

std::string encode_file(const Image& picture, Format format) {
    return encode_file(Picture{{Frame{picture, 0}}, 0, {}}, format, 0);
}

}  // namespace qrpic
