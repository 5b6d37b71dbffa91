// Captions on Windows: GDI, which every Windows (and Wine) draws text with, links fonts for the
// scripts the UI font lacks (Chinese, Japanese, Korean through the registry's SystemLink lists)
// and needs no runtime beyond gdi32. Its glyphs are one colour: emoji come out in the ink, as
// outlines, not in their own colours.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "caption.h"
#include "qrpic/error.h"
#include "utf16.h"

namespace qrpic {
namespace {

[[noreturn]] void fail(const char* what) {
    throw Error(ErrorKind::failure, std::string("cannot draw the caption: ") + what);
}

template <typename Handle, typename Release>
auto owned(Handle handle, Release release) {
    return std::unique_ptr<std::remove_pointer_t<Handle>, Release>(handle, release);
}

// The UI font of Windows 7 and later; GDI maps it to the nearest font where it is missing (Wine:
// its own Tahoma-like font, or a Linux font through fontconfig).
HFONT ui_font(int cell_height) {
    LOGFONTW font{};
    font.lfHeight = cell_height;  // positive: the whole line, accents and descenders included
    font.lfWeight = FW_SEMIBOLD;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_TT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    // Grey coverage, one value per pixel: ClearType's coloured fringes would show in a picture
    // that is scaled, printed or photographed.
    font.lfQuality = ANTIALIASED_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    wcscpy_s(font.lfFaceName, LF_FACESIZE, L"Segoe UI");
    return CreateFontIndirectW(&font);
}

constexpr UINT one_line = DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP | DT_LEFT | DT_TOP;

// The text's extent in `dc` with a font whose line is `cell_height` pixels high.
SIZE extent(HDC dc, const std::wstring& text, int cell_height) {
    const auto font = owned(ui_font(cell_height), DeleteObject);
    if (!font) fail("no font");
    const HGDIOBJ previous = SelectObject(dc, font.get());
    RECT box{0, 0, 0, 0};
    // DrawTextW measures with the same font linking as it draws with, which
    // GetTextExtentPoint32W does not.
    DrawTextW(dc, text.c_str(), int(text.size()), &box, one_line | DT_CALCRECT);
    SelectObject(dc, previous);
    return SIZE{box.right - box.left, box.bottom - box.top};
}

}  // namespace

Image caption_text(const std::string& text, int max_width, int max_height, const Colour& ink,
                   const Colour& background) {
    max_width = std::max(1, max_width);
    max_height = std::max(1, max_height);
    const std::wstring wide = to_wide(text);
    const auto dc = owned(CreateCompatibleDC(nullptr), DeleteDC);
    if (!dc) fail("no drawing context");

    // The tallest line that fits both ways: the width grows with the height, if not exactly
    // in proportion (hinting), so a search on the height finds it in a dozen measurements.
    int low = 0, high = max_height;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        const SIZE size = extent(dc.get(), wide, middle);
        if (size.cx <= max_width && size.cy <= max_height) low = middle;
        else high = middle - 1;
    }
    const int cell_height = std::max(1, low);
    const SIZE size = extent(dc.get(), wide, cell_height);
    const int width = std::clamp(int(size.cx), 1, max_width);
    const int height = std::clamp(int(size.cy), 1, max_height);

    // White coverage on black in a top-down 32-bit section, read back as the ink's opacity.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const auto section =
        owned(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0), DeleteObject);
    if (!section || !bits) fail("no bitmap for the text");
    const HGDIOBJ previous_bitmap = SelectObject(dc.get(), section.get());
    const auto font = owned(ui_font(cell_height), DeleteObject);
    if (!font) {
        SelectObject(dc.get(), previous_bitmap);
        fail("no font");
    }
    const HGDIOBJ previous_font = SelectObject(dc.get(), font.get());
    std::fill_n(static_cast<std::uint32_t*>(bits), std::size_t(width) * height, 0u);
    SetBkMode(dc.get(), TRANSPARENT);
    SetTextColor(dc.get(), RGB(255, 255, 255));
    RECT box{0, 0, width, height};
    const int drawn = DrawTextW(dc.get(), wide.c_str(), int(wide.size()), &box, one_line);
    GdiFlush();
    SelectObject(dc.get(), previous_font);
    SelectObject(dc.get(), previous_bitmap);
    if (drawn == 0 && !wide.empty()) fail("GDI draws no text");

    Image out(width, height);
    const std::uint8_t* source = static_cast<const std::uint8_t*>(bits);
    const std::uint8_t over[3] = {ink.r, ink.g, ink.b}, under[3] = {background.r, background.g,
                                                                   background.b};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* pixel = source + (std::size_t(y) * width + x) * 4;
            // Antialiased grey is the same in every channel; the largest also takes whatever
            // subpixel rendering a system setting forces on.
            const int alpha = std::max({pixel[0], pixel[1], pixel[2]});
            std::uint8_t* to = out.at(x, y);
            for (int c = 0; c < 3; ++c)
                to[c] = std::uint8_t((over[c] * alpha + under[c] * (255 - alpha) + 127) / 255);
        }
    return out;
}

}  // namespace qrpic
