#include <cmath>
#include <cstdint>
#include <vector>

#include "pipeline.h"

namespace qrpic {
namespace {

// The tolerances of OpenCV's detector: a row's runs within 0.2 of 1:1:3:1:1, the fractions
// summed, and the column through the run's middle within 0.1.
constexpr double row_tolerance = 0.2, column_tolerance = 0.1;

// Whether the five runs along a row from edges[k] on (dark, light, dark, light, dark) are near
// 1:1:3:1:1, as a detector that finds a code by its finders scans rows for.
bool finder_like_row(const std::vector<int>& edges, std::size_t k) {
    const double length = edges[k + 5] - edges[k];
    double weight = 0;
    for (std::size_t j = 0; j < 5; ++j)
        weight += std::abs((edges[k + j + 1] - edges[k + j]) / length - (j == 2 ? 3.0 : 1.0) / 7);
    return weight < row_tolerance;
}

// Whether module (x, y) of a symbol of n modules lies in one of its three finder patterns.
bool in_finder(double x, double y, int n) {
    return (x < 7 || x >= n - 7) && (y < 7 || y >= n - 7) && !(x >= n - 7 && y >= n - 7);
}


// Pixels a module in the tilted view: enough that a run's length along a slanted row varies by
// less than the detector's tolerance as the row crosses the module grid.
constexpr int view_px_per_module = 8;
constexpr int quiet_modules = 4;

// A detector that scans rows of pixels for a finder's 1:1:3:1:1 runs meets a code held at a
// tilt along slanted lines through its modules, and there the runs of neighbouring rows and
// columns of modules join into patterns that no straight row shows. Every tilt from here to
// the same on the other side is tried in these steps, 0 left to `false_finders`.
constexpr int max_tilt_degrees = 20, tilt_step_degrees = 4;

// The symbol as a camera holding it at `degrees` would see it, each pixel the module under its
// centre, the quiet zone and beyond light. Pixels are worked out where they are asked for, a
// row's by stepping along its line, so no view is ever stored.
class TiltedView {
    static constexpr int grid_offset = 1 << 16;

public:
    TiltedView(const Symbol& symbol, double degrees) : symbol_(symbol) {
        const double angle = degrees * 3.14159265358979323846 / 180.0;
        c_ = std::cos(angle), s_ = std::sin(angle);
        const double straight = double(symbol.size + 2 * quiet_modules) * view_px_per_module;
        side_ = int(std::ceil(straight * (std::abs(c_) + std::abs(s_))));
        half_ = side_ / 2.0, centre_ = (symbol.size + 2 * quiet_modules) / 2.0 - quiet_modules;
    }
    int side() const { return side_; }

    // Module coordinates of the point (x, y) of the view, in pixels.
    void to_module(double x, double y, double& mx, double& my) const {
        const double dx = x - half_, dy = y - half_;
        mx = (c_ * dx + s_ * dy) / view_px_per_module + centre_;
        my = (-s_ * dx + c_ * dy) / view_px_per_module + centre_;
    }
    bool dark(int x, int y) const {
        double mx, my;
        to_module(x + 0.5, y + 0.5, mx, my);
        const int ix = int(mx + grid_offset) - grid_offset, iy = int(my + grid_offset) - grid_offset;
        return ix >= 0 && iy >= 0 && ix < symbol_.size && iy < symbol_.size &&
               symbol_.is_dark(ix, iy);
    }

    // Where runs begin along row y: the first pixel of every run, a dark run first.
    void row_edges(int y, std::vector<int>& edges) const {
        edges.clear();
        double mx0, my0;
        to_module(0.5, y + 0.5, mx0, my0);
        const double step_x = c_ / view_px_per_module, step_y = -s_ / view_px_per_module;
        const int n = symbol_.size;
        bool before = false;
        for (int x = 0; x < side_; ++x) {
            // Whole modules by truncation, shifted clear of the margin's negative coordinates.
            const int ix = int(mx0 + x * step_x + grid_offset) - grid_offset;
            const int iy = int(my0 + x * step_y + grid_offset) - grid_offset;
            const bool now = ix >= 0 && iy >= 0 && ix < n && iy < n && symbol_.is_dark(ix, iy);
            if (now != before) edges.push_back(x), before = now;
        }
    }

private:
    const Symbol& symbol_;
    int side_ = 0;
    double c_ = 1, s_ = 0, centre_ = 0, half_ = 0;
};

// The centres the row-and-column scan finds outside the three finders in one view: rows
// whose dark, light, dark, light, dark runs lie within 0.2 of 1:1:3:1:1 (the fractions summed),
// kept where the column through the run's middle, three runs up and three down, lies within
// 0.1 of 1.5:1:1 | 1.5:1:1, as OpenCV's detector scans its binarised picture.
int false_centres(const Symbol& symbol, const TiltedView& view) {
    const int side = view.side(), n = symbol.size;
    int count = 0;
    std::vector<int> edges;
    for (int y = 0; y < side; ++y) {
        view.row_edges(y, edges);  // a dark run at every even index
        for (std::size_t k = 0; k + 5 < edges.size(); k += 2) {
            if (!finder_like_row(edges, k)) continue;
            const double length = edges[k + 5] - edges[k];
            const double middle = edges[k] + length / 2;
            const int x = int(std::lround(middle));
            if (x < 0 || x >= side) continue;
            // Three runs down from the row, then three up, as the detector counts them.
            int runs[6] = {};
            int found = 0;
            for (int direction : {1, -1}) {
                bool want_light = true;
                int length_now = 0, seen = 0;
                for (int j = y; seen < 3; j += direction) {
                    const int next = j + direction;
                    if (next < 0 || next >= side) break;
                    ++length_now;
                    if (view.dark(x, next) == want_light) continue;
                    runs[found++] = length_now, length_now = 0, ++seen;
                    want_light = !want_light;
                }
                if (seen < 3) break;
            }
            if (found < 6) continue;
            double total = 0;
            for (int r : runs) total += r;
            double column = 0;
            for (int j = 0; j < 6; ++j)
                column += std::abs(runs[j] / total - (j % 3 == 0 ? 3.0 / 14 : 1.0 / 7));
            if (column >= column_tolerance) continue;
            double mx, my;
            view.to_module(middle, y + 0.5, mx, my);
            if (!in_finder(mx, my, n)) ++count;
        }
    }
    return count;
}

}  // namespace

// How many false finders the symbol shows a detector that finds a code by its finder
// patterns' centres: it scans each row for dark, light, dark, light, dark runs near 1:1:3:1:1
// (within 0.2 of the fractions summed), and keeps the place where the column through the
// run's middle crosses dark, light, dark runs split by that place near 1:1:1.5 | 1.5:1:1
// (within 0.1). The real finders pass both; a plus of data, timing or alignment modules that
// passes too is one more centre among only three, and a detector that clusters the centres
// into three, as OpenCV's does, then finds no code in a symbol that it decodes at its true
// corners. The column is tried at four heights across the module, as rows of pixels cross it.
int false_finders(const Symbol& symbol) {
    const int n = symbol.size;
    const auto dark = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < n && y < n && symbol.is_dark(x, y);
    };
    // The length of the run of `value` from (x, y) on in steps of dy, the quiet zone light.
    const auto run = [&](int x, int y, int dy, bool value) {
        int length = 0;
        while (y >= -1 && y <= n && dark(x, y) == value && (value || (y >= 0 && y < n))) {
            ++length, y += dy;
        }
        return length;
    };
    int count = 0;
    std::vector<int> edges;
    for (int y = 0; y < n; ++y) {
        edges.clear();  // where runs begin along the row; a dark run at every even index
        for (int x = 0; x <= n; ++x)
            if (dark(x, y) != dark(x - 1, y)) edges.push_back(x);
        for (std::size_t k = 0; k + 5 < edges.size(); k += 2) {
            if (!finder_like_row(edges, k)) continue;
            const double length = edges[k + 5] - edges[k];
            const int x = int(std::floor(edges[k] + length / 2));
            if (!dark(x, y) || in_finder(x, y, n)) continue;
            int top = y, bottom = y;
            while (dark(x, top - 1)) --top;
            while (dark(x, bottom + 1)) ++bottom;
            const int light_up = run(x, top - 1, -1, false);
            const int light_down = run(x, bottom + 1, 1, false);
            // Light that reaches the quiet zone has no dark run beyond it: no finder there.
            if (top - 1 - light_up < 0 || bottom + 1 + light_down >= n) continue;
            const int dark_up = run(x, top - 1 - light_up, -1, true);
            const int dark_down = run(x, bottom + 1 + light_down, 1, true);
            const double span = bottom + 1 - top + light_up + light_down + dark_up + dark_down;
            const double outer = std::abs(light_up / span - 1.0 / 7) +
                                 std::abs(light_down / span - 1.0 / 7) +
                                 std::abs(dark_up / span - 1.0 / 7) +
                                 std::abs(dark_down / span - 1.0 / 7);
            for (const double at : {0.125, 0.375, 0.625, 0.875}) {
                const double up = y + at - top, down = bottom + 1 - (y + at);
                if (outer + std::abs(up / span - 3.0 / 14) + std::abs(down / span - 3.0 / 14) <
                    column_tolerance) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

int tilted_false_finders(const Symbol& symbol) {
    int count = 0;
    for (int degrees = -max_tilt_degrees; degrees <= max_tilt_degrees;
         degrees += tilt_step_degrees)
        if (degrees != 0) count += false_centres(symbol, TiltedView(symbol, degrees));
    return count;
}

}  // namespace qrpic
