// The items of the module's messages: the tags each message takes and the types
// each tag takes, as tables made when the program is compiled, and the check of a
// message's items against them in one pass. The items are checked on the step's own
// thread as each call comes, and read again where the call's record is replayed.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dlvobj.h"
#include "host/output/delivery.h"
#include "host/output/spent.h"
#include "host/output/step.h"
#include "host/output/store.h"

namespace host::out {

struct TagType {
    uint16_t tag;
    uint16_t types[4];
};
inline constexpr TagType kTagTypes[] = {
    {DLVATTR_HANDLE, {DLVTYPE_OBJECT}},
    {DLVATTR_COLUMN_TYPE, {DLVTYPE_INT}},
    {DLVATTR_NAME, {DLVTYPE_HSTRING}},
    {DLVATTR_CLASS, {DLVTYPE_CSTRING}},
    {DLVATTR_CREATED, {DLVTYPE_OBJECT}},
    {DLVATTR_KIND, {DLVTYPE_CSTRING}},
    {DLVATTR_TAG148, {DLVTYPE_INT}},
    {DLVATTR_LABEL2, {DLVTYPE_HSTRING}},
    {DLVATTR_DECIMALS, {DLVTYPE_INT}},
    {DLVATTR_WIDTH, {DLVTYPE_INT}},
    {DLVATTR_BUFFER, {DLVTYPE_BUFFER}},
    {DLVATTR_TAG286, {DLVTYPE_BOOL}},
    {DLVATTR_VALUE, {DLVTYPE_INT, DLVTYPE_COUNT, DLVTYPE_DOUBLE, DLVTYPE_HSTRING}},
    {DLVATTR_BY_NAME, {DLVTYPE_HSTRING}},
    {DLVATTR_LENGTH, {DLVTYPE_INT}},
    {DLVATTR_LABEL, {DLVTYPE_HSTRING}},
    {DLVATTR_PROPERTY, {DLVTYPE_HSTRING}},
    {DLVATTR_ROW_COUNT, {DLVTYPE_INT}},
    {DLVATTR_ACCUMULATE, {DLVTYPE_INT}},
    {DLVATTR_TAG337, {DLVTYPE_INT}},
    {DLVATTR_TEMPLATE, {DLVTYPE_HSTRING}},
    {DLVATTR_FORMAT, {DLVTYPE_HSTRING}},
    {DLVATTR_CATALOGUE, {DLVTYPE_INT}},
    {DLVATTR_TAG435, {DLVTYPE_BOOL}},
    {DLVATTR_TAG436, {DLVTYPE_BOOL}},
    {DLVATTR_TAG440, {DLVTYPE_INT}},
    {DLVATTR_DATA_OBJECT, {DLVTYPE_OBJECT}},
    {DLVATTR_TAG577, {DLVTYPE_HSTRING}},
    {DLVATTR_REF_OUT, {DLVTYPE_REF_OUT}},
    {DLVATTR_GRAPHICS, {DLVTYPE_BOOL}},
    {DLVATTR_TAG2558, {DLVTYPE_BOOL}},
    {DLVATTR_HIDDEN, {DLVTYPE_BOOL}},
    {DLVATTR_DATA_REFS, {DLVTYPE_REF_ARRAY}},
};

inline constexpr uint16_t kLargestTag = [] {
    uint16_t largest = 0;
    for (const TagType& x : kTagTypes) largest = std::max(largest, x.tag);
    return largest;
}();
static_assert(std::size(kTagTypes) <= 64, "a message's tags are a 64-bit set");

// Each tag's place in kTagTypes, -1 for a tag no message takes.
inline constexpr std::array<int8_t, kLargestTag + 1> kTagIndex = [] {
    std::array<int8_t, kLargestTag + 1> v{};
    v.fill(-1);
    for (size_t k = 0; k < std::size(kTagTypes); ++k) v[kTagTypes[k].tag] = static_cast<int8_t>(k);
    return v;
}();

// The tags a message takes, as a set of places in kTagTypes made when the program
// is compiled (a tag no message takes does not compile).
struct Allowed {
    uint64_t places = 0;
    consteval Allowed(std::initializer_list<uint16_t> tags) {
        for (uint16_t t : tags) {
            if (t > kLargestTag || kTagIndex[t] < 0) throw "a tag no message takes";
            places |= uint64_t{1} << kTagIndex[t];
        }
    }
};

// Each tag's types as a set of bits, one bit a type (by kTypeBit).
inline constexpr std::array<int8_t, 128> kTypeBit = [] {
    std::array<int8_t, 128> v{};
    v.fill(-1);
    int8_t next = 0;
    for (const TagType& x : kTagTypes)
        for (uint16_t ty : x.types)
            if (ty != 0 && v[ty] < 0) v[ty] = next++;
    return v;
}();
inline constexpr std::array<uint32_t, std::size(kTagTypes)> kTypeMask = [] {
    std::array<uint32_t, std::size(kTagTypes)> v{};
    for (size_t k = 0; k < std::size(kTagTypes); ++k)
        for (uint16_t ty : kTagTypes[k].types)
            if (ty != 0) v[k] |= uint32_t{1} << kTypeBit[ty];
    return v;
}();

// The tags a message needs, in the order they are looked for.
struct Needed {
    uint64_t places = 0;
    uint16_t tags[4] = {};
    size_t count = 0;
    consteval Needed(std::initializer_list<uint16_t> list) {
        if (list.size() > std::size(tags)) throw "at most four needed tags";
        for (uint16_t t : list) {
            if (t > kLargestTag || kTagIndex[t] < 0) throw "a tag no message takes";
            places |= uint64_t{1} << kTagIndex[t];
            tags[count++] = t;
        }
    }
};

// An item list a message's items passed with: the tag and type of each item and
// where each tag's first item is. The module sends the same list again and again
// with other values, which then need only the checks of their values.
struct Shape {
    static constexpr size_t kMostItems = 32;
    uint64_t places = 0;  // the tags of the message it belongs to (0: none)
    size_t count = 0;
    uint64_t seen = 0;
    uint32_t words[kMostItems] = {};  // tag | type << 16
    uint8_t at[std::size(kTagTypes)] = {};
};
// The shapes kept of the lists of a message's tags and an item count: a message
// sends lists of a few shapes (an entry of a number, of a text, of a count, ...).
struct ShapeSet {
    static constexpr size_t kWays = 4;
    Shape ways[kWays];
    size_t next = 0;  // the way the next new shape takes
};

// The items of one message, checked against the tags the message takes in one pass
// that also notes where each tag's first item is.
class Items {
public:
    // The items of a call as it comes, checked; status() tells what is wrong.
    Items(StepOutput& st, int64_t count, void* items, Allowed allowed);
    // Items checked when their call came, read again where the call is replayed.
    Items(const ZDLVATTR* items, uint32_t count) : items_(const_cast<ZDLVATTR*>(items)), count_(count) {
        for (uint32_t k = 0; k < count; ++k) {
            const uint16_t tag = items[k].tag;
            const uint64_t bit = uint64_t{1} << kTagIndex[tag];
            if ((seen_ & bit) == 0) {
                seen_ |= bit;
                at_[kTagIndex[tag]] = k;
            }
        }
    }
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;
    uint32_t status() const { return status_; }
    bool ok() const { return status_ == 0; }

    // The first item of a tag, null when there is none.
    ZDLVATTR* find(uint16_t tag) const {
        const int place = tag <= kLargestTag ? kTagIndex[tag] : -1;
        if (place < 0 || (seen_ >> place & 1) == 0) return nullptr;
        return &items_[at_of_shape_ ? at_of_shape_[place] : at_[place]];
    }
    bool require(Needed needed) {
        if ((seen_ & needed.places) == needed.places) return true;
        for (size_t k = 0; k < needed.count; ++k)
            if (const uint16_t t = needed.tags[k]; !find(t)) {
                fail(kStatusMissingItem, "item tag " + std::to_string(t) + " missing");
                return false;
            }
        return true;
    }
    std::string text(uint16_t tag) const { return std::string(view(tag)); }
    std::string_view view(uint16_t tag) const {
        ZDLVATTR* it = find(tag);
        return it ? view_of(it) : std::string_view();
    }
    bool has(uint16_t tag) const { return find(tag) != nullptr; }
    int32_t int_value(uint16_t tag, int32_t fallback) const {
        ZDLVATTR* it = find(tag);
        return it ? it->value.i32 : fallback;
    }
    bool bool_value(uint16_t tag) const {
        ZDLVATTR* it = find(tag);
        int32_t v = 0;
        if (it) std::memcpy(&v, it->value.bytes + 4, 4);
        return v != 0;
    }
    // Appends the PROPERTY/VALUE pairs in order; a pair whose name is empty is dropped.
    void pairs_into(std::vector<Named>& out, Spent& parts = spent()) const {
        for (size_t k = 0; k < count_; ++k) {
            if (items_[k].tag != DLVATTR_PROPERTY) continue;
            std::string_view name = view_of(&items_[k]);
            ZDLVATTR* v = nullptr;
            if (k + 1 < count_ && items_[k + 1].tag == DLVATTR_VALUE) v = &items_[++k];
            if (name.empty() || !v) continue;
            Named& n = parts.named_of(out);
            n.name.assign(name);
            set_value(n.value, v);
        }
    }
    static std::string_view cstring(const ZDLVATTR* it) {
        uint16_t n;
        const char* p;
        std::memcpy(&n, it->value.bytes + 2, 2);
        std::memcpy(&p, it->value.bytes + 8, 8);
        return p ? std::string_view(p, n) : std::string_view();
    }
    static std::string_view view_of(const ZDLVATTR* it) {
        if (it->type == DLVTYPE_CSTRING) return cstring(it);
        if (it->type != DLVTYPE_HSTRING || !it->value.ptr) return {};
        const auto* t = static_cast<const TextItem*>(it->value.ptr);
        return {t->data, t->size};
    }
    // The item's value into v (its text's room reused).
    static void set_value(Value& v, const ZDLVATTR* it) {
        v.i = 0;
        v.d = 0.0;
        v.text.clear();
        switch (it->type) {
            case DLVTYPE_INT:
                v.kind = Value::Int;
                v.i = it->value.i32;
                break;
            case DLVTYPE_COUNT:
                v.kind = Value::Count;
                v.i = it->value.i32;
                break;
            case DLVTYPE_DOUBLE:
                v.kind = Value::Double;
                v.d = it->value.f64;
                break;
            default:
                v.kind = Value::Text;
                v.text.assign(view_of(it));
        }
    }

private:
    // True when the items have the shape's tags and types and each text item is one
    // of the step's.
    static bool same_shape(StepOutput& st, const ZDLVATTR* a, const Shape& shape);
    void fail(uint32_t status, const std::string& why) {
        status_ = status;
        why_ = why;
    }
    ZDLVATTR* items_ = nullptr;  // all of them once checked
    size_t count_ = 0;
    uint64_t seen_ = 0;                     // the places of the tags given
    uint32_t at_[std::size(kTagTypes)];     // of them, where each one's first item is
    const uint8_t* at_of_shape_ = nullptr;  // or there, for a list of a shape kept
    uint32_t status_ = 0;
    std::string why_;
};

inline int32_t as_status(uint32_t s) { return static_cast<int32_t>(s); }

}  // namespace host::out
