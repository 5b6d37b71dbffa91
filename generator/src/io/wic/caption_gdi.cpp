// Captions on Windows: GDI, which every Windows (and Wine) draws text with and which needs no
// runtime beyond gdi32. DrawTextW would link fonts for other scripts on Windows, but Wine links
// none, so the text is cut into runs here, each in the first font of a list that has its
// characters. GDI's glyphs are one colour: emoji come out in the ink, as outlines.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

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

// The UI font of Windows 7 and later, then fonts for what it lacks: the CJK UI fonts of every
// Windows, Noto CJK where a system has that instead (Wine, with the host's fonts), and the
// symbol and emoji fonts. GDI maps a missing face to some other font, so each is taken only
// where the system has it under its own name.
const wchar_t* const font_faces[] = {
    L"Segoe UI",         L"Microsoft YaHei UI", L"Yu Gothic UI",    L"Malgun Gothic",
    L"Microsoft JhengHei UI", L"Noto Sans CJK SC", L"Segoe UI Symbol", L"Segoe UI Emoji",
    L"Noto Emoji",       L"Symbola"};

HFONT font_of(const wchar_t* face, int cell_height) {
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
    wcsncpy_s(font.lfFaceName, LF_FACESIZE, face, _TRUNCATE);
    return CreateFontIndirectW(&font);
}

using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, decltype(&DeleteObject)>;

// The fonts of `font_faces` that the system has, at one height; the first is the UI font or
// whatever GDI gives for it.
struct Fonts {
    std::vector<Font> fonts;
    Fonts(HDC dc, int cell_height) {
        for (const wchar_t* face : font_faces) {
            Font font(font_of(face, cell_height), DeleteObject);
            if (!font) continue;
            if (!fonts.empty()) {
                const HGDIOBJ previous = SelectObject(dc, font.get());
                wchar_t got[LF_FACESIZE] = {};
                GetTextFaceW(dc, LF_FACESIZE, got);
                SelectObject(dc, previous);
                if (_wcsicmp(got, face) != 0) continue;
            }
            fonts.push_back(std::move(font));
        }
        if (fonts.empty()) fail("no font");
    }
};

// Whether `font` has a glyph for the character at text[i] (one UTF-16 unit or a pair).
bool has_glyph(HDC dc, HFONT font, const std::wstring& text, std::size_t i, std::size_t length) {
    const HGDIOBJ previous = SelectObject(dc, font);
    bool found;
    if (length == 1) {
        WORD glyph = 0;
        found = GetGlyphIndicesW(dc, &text[i], 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 &&
                glyph != 0xffff;
    } else {
        // GetGlyphIndicesW takes no surrogate pairs; the placement of the pair, with the
        // font's own glyphs only, gives glyph 0 (.notdef) where it has none.
        WORD glyphs[2] = {0, 0};
        GCP_RESULTSW result{};
        result.lStructSize = sizeof result;
        result.lpGlyphs = reinterpret_cast<LPWSTR>(glyphs);
        result.nGlyphs = 2;
        found = GetCharacterPlacementW(dc, &text[i], int(length), 0, &result, GCP_GLYPHSHAPE) != 0 &&
                result.nGlyphs >= 1 && glyphs[0] != 0;
    }
    SelectObject(dc, previous);
    return found;
}

// A stretch of the text drawn in one font.
struct Run {
    std::size_t begin, end;
    HFONT font;
    SIZE size;
    int ascent;
};

// The text cut into runs, each character in the first font that has it (the UI font's box
// where none has).
std::vector<Run> runs_of(HDC dc, const Fonts& fonts, const std::wstring& text) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length =
            IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1]) ? 2 : 1;
        HFONT chosen = fonts.fonts.front().get();
        // A space stays with the run before it: every font has one, and fewer runs are drawn.
        if (text[i] == L' ' && !runs.empty())
            chosen = runs.back().font;
        else
            for (const Font& font : fonts.fonts)
                if (has_glyph(dc, font.get(), text, i, length)) {
                    chosen = font.get();
                    break;
                }
        if (runs.empty() || runs.back().font != chosen) runs.push_back({i, i, chosen, {0, 0}, 0});
        runs.back().end = i + length;
        i += length;
    }
    for (Run& run : runs) {
        const HGDIOBJ previous = SelectObject(dc, run.font);
        GetTextExtentPoint32W(dc, text.c_str() + run.begin, int(run.end - run.begin), &run.size);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        run.ascent = metrics.tmAscent;
        run.size.cy = metrics.tmHeight;
        SelectObject(dc, previous);
    }
    return runs;
}

// The line's extent: the runs side by side on one baseline.
struct Line {
    int width = 0, ascent = 0, descent = 0;
    int height() const { return ascent + descent; }
};

Line line_of(const std::vector<Run>& runs) {
    Line line;
    for (const Run& run : runs) {
        line.width += run.size.cx;
        line.ascent = std::max(line.ascent, run.ascent);
        line.descent = std::max(line.descent, int(run.size.cy) - run.ascent);
    }
    return line;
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
    int low = 1, high = max_height;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        const Fonts fonts(dc.get(), middle);
        const Line line = line_of(runs_of(dc.get(), fonts, wide));
        if (line.width <= max_width && line.height() <= max_height) low = middle;
        else high = middle - 1;
    }
    const Fonts fonts(dc.get(), low);
    const std::vector<Run> runs = runs_of(dc.get(), fonts, wide);
    const Line line = line_of(runs);
    const int width = std::clamp(line.width, 1, max_width);
    const int height = std::clamp(line.height(), 1, max_height);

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
    std::fill_n(static_cast<std::uint32_t*>(bits), std::size_t(width) * height, 0u);
    SetBkMode(dc.get(), TRANSPARENT);
    SetTextColor(dc.get(), RGB(255, 255, 255));
    SetTextAlign(dc.get(), TA_BASELINE | TA_LEFT | TA_NOUPDATECP);
    int x = 0;
    bool drawn = true;
    for (const Run& run : runs) {
        const HGDIOBJ previous_font = SelectObject(dc.get(), run.font);
        drawn = ExtTextOutW(dc.get(), x, line.ascent, 0, nullptr, wide.c_str() + run.begin,
                            UINT(run.end - run.begin), nullptr) && drawn;
        SelectObject(dc.get(), previous_font);
        x += run.size.cx;
    }
    GdiFlush();
    SelectObject(dc.get(), previous_bitmap);
    if (!drawn) fail("GDI draws no text");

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
