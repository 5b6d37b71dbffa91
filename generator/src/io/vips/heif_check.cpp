#include "heif_check.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "memory_budget.h"

namespace qrpic {
namespace {

constexpr const char* kCutShort =
    "it is damaged or cut short: its contents claim to run past the end of the file";

// libheif decodes every tile of a grid on its own, and this libheif gives up on a grid of about
// 2000 tiles once it has decoded them; a phone's 48-megapixel photo has 192 tiles of 512².
constexpr std::uint64_t kMaxGridTiles = 1024;

// Reads big-endian numbers from a stretch of the file, noting when it runs past its end.
class Reader {
public:
    Reader(std::string_view bytes, std::size_t begin, std::size_t end)
        : bytes_(bytes), at_(std::min(begin, end)), end_(end), ok_(begin <= end) {}

    // An unsigned number of `size` bytes; item locations give sizes of 0, 4 or 8.
    std::uint64_t number(unsigned size) {
        std::uint64_t value = 0;
        if (size > 8 || end_ - at_ < size) {
            ok_ = false;
            return 0;
        }
        for (unsigned i = 0; i < size; ++i) value = value << 8 | std::uint8_t(bytes_[at_++]);
        return value;
    }
    std::string_view type() {
        if (end_ - at_ < 4) {
            ok_ = false;
            return {};
        }
        at_ += 4;
        return bytes_.substr(at_ - 4, 4);
    }
    std::size_t at() const { return at_; }
    bool ok() const { return ok_; }

private:
    std::string_view bytes_;
    std::size_t at_, end_;
    bool ok_;
};

struct Box {
    std::string_view type;
    std::size_t begin = 0;  // of its content
    std::size_t end = 0;
};

// Calls `visit` with each box from `begin` to `end`; false when one runs past `end`.
bool each_box(std::string_view bytes, std::size_t begin, std::size_t end,
              const std::function<void(const Box&)>& visit) {
    for (std::size_t at = begin; at < end;) {
        Reader header(bytes, at, end);
        std::uint64_t size = header.number(4);
        const std::string_view type = header.type();
        if (size == 1) {
            size = header.number(8);
        } else if (size == 0) {  // to the end of its container
            size = end - at;
        }
        const std::size_t header_size = header.at() - at;
        if (!header.ok() || size < header_size || size > end - at) return false;
        visit({type, at + header_size, at + std::size_t(size)});
        at += std::size_t(size);
    }
    return true;
}

// The children of a full box, whose content starts with 4 bytes of version and flags and then
// `skip` more bytes.
bool each_child(std::string_view bytes, const Box& box, std::size_t skip,
                const std::function<void(const Box&)>& visit) {
    return box.end - box.begin >= 4 + skip && each_box(bytes, box.begin + 4 + skip, box.end, visit);
}

// Where an item's data starts: in the file, or in the item data box (method 1).
struct Location {
    std::uint64_t method = 0;
    std::uint64_t offset = 0;  // of its first extent
    std::uint64_t length = 0;  // of all its extents
};

struct Boxes {
    std::optional<Box> iloc, iinf, iprp, iref, idat;
};

// Every item's location, once all their extents are known to lie within the file or the item
// data box; nothing when one does not.
std::optional<std::map<std::uint64_t, Location>> locations(std::string_view bytes,
                                                           const Boxes& boxes) {
    std::map<std::uint64_t, Location> items;
    if (!boxes.iloc) return items;
    const std::uint64_t idat_size = boxes.idat ? boxes.idat->end - boxes.idat->begin : 0;
    Reader r(bytes, boxes.iloc->begin, boxes.iloc->end);
    const auto version = unsigned(r.number(1));
    r.number(3);  // flags
    const auto sizes = unsigned(r.number(1));
    const auto more_sizes = unsigned(r.number(1));
    const unsigned offset_size = sizes >> 4, length_size = sizes & 15;
    const unsigned base_size = more_sizes >> 4;
    const unsigned index_size = version == 1 || version == 2 ? more_sizes & 15 : 0;
    const std::uint64_t count = r.number(version < 2 ? 2 : 4);
    for (std::uint64_t item = 0; item < count && r.ok(); ++item) {
        const std::uint64_t id = r.number(version < 2 ? 2 : 4);
        Location location;
        location.method = version == 1 || version == 2 ? r.number(2) & 15 : 0;
        r.number(2);  // data reference
        const std::uint64_t base = r.number(base_size);
        const std::uint64_t extents = r.number(2);
        const std::uint64_t limit = location.method == 1 ? idat_size : bytes.size();
        for (std::uint64_t e = 0; e < extents && r.ok(); ++e) {
            r.number(index_size);
            const std::uint64_t offset = r.number(offset_size);
            const std::uint64_t length = r.number(length_size);
            // Method 2 points into other items; those are checked themselves.
            if (location.method < 2 &&
                (base > limit || offset > limit - base || length > limit - base - offset))
                return std::nullopt;
            if (e == 0) location.offset = base + offset;
            location.length += length;
        }
        items[id] = location;
    }
    if (!r.ok()) return std::nullopt;
    return items;
}

// Each item's type: a grid of tiles, a coded picture ("av01", "hvc1"), metadata.
std::map<std::uint64_t, std::string> item_types(std::string_view bytes, const Boxes& boxes) {
    std::map<std::uint64_t, std::string> types;
    if (!boxes.iinf || boxes.iinf->begin == boxes.iinf->end) return types;
    const bool wide_count = bytes[boxes.iinf->begin] != 0;  // version 0 counts in 16 bits
    each_child(bytes, *boxes.iinf, wide_count ? 4 : 2, [&](const Box& infe) {
        Reader r(bytes, infe.begin, infe.end);
        const auto version = unsigned(r.number(1));
        r.number(3);  // flags
        if (infe.type != "infe" || version < 2) return;
        const std::uint64_t id = r.number(version == 2 ? 2 : 4);
        r.number(2);  // protection
        const std::string_view type = r.type();
        if (r.ok()) types[id] = std::string(type);
    });
    return types;
}

using Size = std::pair<std::uint64_t, std::uint64_t>;

// Each item's spatial extent: the ispe property that the item property association box links
// to it.
std::map<std::uint64_t, Size> item_sizes(std::string_view bytes, const Boxes& boxes) {
    std::map<std::uint64_t, Size> sizes;
    if (!boxes.iprp) return sizes;
    std::vector<std::optional<Size>> properties;  // in ipco order; associations count from 1
    std::optional<Box> ipma;
    each_box(bytes, boxes.iprp->begin, boxes.iprp->end, [&](const Box& box) {
        if (box.type == "ipma") ipma = box;
        if (box.type != "ipco") return;
        each_box(bytes, box.begin, box.end, [&](const Box& property) {
            Reader r(bytes, property.begin, property.end);
            r.number(4);  // version and flags
            const std::uint64_t width = r.number(4), height = r.number(4);
            properties.push_back(property.type == "ispe" && r.ok()
                                     ? std::optional<Size>({width, height})
                                     : std::nullopt);
        });
    });
    if (!ipma) return sizes;
    Reader r(bytes, ipma->begin, ipma->end);
    const auto version = unsigned(r.number(1));
    const bool wide_index = (r.number(3) & 1) != 0;
    const std::uint64_t entries = r.number(4);
    for (std::uint64_t e = 0; e < entries && r.ok(); ++e) {
        const std::uint64_t id = r.number(version < 1 ? 2 : 4);
        const std::uint64_t associations = r.number(1);
        for (std::uint64_t a = 0; a < associations && r.ok(); ++a) {
            const std::uint64_t index = r.number(wide_index ? 2 : 1) & (wide_index ? 0x7fff : 0x7f);
            if (index >= 1 && index <= properties.size() && properties[index - 1])
                sizes.emplace(id, *properties[index - 1]);
        }
    }
    return sizes;
}

// The tiles of each grid: the items that its derived-image references point to.
std::map<std::uint64_t, std::vector<std::uint64_t>> grid_tiles(std::string_view bytes,
                                                               const Boxes& boxes) {
    std::map<std::uint64_t, std::vector<std::uint64_t>> tiles;
    if (!boxes.iref || boxes.iref->begin == boxes.iref->end) return tiles;
    const bool wide_ids = bytes[boxes.iref->begin] != 0;
    each_child(bytes, *boxes.iref, 0, [&](const Box& reference) {
        if (reference.type != "dimg") return;
        Reader r(bytes, reference.begin, reference.end);
        const std::uint64_t from = r.number(wide_ids ? 4 : 2);
        const std::uint64_t count = r.number(2);
        for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
            const std::uint64_t to = r.number(wide_ids ? 4 : 2);
            if (r.ok()) tiles[from].push_back(to);
        }
    });
    return tiles;
}

struct Grid {
    std::uint64_t rows = 0, columns = 0;
    Size size;
};

std::optional<Grid> grid_of(std::string_view bytes, const Boxes& boxes, const Location& location) {
    if (location.method > 1 || (location.method == 1 && !boxes.idat)) return std::nullopt;
    const std::size_t begin = location.method == 1 ? boxes.idat->begin : 0;
    const std::size_t end = location.method == 1 ? boxes.idat->end : bytes.size();
    Reader r(bytes, begin + std::size_t(location.offset), end);
    r.number(1);  // version
    const bool wide = (r.number(1) & 1) != 0;
    Grid grid;
    grid.rows = r.number(1) + 1;
    grid.columns = r.number(1) + 1;
    grid.size.first = r.number(wide ? 4 : 2);
    grid.size.second = r.number(wide ? 4 : 2);
    if (!r.ok()) return std::nullopt;
    return grid;
}

// Why a grid cannot be what it claims: larger than `max_pixels`, of more tiles than libheif
// decodes, or larger than its tiles cover.
HeifProblem grid_problem(std::string_view bytes, const Boxes& boxes, std::uint64_t id,
                         const Location& location, long long max_pixels) {
    const std::optional<Grid> grid = grid_of(bytes, boxes, location);
    if (!grid) return kCutShort;
    const auto [width, height] = grid->size;
    if (double(width) * double(height) > double(max_pixels))
        return {pixels_problem(width, height, max_pixels, "claims"), true};
    if (grid->rows * grid->columns > kMaxGridTiles)
        return {"it is a grid of " + std::to_string(grid->rows * grid->columns) +
                    " tiles, more than the " + std::to_string(kMaxGridTiles) +
                    " this program decodes",
                true};
    const std::map<std::uint64_t, Size> sizes = item_sizes(bytes, boxes);
    const auto tiles = grid_tiles(bytes, boxes);
    Size tile;
    const auto listed = tiles.find(id);
    if (listed != tiles.end())
        for (const std::uint64_t t : listed->second) {
            const auto size = sizes.find(t);
            if (size == sizes.end()) continue;
            tile.first = std::max(tile.first, size->second.first);
            tile.second = std::max(tile.second, size->second.second);
        }
    if (double(width) > double(grid->columns) * double(tile.first) ||
        double(height) > double(grid->rows) * double(tile.second))
        return "it is damaged: its grid of tiles claims " + std::to_string(width) + "x" +
               std::to_string(height) + " pixels, more than its tiles cover";
    return {};
}

// Why an item cannot be decoded: a grid that cannot be what it claims, or a coded picture
// without data, which the AV1 decoder would complain of on the console.
HeifProblem item_problem(std::string_view bytes, const Boxes& boxes, std::uint64_t id,
                         const std::string& type, const Location& location,
                         long long max_pixels) {
    if (type == "grid") return grid_problem(bytes, boxes, id, location, max_pixels);
    const bool coded = type == "av01" || type == "hvc1";
    if (coded && location.method < 2 && location.length == 0)
        return "it is damaged: a picture in it has no image data";
    return {};
}

}  // namespace

HeifProblem heif_structure_problem(std::string_view bytes, long long max_pixels) {
    std::optional<Box> meta;
    const bool whole = each_box(bytes, 0, bytes.size(), [&](const Box& box) {
        if (box.type == "meta" && !meta) meta = box;
    });
    // What follows the meta box matters only where its items point, and those are checked: a
    // coded picture's box that claims more than the file holds costs libheif nothing.
    if (!meta) return whole ? std::string() : kCutShort;
    Boxes boxes;
    if (!each_child(bytes, *meta, 0, [&](const Box& box) {
            if (box.type == "iloc") boxes.iloc = box;
            if (box.type == "iinf") boxes.iinf = box;
            if (box.type == "iprp") boxes.iprp = box;
            if (box.type == "iref") boxes.iref = box;
            if (box.type == "idat") boxes.idat = box;
        }))
        return kCutShort;
    const auto items = locations(bytes, boxes);
    if (!items) return kCutShort;
    for (const auto& [id, type] : item_types(bytes, boxes)) {
        const auto item = items->find(id);
        if (item == items->end()) continue;
        HeifProblem problem = item_problem(bytes, boxes, id, type, item->second, max_pixels);
        if (!problem.reason.empty()) return problem;
    }
    return {};
}

}  // namespace qrpic
