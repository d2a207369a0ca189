/*
 * Turns property-list bytes into plain values and back, with libplist in the middle both ways.
 * Reading has three stages: a check of the raw bytes, libplist's own parse into a tree, and a
 * recursive copy of that tree into values. parsePropertyList picks the check by the leading magic,
 * a walk of the object graph for binary input and a scan of the text for the rest. The check must
 * come first, since the parse, the copy and the freeing of the tree all recurse as deep as the
 * input nests. A refusal at one stage ends the read with no value.
 */
#include "AVCore/Platform/PropertyList.hpp"

#include "AVCore/Util/Text.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <plist/plist.h>

namespace avcore::platform {
namespace {

constexpr std::string_view binaryMagic = "bplist00";

// libplist walks nesting recursively when it reads, frees and writes, so nesting is measured first.
// Binary: every object's height (levels of containers below it) over the object graph, without
// recursion; a reference cycle, an object out of range or nesting past the limit refuses the input.
class BinaryNestingCheck {
public:
    // Keeps only a view of the data, so the bytes must outlive the check.
    BinaryNestingCheck(std::string_view data, std::size_t maxDepth)
        : data_(data)
        , maxDepth_(maxDepth) {}

    // Reads the trailer, then walks depth first from the top object with an explicit stack. An
    // object's height is settled once its last child is done, and is then passed up to its parent,
    // so the limit holds for the longest chain below each object reached.
    bool acceptable() {
        // The magic opens the input and a 32-byte trailer ends it. Shorter input would make the
        // subtraction below wrap around.
        if (data_.size() < binaryMagic.size() + 32) return false;
        const std::size_t trailer = data_.size() - 32;
        offsetSize_ = static_cast<unsigned char>(data_[trailer + 6]);
        refSize_ = static_cast<unsigned char>(data_[trailer + 7]);
        const std::uint64_t count = bigEndian(trailer + 8, 8);
        const std::uint64_t top = bigEndian(trailer + 16, 8);
        offsetTable_ = bigEndian(trailer + 24, 8);
        // A width of 0 would divide by zero further down, and more than 8 bytes would not fit the
        // 64-bit value bigEndian builds.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
        // Each object needs at least its marker byte, so a count above the input's size is false.
        // This also keeps the state table in proportion to the input.
        if (count == 0 || top >= count || count > data_.size()) return false;
        // The offset table must end before the trailer begins. Dividing the room by the entry
        // width cannot overflow as count times width could: with 10 bytes of room and 2-byte
        // offsets, 5 objects fit and a count of 6 is refused.
        if (offsetTable_ > trailer || (trailer - offsetTable_) / offsetSize_ < count) return false;
        count_ = static_cast<std::size_t>(count);

        // 0: not seen; 1: on the path being walked; 2 + height: done.
        state_.assign(count_, 0);
        // What a recursive call would have kept in its locals: the object, how far its children
        // are followed, and the greatest height found below it so far.
        struct Frame {
            std::size_t object;
            std::size_t next; // index of the next child reference to follow
            std::size_t height;
        };
        std::vector<Frame> path;
        if (!enter(static_cast<std::size_t>(top), path.size())) return false;
        path.push_back({static_cast<std::size_t>(top), 0, 0});
        while (!path.empty()) {
            Frame& frame = path.back();
            // Decoded anew each time the walk comes back to this frame, so a frame need not store
            // its range.
            const auto children = childRange(frame.object);
            if (!children) return false;
            if (frame.next < children->count) {
                const auto child = reference(children->first + frame.next * refSize_);
                const bool isKey = frame.next < children->keys;
                // Advanced before anything is pushed, because push_back may move the frames and
                // leave this reference dangling.
                ++frame.next;
                if (!child || (isKey && !keyAcceptable(*child))) return false;
                const std::uint32_t s = state_[*child];
                if (s == 1) return false; // a cycle
                if (s >= 2) {
                    // A finished object is not walked again, however many containers refer to it,
                    // but its height still counts here. A child with state 5 has height 3, so this
                    // container is at least 4 high.
                    frame.height = std::max<std::size_t>(frame.height, s - 2 + 1);
                    if (frame.height > maxDepth_) return false;
                    continue;
                }
                if (!enter(*child, path.size())) return false;
                path.push_back({*child, 0, 0});
                continue;
            }
            // Copied out first, since pop_back destroys the frame this reference points to.
            const std::size_t height = frame.height;
            state_[frame.object] = static_cast<std::uint32_t>(2 + height);
            path.pop_back();
            if (!path.empty()) {
                // A string has height 0, an array holding it 1, and an array around that 2.
                path.back().height = std::max(path.back().height, height + 1);
                if (path.back().height > maxDepth_) return false;
            }
        }
        return true;
    }

private:
    struct Range {
        std::size_t first; // byte offset of the first reference
        std::size_t count; // references to follow
        std::size_t keys;  // of them, the leading ones that are dictionary keys
    };

    // Marks the object as being on the path, which is how a later reference to it from below is
    // known as a cycle. The depth is the number of its ancestors: with a limit of 64, an object
    // under 64 containers is let in and one under 65 is refused.
    bool enter(std::size_t object, std::size_t depth) {
        if (depth > maxDepth_) return false;
        state_[object] = 1;
        return true;
    }

    // Joins size bytes, the most significant first: 01 02 gives 258. There is no range check here,
    // so callers must first prove that the bytes lie within the data.
    std::uint64_t bigEndian(std::size_t at, std::size_t size) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = (value << 8) | static_cast<unsigned char>(data_[at + i]);
        return value;
    }

    // Reads one child reference. An index that is returned is below count_, so it can subscript
    // state_ and the offset table directly.
    std::optional<std::size_t> reference(std::size_t at) const {
        if (at > data_.size() || data_.size() - at < refSize_) return std::nullopt;
        const std::uint64_t index = bigEndian(at, refSize_);
        if (index >= count_) return std::nullopt;
        return static_cast<std::size_t>(index);
    }

    struct Header {
        unsigned type;       // the marker's high nibble
        std::uint64_t count; // elements, bytes or code units, as the type counts them
        std::size_t at;      // the first byte after the marker and its count
    };

    // Finds an object through the offset table and decodes its marker. 0xA3 is type 0xA with count
    // 3. A low nibble of F says the count follows as an integer object: in 5F 11 01 00 the 0x11
    // announces 2 bytes, the count is 256, and the content starts 4 bytes after the marker's own
    // offset.
    std::optional<Header> header(std::size_t object) const {
        const std::uint64_t offset = bigEndian(offsetTable_ + object * offsetSize_, offsetSize_);
        // Objects are stored ahead of the offset table, so an offset at or past it names no
        // object.
        if (offset >= offsetTable_) return std::nullopt;
        const auto marker = static_cast<unsigned char>(data_[offset]);
        Header result{static_cast<unsigned>(marker >> 4), marker & 0x0Fu,
                      static_cast<std::size_t>(offset) + 1};
        // For types below 4 the low nibble is not a number of elements, so F has no special
        // meaning there.
        if (result.count == 0x0F && result.type >= 0x4) {
            if (result.at >= offsetTable_) return std::nullopt;
            const auto sizeMarker = static_cast<unsigned char>(data_[result.at]);
            if ((sizeMarker >> 4) != 0x1 || (sizeMarker & 0x0F) > 3) return std::nullopt;
            // The low nibble is a power of two: 0 to 3 stand for 1, 2, 4 or 8 bytes.
            const std::size_t width = std::size_t{1} << (sizeMarker & 0x0F);
            // The test above has shown that at is before the table, so this subtraction cannot
            // wrap.
            if (offsetTable_ - result.at - 1 < width) return std::nullopt;
            result.count = bigEndian(result.at + 1, width);
            result.at += 1 + width;
        }
        return result;
    }

    // The references an object holds: arrays and sets their members, dictionaries keys (the first
    // `keys`) and values.
    std::optional<Range> childRange(std::size_t object) const {
        const auto head = header(object);
        if (!head) return std::nullopt;
        // Other types hold no references that are followed here. With an empty range, their frame
        // is closed at once with height 0.
        if (head->type != 0xA && head->type != 0xC && head->type != 0xD) return Range{0, 0, 0};
        std::uint64_t count = head->count;
        // A dictionary lists its key references first and then its values: 3 entries make 6
        // references, the first 3 of them keys.
        if (head->type == 0xD) count *= 2;
        // header never returns a start past the offset table, so the room left is 0 or more, and
        // the references must fit within it.
        if (count > (offsetTable_ - head->at) / refSize_) return std::nullopt;
        return Range{head->at, static_cast<std::size_t>(count),
                     head->type == 0xD ? static_cast<std::size_t>(head->count) : 0};
    }

    // A dictionary key must be a string without NUL characters (the library cannot hand those back).
    bool keyAcceptable(std::size_t object) const {
        const auto head = header(object);
        if (!head || (head->type != 0x5 && head->type != 0x6)) return false;
        // Type 6 strings are UTF-16 and count 2-byte units, while type 5 strings count single
        // bytes.
        const std::uint64_t width = head->type == 0x6 ? 2 : 1;
        if (head->count > (offsetTable_ - head->at) / width) return false;
        const std::string_view bytes = data_.substr(head->at, static_cast<std::size_t>(head->count * width));
        // A UTF-16 unit is NUL only when both of its bytes are zero: 00 41 is the letter A and
        // passes, 00 00 is refused.
        for (std::size_t i = 0; i < bytes.size(); i += width)
            if (bytes[i] == '\0' && (width == 1 || bytes[i + 1] == '\0')) return false;
        return true;
    }

    std::string_view data_;
    std::size_t maxDepth_;
    // This and the three fields after it are set by acceptable from the trailer; the decoding
    // methods rely on them and must not run before that.
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t offsetTable_ = 0;
    std::size_t count_ = 0;
    std::vector<std::uint32_t> state_;
};

// XML: the nesting of <array> and <dict> elements, counted on the raw text. Comments and other markup
// are not understood, which can only refuse more, never less.
bool xmlNestingAcceptable(std::string_view text, std::size_t maxDepth) {
    // XML has no NUL characters, as bytes or as character references; the library cannot hand them back.
    if (text.find('\0') != std::string_view::npos) return false;
    // Refuses numeric references whose digits are all zeros. In "&#x00;" the x selects hexadecimal
    // and two zero digits follow, so the text is refused; "&#10;" has a nonzero digit and passes.
    // With no digits at all, the reference is left for the library to judge.
    for (std::size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        std::size_t i = at + 2;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        bool nonZero = false;
        std::size_t digits = 0;
        for (; i < text.size() && (hex ? text::isHexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9'));
             ++i) {
            nonZero = nonZero || text[i] != '0';
            ++digits;
        }
        if (digits > 0 && !nonZero) return false;
    }
    std::size_t depth = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::string_view rest = text.substr(at + 1);
        const bool closing = !rest.empty() && rest.front() == '/';
        const std::string_view name = closing ? rest.substr(1) : rest;
        // A prefix match, so attributes or spaces after the name do not hide a container.
        const bool container = name.starts_with("array") || name.starts_with("dict");
        if (!container) continue;
        if (closing) {
            // A closing tag with nothing open leaves the count at 0 instead of wrapping it to a
            // huge number.
            if (depth > 0) --depth;
            continue;
        }
        const std::size_t end = rest.find('>');
        if (end != std::string_view::npos && end > 0 && rest[end - 1] == '/') continue; // <array/>
        // With a limit of 2, the third container open at the same time is refused.
        if (++depth > maxDepth) return false;
    }
    return true;
}

// Lets a unique_ptr own a libplist tree. Freeing the root frees its children too, so a handle
// should hold a root and not a node that belongs to another tree.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

// Copies libplist's tree into values, counting nodes (the nesting is known to be within bounds).
class Converter {
public:
    // The budget covers one whole conversion, so a new Converter is needed for each tree.
    explicit Converter(std::size_t maxNodes)
        : remaining_(maxNodes) {}

    // Each node takes one from a budget shared by the whole recursion: an array of 3 strings uses
    // 4. A node that is refused or over budget makes each enclosing call return none, so a partly
    // converted tree is never handed back.
    std::optional<PropertyListValue> convert(plist_t node) {
        if (node == nullptr || remaining_ == 0) return std::nullopt;
        --remaining_;
        PropertyListValue result;
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t value = 0;
            plist_get_bool_val(node, &value);
            result.value = value != 0;
            break;
        }
        case PLIST_UINT: {
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            // Values above the int64 range wrap to negative ones: 18446744073709551615 becomes -1.
            result.value = static_cast<std::int64_t>(value);
            break;
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            result.value = value;
            break;
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            // The pointer refers to memory inside the node, so the text is copied, by length, and
            // the pointer is not freed.
            const char* text = plist_get_string_ptr(node, &length);
            result.value = text ? std::string(text, length) : std::string();
            break;
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            result.value = PropertyListValue::Data{bytes ? std::string(bytes, length) : std::string()};
            break;
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0;
            std::int32_t micros = 0;
            plist_get_date_val(node, &seconds, &micros);
            // The library splits a date in two parts: 10 seconds and 500000 microseconds become
            // 10.5.
            result.value = PropertyListValue::Date{seconds + micros / 1e6};
            break;
        }
        case PLIST_ARRAY: {
            PropertyListValue::Array items;
            plist_array_iter iter = nullptr;
            plist_array_new_iter(node, &iter);
            // The library allocates the iterator and leaves freeing it to the caller. The owner
            // does so on the early return below as well.
            const std::unique_ptr<void, decltype(&std::free)> owner(iter, &std::free);
            for (plist_t item = nullptr;;) {
                plist_array_next_item(node, iter, &item);
                // A null item is the library's sign that the array has ended.
                if (item == nullptr) break;
                auto value = convert(item);
                if (!value) return std::nullopt;
                items.push_back(std::move(*value));
            }
            result.value = std::move(items);
            break;
        }
        case PLIST_DICT: {
            PropertyListValue::Dictionary entries;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            const std::unique_ptr<void, decltype(&std::free)> owner(iter, &std::free);
            while (true) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &key, &item);
                // Each key is a fresh allocation handed to the caller. Owned inside the loop, it
                // is freed on every round, including those that break or return.
                const std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
                if (item == nullptr) break;
                auto value = convert(item);
                if (!value) return std::nullopt;
                // The key comes with no length, so it is read up to its terminating NUL.
                entries.push_back({key ? std::string(key) : std::string(), std::move(*value)});
            }
            result.value = std::move(entries);
            break;
        }
        default: // keys outside dictionaries, UIDs: not property-list values of their own
            return std::nullopt;
        }
        return result;
    }

private:
    std::size_t remaining_;
};

// Builds a libplist tree from a value by recursing through arrays and dictionaries. The caller
// owns the root that is returned; each child passes to its parent when it is added and must not be
// freed separately.
plist_t toNode(const PropertyListValue& value) {
    struct Visitor {
        plist_t operator()(bool v) const { return plist_new_bool(v ? 1 : 0); }
        // Undoes the cast made when reading, so a -1 that was read from 18446744073709551615 is
        // handed back as that number.
        plist_t operator()(std::int64_t v) const { return plist_new_uint(static_cast<std::uint64_t>(v)); }
        plist_t operator()(double v) const { return plist_new_real(v); }
        plist_t operator()(const std::string& v) const { return plist_new_string(v.c_str()); }
        plist_t operator()(const PropertyListValue::Data& v) const {
            return plist_new_data(v.bytes.data(), v.bytes.size());
        }
        plist_t operator()(const PropertyListValue::Date& v) const {
            // The whole seconds are cut off first and the rest is scaled to microseconds: 10.5
            // gives 10 and 500000.
            const auto seconds = static_cast<std::int32_t>(v.secondsSince2001);
            return plist_new_date(seconds, static_cast<std::int32_t>((v.secondsSince2001 - seconds) * 1e6));
        }
        plist_t operator()(const PropertyListValue::Array& items) const {
            plist_t node = plist_new_array();
            for (const auto& item : items)
                plist_array_append_item(node, toNode(item));
            return node;
        }
        plist_t operator()(const PropertyListValue::Dictionary& entries) const {
            plist_t node = plist_new_dict();
            for (const auto& [key, item] : entries)
                plist_dict_set_item(node, key.c_str(), toNode(item));
            return node;
        }
    };
    return std::visit(Visitor{}, value.value);
}

} // namespace

// Two values are equal only if they hold the same alternative, so the integer 1 differs from true.
// Dictionaries compare as ordered lists: the same entries in another order are unequal.
bool PropertyListValue::operator==(const PropertyListValue& other) const {
    return value == other.value;
}

// Searches the entries in order. The pointer refers into this value and lasts only while the
// dictionary is neither changed nor destroyed.
const PropertyListValue* PropertyListValue::find(std::string_view key) const {
    const auto* entries = dictionary();
    if (entries == nullptr) return nullptr;
    for (const auto& [name, item] : *entries)
        if (name == key) return &item;
    return nullptr;
}

std::optional<PropertyListValue> parsePropertyList(std::string_view bytes, const PropertyListLimits& limits) {
    // The library takes a 32-bit length, so a larger input would be cut short by the cast below,
    // whatever maxBytes allows.
    if (bytes.empty() || bytes.size() > limits.maxBytes || bytes.size() > UINT32_MAX) return std::nullopt;
    if (bytes.starts_with(binaryMagic)) {
        if (!BinaryNestingCheck(bytes, limits.maxDepth).acceptable()) return std::nullopt;
    } else if (!xmlNestingAcceptable(bytes, limits.maxDepth)) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    // Owned before the null test and the conversion, so the tree is freed on each way out.
    const PlistHandle owner(root);
    // The parse's outcome is judged by whether it produced a root.
    if (root == nullptr) return std::nullopt;
    // The converted value holds copies only, so it outlives the tree freed on return.
    return Converter(limits.maxNodes).convert(root);
}

// Builds a temporary tree and serializes it. If the library gives no buffer, the result is an
// empty string.
std::string writePropertyList(const PropertyListValue& value, PropertyListFormat format) {
    const PlistHandle node(toNode(value));
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == PropertyListFormat::xml) {
        plist_to_xml(static_cast<plist_t>(node.get()), &out, &length);
    } else {
        plist_to_bin(static_cast<plist_t>(node.get()), &out, &length);
    }
    // Copied before the library's buffer is released, with the release function that matches the
    // format.
    std::string result = out ? std::string(out, length) : std::string();
    if (format == PropertyListFormat::xml) {
        plist_to_xml_free(out);
    } else {
        plist_to_bin_free(out);
    }
    return result;
}

} // namespace avcore::platform
