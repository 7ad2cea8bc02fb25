// The check of a message's items, on the step's own thread as each call comes: in
// one pass against the tags the message takes, or against a few kept shapes of the
// lists the message sent before.
#include "host/output/items.h"

#include <bit>
#include <cstring>
#include <string>

#include "host/output/step.h"

namespace host::out {

namespace {

ShapeSet& shapes_of(uint64_t places, size_t count) {
    static ShapeSet sets[64];
    return sets[((places ^ count) * 0x9E3779B97F4A7C15ull) >> 58];
}

}  // namespace

Items::Items(StepOutput& st, int64_t count, void* items, Allowed allowed) {
    auto* a = static_cast<ZDLVATTR*>(items);
    if (count > 0 && !a) {
        status_ = kStatusMissingItem;
        return;
    }
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    ShapeSet& set = shapes_of(allowed.places, n);
    for (const Shape& shape : set.ways)
        if (shape.places == allowed.places && shape.count == n && same_shape(st, a, shape)) {
            items_ = a;
            count_ = n;
            seen_ = shape.seen;
            at_of_shape_ = shape.at;
            return;
        }
    uint64_t seen = 0;
    for (int64_t k = 0; k < count; ++k) {
        const ZDLVATTR* it = &a[k];
        const uint16_t tag = it->tag, ty = it->type;
        const int place = tag <= kLargestTag ? kTagIndex[tag] : -1;
        if (place < 0 || (allowed.places >> place & 1) == 0) {
            fail(kStatusUnknownTag, "item tag " + std::to_string(tag));
            return;
        }
        if (ty >= kTypeBit.size() || kTypeBit[ty] < 0 ||
            (kTypeMask[static_cast<size_t>(place)] >> kTypeBit[ty] & 1) == 0) {
            fail(kStatusWrongType, "item tag " + std::to_string(tag) + " of type " + std::to_string(ty));
            return;
        }
        if (ty == DLVTYPE_HSTRING && it->value.ptr && !st.is_text(it->value.ptr)) {
            fail(kStatusWrongType, "item tag " + std::to_string(tag) + " holds no text item");
            return;
        }
        const uint64_t bit = uint64_t{1} << place;
        if ((seen & bit) == 0) {
            seen |= bit;
            at_[place] = static_cast<uint32_t>(k);
        }
    }
    // every item passed: they are read in place
    items_ = a;
    count_ = count > 0 ? static_cast<size_t>(count) : 0;
    seen_ = seen;
    if (count_ <= Shape::kMostItems) {
        Shape& shape = set.ways[set.next];
        set.next = (set.next + 1) % ShapeSet::kWays;
        shape.places = allowed.places;
        shape.count = count_;
        shape.seen = seen_;
        for (size_t k = 0; k < count_; ++k) std::memcpy(&shape.words[k], &a[k], 4);
        for (uint64_t bits = seen_; bits != 0; bits &= bits - 1) {
            const int place = std::countr_zero(bits);
            shape.at[place] = static_cast<uint8_t>(at_[place]);
        }
    }
}

// True when the items have the shape's tags and types and each text item is one
// of the step's.
bool Items::same_shape(StepOutput& st, const ZDLVATTR* a, const Shape& shape) {
    for (size_t k = 0; k < shape.count; ++k) {
        uint32_t word;
        std::memcpy(&word, &a[k], 4);
        if (word != shape.words[k]) return false;
        if (a[k].type == DLVTYPE_HSTRING && a[k].value.ptr && !st.is_text(a[k].value.ptr)) return false;
    }
    return true;
}

}  // namespace host::out
