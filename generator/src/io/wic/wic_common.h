// What the Windows picture layer's reading (picture_read_wic.cpp) and writing
// (picture_write_wic.cpp) share: COM and the WIC factory for one call, failures and their words,
// and the conversion of a bitmap's pixel format.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "picture_io.h"
#include "qrpic/error.h"
#include "system_message.h"
#include "utf16.h"

namespace qrpic::wic {

using Microsoft::WRL::ComPtr;

// A failed WIC or COM call. The public functions turn it into an Error that names the file.
struct Failure {
    HRESULT code;
};

inline void check(HRESULT code) {
    if (FAILED(code)) throw Failure{code};
}

// The WIC factory of the public call running on this thread. A plain pointer: the call that
// creates the factory also releases it.
inline thread_local IWICImagingFactory* current_factory = nullptr;

inline IWICImagingFactory* factory() { return current_factory; }

// COM and a WIC factory for the length of one public call, on whichever thread makes it: the
// pipeline compresses pictures on several threads at once. A thread that already has COM in
// another apartment (a file dialog starts it single-threaded) keeps it; COM counts the calls,
// so a thread that has it keeps it as it was.
class Session {
public:
    Session()
        : started_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)),
          outer_(current_factory) {
        if (FAILED(started_) && started_ != RPC_E_CHANGED_MODE) throw Failure{started_};
        const HRESULT created = CoCreateInstance(CLSID_WICImagingFactory, nullptr,
                                                 CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory_));
        if (FAILED(created)) {
            if (SUCCEEDED(started_)) CoUninitialize();
            throw Failure{created};
        }
        current_factory = factory_.Get();
    }
    ~Session() {
        current_factory = outer_;
        factory_.Reset();
        if (SUCCEEDED(started_)) CoUninitialize();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    HRESULT started_;
    IWICImagingFactory* outer_;
    ComPtr<IWICImagingFactory> factory_;
};

// A file name in UTF-16; one that is not valid UTF-8 fails rather than name another file.
inline std::wstring widen(const std::string& utf8) {
    std::optional<std::wstring> wide = to_wide_exactly(utf8);
    if (!wide) throw Failure{HRESULT_FROM_WIN32(GetLastError())};
    return std::move(*wide);
}

// What the Linux layer reads, and says when a file is none of it.
inline constexpr const char* kNotAPicture =
    "it is not a picture in a format this program reads (JPEG, PNG, GIF, WebP, TIFF, BMP, HEIC "
    "or AVIF)";

// The codec errors have no text in the system's message table; the rest do. The words follow
// the Linux layer's.
inline std::string reason_of(HRESULT code) {
    switch (code) {
    case WINCODEC_ERR_COMPONENTNOTFOUND:
    case WINCODEC_ERR_UNKNOWNIMAGEFORMAT: return kNotAPicture;
    case WINCODEC_ERR_BADHEADER:
    case WINCODEC_ERR_BADIMAGE:
    case WINCODEC_ERR_BADSTREAMDATA:
    case WINCODEC_ERR_BADMETADATAHEADER:
    case WINCODEC_ERR_STREAMREAD:
    case WINCODEC_ERR_FRAMEMISSING:
    case WINCODEC_ERR_UNEXPECTEDSIZE: return "it is damaged or cut short";
    case WINCODEC_ERR_STREAMWRITE: return "the data cannot be written";
    case WINCODEC_ERR_UNSUPPORTEDVERSION: return "its version of the format is not supported";
    case WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT: return "its pixel format is not supported";
    case WINCODEC_ERR_UNSUPPORTEDOPERATION: return "the codec does not support this";
    case WINCODEC_ERR_IMAGESIZEOUTOFRANGE:
    case WINCODEC_ERR_VALUEOUTOFRANGE: return "its size is out of range";
    case WINCODEC_ERR_INTERNALERROR: return "the codec failed";
    case WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS: return "its frames differ in size";
    case E_OUTOFMEMORY: return "not enough memory";
    default: break;
    }
    std::string reason = system_message(DWORD(code));
    if (reason.empty()) {
        char number[32];
        std::snprintf(number, sizeof number, "error 0x%08lX", static_cast<unsigned long>(code));
        return number;
    }
    // "The system cannot find the file specified" reads as part of our sentence.
    if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
        std::islower(static_cast<unsigned char>(reason[1])))
        reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

struct Refusal {
    std::string reason;
    ErrorKind kind = ErrorKind::unreadable_picture;
};

inline ComPtr<IWICBitmapSource> converted(IWICBitmapSource* source, REFWICPixelFormatGUID format) {
    WICPixelFormatGUID current{};
    check(source->GetPixelFormat(&current));
    if (current == format) return source;
    ComPtr<IWICFormatConverter> converter;
    check(factory()->CreateFormatConverter(&converter));
    check(converter->Initialize(source, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                                WICBitmapPaletteTypeCustom));
    return converter;
}

// Each public function says what failed; Failure carries only the reason. A decoder that
// fails on a file without saying why (E_FAIL: Windows's for data that ends early) has met a
// damaged file.
template <typename Work>
auto guarded(const std::string& what, Work work, bool reads_file = false) {
    try {
        const Session session;
        return work();
    } catch (const Failure& failure) {
        const ErrorKind kind = failure.code == E_OUTOFMEMORY ? ErrorKind::out_of_memory
                               : reads_file                  ? ErrorKind::unreadable_picture
                                                             : ErrorKind::failure;
        if (reads_file && failure.code == E_FAIL)
            throw Error(kind, what + ": it is damaged or cut short");
        throw Error(kind, what + ": " + reason_of(failure.code));
    } catch (const Refusal& refusal) {
        throw Error(reads_file ? refusal.kind : ErrorKind::failure, what + ": " + refusal.reason);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::out_of_memory, what + ": " + reason_of(E_OUTOFMEMORY));
    }
}

// A WIC bitmap over `pixels`, which must outlive it.
inline ComPtr<IWICBitmap> bitmap_of(std::vector<std::uint8_t>& pixels, int width, int height,
                             REFWICPixelFormatGUID format, int bytes_per_pixel) {
    ComPtr<IWICBitmap> bitmap;
    check(factory()->CreateBitmapFromMemory(UINT(width), UINT(height), format,
                                            UINT(width * bytes_per_pixel), UINT(pixels.size()),
                                            pixels.data(), &bitmap));
    return bitmap;
}

// `picture` encoded as a file of `format` (picture_write_wic.cpp).
std::string encoded(const Picture& picture, Format format, float jpeg_quality, int threads);

}  // namespace qrpic::wic
