#include "background.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "cover_geometry.h"

namespace qrpic {
namespace {

// The subject is looked for on a grid this many cells across the shorter side: fine enough to
// place the crop, coarse enough that grain and compression noise do not count as edges.
constexpr int kGridCells = 48;

// How interesting each cell of a coarse grid of `cover` is: edge strength, saturation and skin.
std::vector<double> interest(const Image& cover, int cols, int rows) {
    const std::vector<float> rgb = area_average(cover.rgb, cover.width, cover.height, 3, cols, rows);
    std::vector<double> y(std::size_t(cols) * rows);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = luma(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    auto at = [&](int x, int yy) {
        return y[std::size_t(std::clamp(yy, 0, rows - 1)) * cols + std::clamp(x, 0, cols - 1)];
    };
    std::vector<double> score(y.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const std::size_t i = std::size_t(r) * cols + c;
            const double edge = std::abs(4 * at(c, r) - at(c - 1, r) - at(c + 1, r) - at(c, r - 1) -
                                         at(c, r + 1));
            const double red = rgb[3 * i], green = rgb[3 * i + 1], blue = rgb[3 * i + 2];
            const double chroma = std::max({red, green, blue}) - std::min({red, green, blue});
            // Saturated colour counts only where it is neither near black nor near white.
            const double saturation = (y[i] > 25 && y[i] < 230) ? chroma : 0.0;
            const bool skin = red > 95 && green > 40 && blue > 20 && red > green && red > blue &&
                              red - green > 15 && chroma > 15 && chroma < 130;
            score[i] = edge + 0.5 * saturation + (skin ? 60.0 : 0.0);
        }
    return score;
}

Image cut(const Image& image, int left, int top, int width, int height) {
    Image out(width, height);
    for (int y = 0; y < height; ++y)
        std::copy_n(image.at(left, top + y), std::size_t(width) * 3, out.at(0, y));
    return out;
}

Image crop(const Image& image, int left, int top, int side) {
    return cut(image, left, top, side, side);
}

void drop_colour(Image& image) {
    for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
        const std::uint8_t grey = to_byte(luma(image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]));
        image.rgb[i] = image.rgb[i + 1] = image.rgb[i + 2] = grey;
    }
}

}  // namespace

int subject_offset(const Image& cover, int side) {
    const bool wide = cover.width >= cover.height;
    const int length = wide ? cover.width : cover.height;
    if (length <= side) return 0;
    const int across = kGridCells;
    const int along = std::max(across, int(std::lround(double(length) / side * across)));
    const std::vector<double> score =
        wide ? interest(cover, along, across) : interest(cover, across, along);
    std::vector<double> line(std::size_t(along), 0.0);
    for (int a = 0; a < along; ++a)
        for (int b = 0; b < across; ++b)
            line[std::size_t(a)] += score[wide ? std::size_t(b) * along + a : std::size_t(a) * across + b];

    // Slide a window of the square's length along the line; a window must be clearly more
    // interesting than the centre one to move the crop off the centre.
    const int windows = along - across + 1;
    std::vector<double> sums(std::size_t(windows), 0.0);
    for (int w = 0; w < windows; ++w)
        for (int a = w; a < w + across; ++a) sums[std::size_t(w)] += line[std::size_t(a)];
    const int centre = (windows - 1) / 2;
    int best = centre;
    for (int w = 0; w < windows; ++w)
        if (sums[std::size_t(w)] > 1.15 * sums[std::size_t(centre)] + 1e-9 &&
            sums[std::size_t(w)] > sums[std::size_t(best)])
            best = w;
    if (best == centre) return (length - side) / 2;
    // Centre the square on what makes that window interesting.
    double weight = 0, moment = 0;
    for (int a = best; a < best + across; ++a) {
        weight += line[std::size_t(a)];
        moment += line[std::size_t(a)] * (a + 0.5);
    }
    const double middle = moment / weight / along * length;
    return std::clamp(int(std::lround(middle - side / 2.0)), 0, length - side);
}

namespace {

// Where a square of `side` is cut from frames like `first` (scaled so that their shorter side
// is `side`): at the first frame's subject, the same for every frame.
struct Cut {
    int left = 0, top = 0;
    Cut(const Image& first, int side) {
        const int offset = subject_offset(first, side);
        left = first.width > side ? offset : 0;
        top = first.width > side ? 0 : offset;
    }
};

void place_frame(Image& frame, const Cut& cut, int side, bool colorized) {
    if (frame.width != side || frame.height != side) frame = crop(frame, cut.left, cut.top, side);
    if (!colorized) drop_colour(frame);
}

// `picture`'s frames, each scaled so that its shorter side is `side` (a picture longer than
// kMaxAspect keeps its middle part of that aspect), cropped to a square where the first one's
// subject is and in grey unless `colorized`.
Picture placed(Picture picture, int side, bool colorized) {
    const Cut cut(picture.frames.front().picture, side);
    for (Frame& frame : picture.frames) place_frame(frame.picture, cut, side, colorized);
    return picture;
}

}  // namespace

Picture place_frames(std::string_view path, const CoverRequest& request, bool colorized) {
    if (!request.frame_sink) {
        Picture loaded = load_cover(path, request);
        const int side = loaded.frames.size() > 1 ? request.animated_side : request.side;
        return placed(std::move(loaded), side, colorized);
    }
    // Each frame placed as it comes, at the first one's cut.
    std::optional<Cut> cut;
    CoverRequest streamed = request;
    streamed.frame_sink = [&](int index, int count, Image frame) {
        const int side = request.animated_side != kOwnSize ? request.animated_side
                                                           : std::min(frame.width, frame.height);
        if (!cut) cut.emplace(frame, side);
        place_frame(frame, *cut, side, colorized);
        request.frame_sink(index, count, std::move(frame));
    };
    Picture loaded = load_cover(path, streamed);
    if (loaded.frames.size() < 2) return placed(std::move(loaded), request.side, colorized);
    // A loader that gave the frames whole: handed over here in turn.
    const int count = int(loaded.frames.size());
    for (int i = 0; i < count; ++i) {
        Image& frame = loaded.frames[std::size_t(i)].picture;
        if (frame.rgb.empty()) continue;
        streamed.frame_sink(i, count, std::move(frame));
        frame = Image();
    }
    return loaded;
}

Picture place_decoded(const Picture& picture, int side, bool colorized, int threads) {
    return placed(cover_of(picture, side, kMaxCoverAspect, threads), side, colorized);
}

Image place_background(std::string_view path, int side, bool colorized) {
    CoverRequest request;
    request.side = side;
    request.threads = 1;
    return std::move(place_frames(path, request, colorized).frames.front().picture);
}

}  // namespace qrpic
