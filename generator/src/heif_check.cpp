#include "heif_check.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace qrpic {
namespace {

constexpr const char* kCutShort =
    "it is damaged or cut short: a part of it claims to run past the end of the file";

// Reads big-endian numbers from a part of the file, noting when it runs past that part's end.
class Reader {
public:
    Reader(std::string_view bytes, std::size_t begin, std::size_t end)
        : bytes_(bytes), at_(begin), end_(end) {}

    // An unsigned number of `size` bytes (0, 4 or 8 in item locations; 1, 2 and 4 elsewhere).
    std::uint64_t number(unsigned size) {
        std::uint64_t value = 0;
        if (size > 8 || end_ - at_ < size) {
            ok_ = false;
            return 0;
        }
        for (unsigned i = 0; i < size; ++i) value = value << 8 | std::uint8_t(bytes_[at_++]);
        return value;
    }
    bool ok() const { return ok_; }

private:
    std::string_view bytes_;
    std::size_t at_, end_;
    bool ok_ = true;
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
        const std::size_t type_at = at + 4;
        header.number(4);
        std::size_t header_size = 8;
        if (size == 1) {
            size = header.number(8);
            header_size = 16;
        } else if (size == 0) {  // to the end of its container
            size = end - at;
        }
        if (!header.ok() || size < header_size || size > end - at) return false;
        visit({bytes.substr(type_at, 4), at + header_size, at + std::size_t(size)});
        at += std::size_t(size);
    }
    return true;
}

// Whether every extent of every item that the item location box `iloc` lists lies within the
// file (or within the item data box, for items stored there).
bool items_fit(std::string_view bytes, const Box& iloc, std::uint64_t idat_size) {
    Reader r(bytes, iloc.begin, iloc.end);
    const auto version = unsigned(r.number(1));
    r.number(3);  // flags
    const auto sizes = unsigned(r.number(1));
    const auto more_sizes = unsigned(r.number(1));
    const unsigned offset_size = sizes >> 4, length_size = sizes & 15;
    const unsigned base_size = more_sizes >> 4;
    const unsigned index_size = version == 1 || version == 2 ? more_sizes & 15 : 0;
    const std::uint64_t items = r.number(version < 2 ? 2 : 4);
    for (std::uint64_t item = 0; item < items && r.ok(); ++item) {
        r.number(version < 2 ? 2 : 4);  // item id
        const std::uint64_t method = version == 1 || version == 2 ? r.number(2) & 15 : 0;
        r.number(2);  // data reference
        const std::uint64_t base = r.number(base_size);
        const std::uint64_t extents = r.number(2);
        const std::uint64_t limit = method == 1 ? idat_size : bytes.size();
        for (std::uint64_t e = 0; e < extents && r.ok(); ++e) {
            r.number(index_size);
            const std::uint64_t offset = r.number(offset_size);
            const std::uint64_t length = r.number(length_size);
            // Method 2 points into other items; those are checked themselves.
            if (method < 2 && (base > limit || offset > limit - base || length > limit - base - offset))
                return false;
        }
    }
    return r.ok();
}

}  // namespace

std::string heif_structure_problem(std::string_view bytes) {
    std::optional<Box> meta;
    if (!each_box(bytes, 0, bytes.size(), [&](const Box& box) {
            if (box.type == "meta") meta = box;
        }))
        return kCutShort;
    if (!meta) return {};
    // The meta box is a full box: 4 bytes of version and flags before its children.
    std::optional<Box> iloc;
    std::uint64_t idat_size = 0;
    if (meta->end - meta->begin < 4 || !each_box(bytes, meta->begin + 4, meta->end, [&](const Box& box) {
            if (box.type == "iloc") iloc = box;
            if (box.type == "idat") idat_size = box.end - box.begin;
        }))
        return kCutShort;
    if (iloc && !items_fit(bytes, *iloc, idat_size)) return kCutShort;
    return {};
}

}  // namespace qrpic
