// Checks what a WIC picture backend would use of the Windows Imaging Component, against pictures
// made on Linux by libvips from one reference PPM:
//   wic_check DIR
// DIR holds ref.ppm and the same picture as ref.png and ref.jpg, orient6.jpg (ref.jpg with an
// EXIF orientation of 6), and whichever of ref.tif ref.gif ref.bmp ref.webp ref.heic could be
// made. wic_check writes DIR/wic.png, which the caller compares with ref.ppm.
// Prints one "ok:", "FAIL:" or "info:" line per finding; the exit status counts the failures.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>
#include <wincodec.h>
#include <wincodecsdk.h>

#include "utf8_out.h"

namespace {

// Raised only by fail() and returned by main as the exit status; ok and info lines leave it alone.
int failures = 0;

void ok(const std::string& what) { std::printf("ok: %s\n", what.c_str()); }
void fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    ++failures;
}
void info(const std::string& what) { std::printf("info: %s\n", what.c_str()); }

// The cast keeps the usual unsigned spelling of an HRESULT: E_FAIL prints as 0x80004005.
std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

// Serves the messages only. A format outside the table gets a general phrase, so two different
// unlisted formats can't be told apart in the output.
std::string format_name(const WICPixelFormatGUID& format) {
    struct Known {
        const GUID* guid;
        const char* name;
    };
    static const Known known[] = {
        {&GUID_WICPixelFormat24bppRGB, "24bppRGB"},   {&GUID_WICPixelFormat24bppBGR, "24bppBGR"},
        {&GUID_WICPixelFormat32bppBGR, "32bppBGR"},   {&GUID_WICPixelFormat32bppBGRA, "32bppBGRA"},
        {&GUID_WICPixelFormat32bppRGBA, "32bppRGBA"}, {&GUID_WICPixelFormat48bppRGB, "48bppRGB"},
        {&GUID_WICPixelFormat8bppIndexed, "8bppIndexed"}, {&GUID_WICPixelFormat8bppGray, "8bppGray"},
    };
    for (const Known& entry : known)
        if (format == *entry.guid) return entry.name;
    return "another format";
}

// Ends the current check. The check_ functions catch it themselves and report one line, so later
// checks still run; thrown from read_ppm, component_list or png_encoder_format, it reaches main
// and ends the remaining ones.
struct Failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// FAILED looks at the sign bit, so success codes other than S_OK, such as S_FALSE, pass.
void check(HRESULT hr, const char* what) {
    if (FAILED(hr)) throw Failed(std::string(what) + " failed with " + hex(hr));
}

// Releases a COM interface when it goes out of scope.
template <class T>
struct Com {
    T* p = nullptr;
    Com() = default;
    // Copying would leave two objects releasing the same reference.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    // Hands out the address without releasing what is already there, so it is meant for an empty
    // Com and a single use. A second interface needs a second Com.
    T** out() { return &p; }
};

// rgb holds exactly width * height * 3 bytes with no padding between rows; the comparisons rely on
// this.
struct Picture {
    UINT width = 0, height = 0;
    std::vector<BYTE> rgb;  // 3 bytes a pixel, top row first
};

// Accepts only the plain form of the header: magic, width, height, maximum. A comment line in the
// header makes the number extraction fail and is refused, as is a file that can't be opened.
Picture read_ppm(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::string magic;
    int max = 0;
    Picture picture;
    in >> magic >> picture.width >> picture.height >> max;
    // Exactly one whitespace byte separates the header from the pixels. Left unread, it would
    // shift every channel value by one; skipping whitespace in general could swallow pixel bytes
    // that happen to look like it.
    in.get();
    if (!in || magic != "P6" || max != 255) throw Failed("ref.ppm is not an 8-bit binary PPM");
    picture.rgb.resize(std::size_t(picture.width) * picture.height * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
    if (!in) throw Failed("ref.ppm is cut short");
    return picture;
}

// Expects a source that already delivers 24bppRGB, since the bytes are stored as they come. A 100
// by 50 picture is asked for with a stride of 300 and a buffer of 15000 bytes.
Picture pixels(IWICBitmapSource* source) {
    Picture picture;
    check(source->GetSize(&picture.width, &picture.height), "GetSize");
    picture.rgb.resize(std::size_t(picture.width) * picture.height * 3);
    check(source->CopyPixels(nullptr, picture.width * 3, UINT(picture.rgb.size()),
                             picture.rgb.data()),
          "CopyPixels");
    return picture;
}

// The average absolute difference per channel value, on the 0 to 255 scale: two pixels have 6
// values, and if one of them is off by 3 the result is 0.5. Pictures of different sizes give 1e9,
// which is above every limit used here, so they fail without reading past the shorter buffer.
double mean_difference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / double(a.rgb.size());
}

// One average over all three channels together. It works across different sizes, which
// mean_difference can't do, but says nothing about where the pixels are.
double mean(const Picture& picture) {
    double sum = 0;
    for (BYTE value : picture.rgb) sum += value;
    return sum / double(picture.rgb.size());
}

// The first frame of a picture file, converted to 24bppRGB.
struct Decoded {
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICFormatConverter> converter;
};

// Fills a Decoded owned by the caller, because the converter is read only after this returns. Pass
// a fresh one each time: out() doesn't release old pointers. No pixels are copied here, so damaged
// image data may not show until CopyPixels.
void decode(IWICImagingFactory* factory, const std::wstring& path, Decoded& decoded,
            const WICPixelFormatGUID& target = GUID_WICPixelFormat24bppRGB) {
    check(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                             WICDecodeMetadataCacheOnDemand, decoded.decoder.out()),
          "CreateDecoderFromFilename");
    check(decoded.decoder->GetFrame(0, decoded.frame.out()), "GetFrame");
    check(factory->CreateFormatConverter(decoded.converter.out()), "CreateFormatConverter");
    // Fails when the frame can't be converted to target; check_other_format relies on that to move
    // on to the next layout.
    check(decoded.converter->Initialize(decoded.frame.p, target, WICBitmapDitherTypeNone, nullptr,
                                        0, WICBitmapPaletteTypeCustom),
          "IWICFormatConverter::Initialize");
}

std::string component_list(IWICImagingFactory* factory, DWORD type) {
    Com<IEnumUnknown> components;
    check(factory->CreateComponentEnumerator(type, WICComponentEnumerateDefault, components.out()),
          "CreateComponentEnumerator");
    std::string names;
    IUnknown* unknown = nullptr;
    ULONG fetched = 0;
    // Next returns S_OK only when it delivered the one element asked for, and S_FALSE at the end
    // of the list.
    while (components->Next(1, &unknown, &fetched) == S_OK) {
        Com<IWICBitmapCodecInfo> codec;
        // Components that don't offer codec information are left out of the list without counting
        // as an error.
        if (SUCCEEDED(unknown->QueryInterface(IID_PPV_ARGS(codec.out())))) {
            WCHAR name[256] = {}, extensions[256] = {};
            UINT length = 0;
            codec->GetFriendlyName(256, name, &length);
            codec->GetFileExtensions(256, extensions, &length);
            // Entries are joined as "name (extensions)" with "; " between them. Both buffers start
            // zeroed, so a name or extension list that couldn't be fetched comes out empty rather
            // than as garbage.
            names += (names.empty() ? "" : "; ") + to_utf8(name) + " (" + to_utf8(extensions) + ")";
        }
        // The raw pointer is overwritten by the next call, so its reference is dropped by hand.
        // codec holds a reference of its own from QueryInterface.
        unknown->Release();
    }
    return names;
}

// most is the largest mean difference that still passes, and it is inclusive: with 0 the decoded
// pixels have to equal ref.ppm exactly.
void check_reference(IWICImagingFactory* factory, const std::wstring& dir, const Picture& ref,
                     const char* file, double most) {
    try {
        Decoded decoded;
        decode(factory, dir + to_wide(file), decoded);
        const double difference = mean_difference(pixels(decoded.converter.p), ref);
        char text[160];
        std::snprintf(text, sizeof text, "%s decodes to 24bppRGB, mean difference %.2f from ref.ppm",
                      file, difference);
        if (difference <= most) ok(text); else fail(text);
    } catch (const Failed& e) {
        fail(std::string(file) + ": " + e.what());
    }
}

// Pixels in some 3- or 4-byte layout, brought to RGB for comparing.
Picture rgb_pixels(IWICBitmapSource* source, const WICPixelFormatGUID& format) {
    if (format == GUID_WICPixelFormat24bppRGB) return pixels(source);
    Picture picture;
    check(source->GetSize(&picture.width, &picture.height), "GetSize");
    const UINT bytes = format == GUID_WICPixelFormat32bppBGRA ? 4 : 3;
    std::vector<BYTE> raw(std::size_t(picture.width) * picture.height * bytes);
    check(source->CopyPixels(nullptr, picture.width * bytes, UINT(raw.size()), raw.data()),
          "CopyPixels");
    // Reverses the first three bytes of each pixel and drops a fourth: the BGRA bytes 10, 20, 30,
    // 255 become 30, 20, 10.
    for (std::size_t i = 0; i < raw.size(); i += bytes) {
        picture.rgb.push_back(raw[i + 2]);
        picture.rgb.push_back(raw[i + 1]);
        picture.rgb.push_back(raw[i]);
    }
    return picture;
}

// Reports only through info: neither an absent file nor a format that can't be decoded raises the
// failure count.
void check_other_format(IWICImagingFactory* factory, const std::wstring& dir, const Picture& ref,
                        const char* file) {
    const std::wstring path = dir + to_wide(file);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        info(std::string(file) + ": libvips could not make it here; not tried");
        return;
    }
    // Collects the reason for each refused layout, so the final line tells what was attempted
    // before a success or that nothing worked.
    std::string tried;
    for (const WICPixelFormatGUID* target : {&GUID_WICPixelFormat24bppRGB, &GUID_WICPixelFormat24bppBGR,
                                             &GUID_WICPixelFormat32bppBGRA}) {
        try {
            // Declared inside the loop so that each attempt begins with empty interfaces and a
            // failed one releases what it had opened.
            Decoded decoded;
            decode(factory, path, decoded, *target);
            WICPixelFormatGUID stored{};
            // Asks the frame, not the converter, so the line shows the format the decoder itself
            // delivers next to the one it was converted to.
            decoded.frame->GetPixelFormat(&stored);
            char text[200];
            // snprintf cuts the line at 199 characters, so a long trail of earlier refusals may
            // end early but can't overrun the buffer.
            std::snprintf(text, sizeof text, "%s (%s) decodes to %s, mean difference %.2f from ref.ppm%s",
                          file, format_name(stored).c_str(), format_name(*target).c_str(),
                          mean_difference(rgb_pixels(decoded.converter.p, *target), ref),
                          tried.c_str());
            info(text);
            // The first layout that works is enough; the later ones are not tried.
            return;
        } catch (const Failed& e) {
            tried += "; not to " + format_name(*target) + ": " + e.what();
        }
    }
    info(std::string(file) + " does not decode" + tried);
}

// The calls follow the order the encoder needs: the stream before the encoder, size and format
// before the pixels, and the commits last.
void check_encoder(IWICImagingFactory* factory, const std::wstring& path, const Picture& ref) {
    try {
        Com<IWICStream> stream;
        check(factory->CreateStream(stream.out()), "CreateStream");
        check(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE), "InitializeFromFilename");
        Com<IWICBitmapEncoder> encoder;
        check(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out()),
              "CreateEncoder PNG");
        check(encoder->Initialize(stream.p, WICBitmapEncoderNoCache), "encoder Initialize");
        Com<IWICBitmapFrameEncode> frame;
        check(encoder->CreateNewFrame(frame.out(), nullptr), "CreateNewFrame");
        check(frame->Initialize(nullptr), "frame Initialize");
        check(frame->SetSize(ref.width, ref.height), "SetSize");
        WICPixelFormatGUID format = GUID_WICPixelFormat24bppRGB;
        // format is both input and output: the encoder replaces it with the format it will really
        // write, and success doesn't mean the request was met. The comparison below and the final
        // message read the replaced value.
        check(frame->SetPixelFormat(&format), "SetPixelFormat");
        if (format != GUID_WICPixelFormat24bppRGB)
            info("the PNG encoder asked for 24bppRGB takes " + format_name(format) +
                 "; WriteSource converts");
        // WriteSource converts to whatever the encoder settled on.
        Com<IWICBitmap> bitmap;
        // The parameter isn't const although the pixels are only read as the source of the new
        // bitmap, hence the const_cast. The stride is width * 3, matching the unpadded rows of
        // Picture.
        check(factory->CreateBitmapFromMemory(ref.width, ref.height, GUID_WICPixelFormat24bppRGB,
                                              ref.width * 3, UINT(ref.rgb.size()),
                                              const_cast<BYTE*>(ref.rgb.data()), bitmap.out()),
              "CreateBitmapFromMemory");
        check(frame->WriteSource(bitmap.p, nullptr), "WriteSource");
        // The frame has to be committed before the encoder; only after both is the PNG file
        // complete.
        check(frame->Commit(), "frame Commit");
        check(encoder->Commit(), "encoder Commit");
        ok("PNG encoder wrote wic.png from 24bppRGB pixels (as " + format_name(format) + ")");
    } catch (const Failed& e) {
        fail(std::string("PNG encoder: ") + e.what());
    }
}

// Which pixel format the PNG encoder settles on when asked for FORMAT.
std::string png_encoder_format(IWICImagingFactory* factory, WICPixelFormatGUID format) {
    Com<IStream> memory;
    // TRUE makes the stream free its memory when the last reference is released. The encoder only
    // needs somewhere to write, and no file is left behind.
    check(CreateStreamOnHGlobal(nullptr, TRUE, memory.out()), "CreateStreamOnHGlobal");
    Com<IWICBitmapEncoder> encoder;
    check(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out()), "CreateEncoder PNG");
    check(encoder->Initialize(memory.p, WICBitmapEncoderNoCache), "encoder Initialize");
    Com<IWICBitmapFrameEncode> frame;
    check(encoder->CreateNewFrame(frame.out(), nullptr), "CreateNewFrame");
    check(frame->Initialize(nullptr), "frame Initialize");
    // Any valid size would do: the format is settled before any pixels are written, and nothing is
    // committed.
    check(frame->SetSize(4, 4), "SetSize");
    check(frame->SetPixelFormat(&format), "SetPixelFormat");
    return format_name(format);
}

void check_scaler(IWICImagingFactory* factory, const std::wstring& dir, const Picture& ref) {
    try {
        Decoded decoded;
        decode(factory, dir + L"ref.png", decoded);
        Com<IWICBitmapScaler> scaler;
        check(factory->CreateBitmapScaler(scaler.out()), "CreateBitmapScaler");
        // Whole-number halves: a width of 101 gives 50.
        const UINT width = ref.width / 2, height = ref.height / 2;
        check(scaler->Initialize(decoded.converter.p, width, height, WICBitmapInterpolationModeFant),
              "IWICBitmapScaler::Initialize (Fant)");
        const Picture half = pixels(scaler.p);
        char text[160];
        std::snprintf(text, sizeof text, "IWICBitmapScaler (Fant) gives %ux%u, mean %.2f, ref.ppm %.2f",
                      half.width, half.height, mean(half), mean(ref));
        // A scaled picture has no pixel-by-pixel counterpart in ref, so the exact size and an
        // average brightness within 2 of the original stand in for one. This catches blank or
        // badly wrong output, not a poor filter.
        if (half.width == width && half.height == height && std::abs(mean(half) - mean(ref)) < 2)
            ok(text);
        else
            fail(text);
        // A second scaler on the same converter. The Fant result is already reported by now, so a
        // system that refuses this mode adds a failure without losing the first finding.
        Com<IWICBitmapScaler> cubic;
        check(factory->CreateBitmapScaler(cubic.out()), "CreateBitmapScaler");
        // WICBitmapInterpolationModeHighQualityCubic (Windows 10), missing from MinGW-w64 10's
        // <wincodec.h>.
        const auto high_quality_cubic = static_cast<WICBitmapInterpolationMode>(4);
        check(cubic->Initialize(decoded.converter.p, width, height, high_quality_cubic),
              "IWICBitmapScaler::Initialize (HighQualityCubic)");
        const Picture cubic_half = pixels(cubic.p);
        std::snprintf(text, sizeof text, "IWICBitmapScaler (HighQualityCubic) gives %ux%u, mean %.2f",
                      cubic_half.width, cubic_half.height, mean(cubic_half));
        if (cubic_half.width == width && cubic_half.height == height &&
            std::abs(mean(cubic_half) - mean(ref)) < 2)
            ok(text);
        else
            fail(text);
    } catch (const Failed& e) {
        fail(std::string("IWICBitmapScaler: ") + e.what());
    }
}

// Source and destination are the same colour space, so the transform should leave the pixels
// nearly as they were and ref can serve as the expected result. The limit of 1 leaves room for
// rounding.
void check_color_transform(IWICImagingFactory* factory, const std::wstring& dir, const Picture& ref) {
    try {
        Decoded decoded;
        decode(factory, dir + L"ref.png", decoded);
        Com<IWICColorContext> from, to;
        check(factory->CreateColorContext(from.out()), "CreateColorContext");
        check(factory->CreateColorContext(to.out()), "CreateColorContext");
        check(from->InitializeFromExifColorSpace(1), "InitializeFromExifColorSpace(sRGB)");
        check(to->InitializeFromExifColorSpace(1), "InitializeFromExifColorSpace(sRGB)");
        Com<IWICColorTransform> transform;
        check(factory->CreateColorTransformer(transform.out()), "CreateColorTransformer");
        check(transform->Initialize(decoded.converter.p, from.p, to.p, GUID_WICPixelFormat24bppRGB),
              "IWICColorTransform::Initialize sRGB to sRGB");
        const double difference = mean_difference(pixels(transform.p), ref);
        char text[160];
        std::snprintf(text, sizeof text, "IWICColorTransform sRGB to sRGB, mean difference %.2f",
                      difference);
        if (difference < 1) ok(text); else fail(text);
    } catch (const Failed& e) {
        fail(std::string("IWICColorTransform: ") + e.what());
    }
}

// Has to differ from everything else exif_orientation returns: the orientation itself, 0 for no
// tag, and negated variant types, such as -19 for VT_UI4.
constexpr int no_metadata_blocks = -1000;

// 0 when the picture has no orientation tag; no_metadata_blocks when the decoder shows no
// metadata at all.
int exif_orientation(IWICImagingFactory* factory, const std::wstring& path) {
    Decoded decoded;
    decode(factory, path, decoded);
    Com<IWICMetadataBlockReader> blocks;
    UINT count = 0;
    // Asked first because a decoder without metadata blocks would answer the query below with "not
    // found", which looks the same as a picture without the tag. If the block reader isn't
    // available, the query decides alone.
    if (SUCCEEDED(decoded.frame->QueryInterface(__uuidof(IWICMetadataBlockReader),
                                                reinterpret_cast<void**>(blocks.out()))) &&
        SUCCEEDED(blocks->GetCount(&count)) && count == 0)
        return no_metadata_blocks;
    Com<IWICMetadataQueryReader> reader;
    check(decoded.frame->GetMetadataQueryReader(reader.out()), "GetMetadataQueryReader");
    PROPVARIANT value;
    PropVariantInit(&value);
    const HRESULT hr = reader->GetMetadataByName(L"/app1/ifd/{ushort=274}", &value);
    // An absent tag is a normal answer, so it is sorted out before check() would turn it into an
    // exception.
    if (hr == WINCODEC_ERR_PROPERTYNOTFOUND) return 0;
    check(hr, "GetMetadataByName(/app1/ifd/{ushort=274})");
    // The tag is expected as a 16-bit unsigned value. Another type is returned as its negated
    // number, so the caller's failure line shows which type came back.
    const int orientation = value.vt == VT_UI2 ? value.uiVal : -int(value.vt);
    PropVariantClear(&value);
    return orientation;
}

void check_orientation(IWICImagingFactory* factory, const std::wstring& dir) {
    try {
        const int tagged = exif_orientation(factory, dir + L"orient6.jpg");
        // Reported as info rather than a failure, and ref.jpg is skipped: with no metadata
        // visible, finding no tag there would prove nothing.
        if (tagged == no_metadata_blocks) {
            info("EXIF orientation cannot be read: the JPEG decoder shows no metadata blocks "
                 "(IWICMetadataBlockReader::GetCount is 0), so /app1/ifd/{ushort=274} is not found");
            return;
        }
        if (tagged == 6) ok("EXIF orientation of orient6.jpg reads as 6");
        else fail("EXIF orientation of orient6.jpg reads as " + std::to_string(tagged) +
                  " (negative: the variant type)");
        // The counterpart to the check above: the same picture without the tag must give 0, which
        // shows that the 6 was read from the file.
        const int plain = exif_orientation(factory, dir + L"ref.jpg");
        if (plain == 0) ok("ref.jpg has no EXIF orientation");
        else fail("ref.jpg shows EXIF orientation " + std::to_string(plain));
    } catch (const Failed& e) {
        fail(std::string("EXIF orientation: ") + e.what());
    }
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 2) {
        std::fprintf(stderr, "usage: wic_check DIR\n");
        // Well above the number of failures the checks can add up to, so wrong usage can be told
        // from failed checks.
        return 100;
    }
    std::wstring dir = argv[1];
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';

    check(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx");
    try {
        // Lives inside the try block so that it is released, on success and on an exception alike,
        // before CoUninitialize runs.
        Com<IWICImagingFactory> factory;
        check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(factory.out())),
              "CoCreateInstance(CLSID_WICImagingFactory)");
        ok("CoCreateInstance(CLSID_WICImagingFactory)");
        info("decoders: " + component_list(factory.p, WICDecoder));
        info("encoders: " + component_list(factory.p, WICEncoder));

        // The yardstick for the checks that follow; if it can't be read, the exception skips them
        // all and counts as one failure.
        const Picture ref = read_ppm(dir + L"ref.ppm");
        // PNG is lossless, so no difference is allowed; JPEG is lossy and gets a mean of up to 4
        // per channel value.
        check_reference(factory.p, dir, ref, "ref.png", 0);
        check_reference(factory.p, dir, ref, "ref.jpg", 4);
        for (const char* file : {"ref.tif", "ref.gif", "ref.bmp", "ref.webp", "ref.heic"})
            check_other_format(factory.p, dir, ref, file);
        check_encoder(factory.p, dir + L"wic.png", ref);
        for (const WICPixelFormatGUID* format : {&GUID_WICPixelFormat24bppBGR, &GUID_WICPixelFormat32bppBGRA})
            info("the PNG encoder asked for " + format_name(*format) + " takes " +
                 png_encoder_format(factory.p, *format));
        check_scaler(factory.p, dir, ref);
        check_color_transform(factory.p, dir, ref);
        check_orientation(factory.p, dir);
    } catch (const Failed& e) {
        fail(e.what());
    }
    CoUninitialize();
    std::fflush(stdout);
    return failures;
}
