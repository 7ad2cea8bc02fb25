// The output state of one step: the records the module holds (host objects, text
// items) and what the step's own thread knows of them to answer the module's calls;
// and the store those calls build, with the writers that render it as the step
// goes, which are the output's thread's (see StepOutput).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dlvobj.h"
#include "host/formats/numbers.h"
#include "host/output/render.h"
#include "host/output/store.h"

namespace host::out {

enum class ObjKind { Interface, Manager, Group, Factoid, Data };

// A record handed to the module. Accessed by the step's own thread alone; the
// output's thread only carries its address (a destroyed group's, a forgotten
// object's) back to the step's pool through the relay.
struct HostObject {
    const ZDLVCLASS* cls = nullptr;  // first word: the class record
    ObjKind kind = ObjKind::Interface;
    int index = 0;      // group or store object index
    bool live = false;  // the module may address it
    // what the step's own thread knows of the object, to answer the module's calls
    // while the store is built behind them
    bool closed = false;         // factoid, data object: it takes no more lines or rows
    bool placed = false;         // published or closed (factoid)
    bool columns_ended = false;  // data object
    uint8_t templ = 0;           // factoid: its template's kTemplate bits
    int shape = -1;              // data object: its columns' shapes in StepOutput::shapes
};
static_assert(std::is_standard_layout_v<HostObject>);

// A text item: its bytes sit in the step's text store.
struct TextItem {
    const char* data = "";
    size_t size = 0;
};

// Records handed to the module, kept in blocks that never move (their addresses
// stay valid to the step's end); holds() tells whether an address is one of them. A
// record given back (its object forgotten) is handed out again.
template <typename T>
class Pool {
public:
    static constexpr size_t kBlock = 4096;
    T* add(const T& value) {
        if (!free_.empty()) {
            T* p = free_.back();
            free_.pop_back();
            *p = value;
            return p;
        }
        if (used_ == kBlock) {
            if (!blocks_.empty()) full_.insert(std::lower_bound(full_.begin(), full_.end(), last_), last_);
            blocks_.push_back(std::make_unique<T[]>(kBlock));
            used_ = 0;
            last_ = reinterpret_cast<uintptr_t>(blocks_.back().get());
        }
        T* p = &blocks_.back()[used_++];
        *p = value;
        return p;
    }
    bool holds(const void* p) const {
        const auto a = reinterpret_cast<uintptr_t>(p);
        if (blocks_.empty()) return false;
        // the block being filled, then the full ones by their addresses
        if (a >= last_ && a < last_ + kBlock * sizeof(T))
            return (a - last_) % sizeof(T) == 0 && (a - last_) / sizeof(T) < used_;
        auto after = std::upper_bound(full_.begin(), full_.end(), a);
        if (after == full_.begin()) return false;
        const uintptr_t base = *(after - 1);
        return a < base + kBlock * sizeof(T) && (a - base) % sizeof(T) == 0;
    }

    void give_back(T* p) { free_.push_back(p); }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::vector<T*> free_;
    std::vector<uintptr_t> full_;  // the full blocks' addresses, in order
    uintptr_t last_ = 0;           // the block being filled
    size_t used_ = kBlock;
};

// The bytes of the step's text items, in large chunks.
class TextBytes {
public:
    const char* copy(const char* text, size_t n) {
        if (n == 0) return "";
        if (n > capacity_ - used_) {
            capacity_ = std::max(n, kChunk);
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
            used_ = 0;
        }
        char* p = chunks_.back().get() + used_;
        std::memcpy(p, text, n);
        used_ += n;
        return p;
    }

private:
    static constexpr size_t kChunk = 1 << 16;
    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t used_ = 0, capacity_ = 0;
};

// The shape of a data object's column as the module's thread reads its row buffer.
struct ColumnShape {
    int type = 0;
    int length = 0;
    const void* buffer = nullptr;
};

static_assert(alignof(TextItem) >= 4 && static_cast<int>(Kind::Graph) < 4);

// Of a template: found in the registry, and rendered by reading the store (a graph).
enum : uint8_t { kTemplateKnown = 1, kTemplateReadsStore = 2, kTemplateLooked = 4 };

// The output state of one step, made on the step's own thread at its first call and
// gone at its end.
//
// Accessed by the step's own thread: the records handed to the module and what it
// knows of them (the first group below). The store and the rendering state (the
// second group) are built by the output's thread: the output's own thread while
// the step is threaded and its records are in flight, the step's thread otherwise;
// except once Relay::drain (drain_output, build_here) has waited for every record,
// when the step's thread reads and builds them itself. Debug builds check both
// (on_step_thread, may_build).
struct StepOutput {
    // ---- the step's own thread
    Pool<HostObject> objects;
    Pool<TextItem> texts;
    // text items and object records found among them lately (a step sends the same
    // ones again and again)
    std::array<const void*, 512> found_texts{};
    std::array<const void*, 256> found_records{};
    TextBytes text_bytes;
    std::unordered_map<uint64_t, void*> messages;  // texts of messages without arguments
    // the last short text sent from each of 256 places of the module's memory
    struct SharedText {
        const char* from = nullptr;
        TextItem* item = nullptr;
    };
    std::array<SharedText, 256> shared{};
    std::unordered_map<std::string_view, TextItem*> known_texts;  // texts by their bytes (in text_bytes)
    HostObject* interface = nullptr;
    HostObject* manager = nullptr;
    int64_t calls = 0;  // delivery calls so far (DLVFAIL=)
    int64_t fail_from = -1, fail_count = 0;
    // The step's own thread answers each call from what it keeps here, and records
    // what the call does to the store; the records are replayed in order, on the
    // output's own thread when the host has workers (threaded), else at once.
    bool threaded = false;
    bool ended = false;                            // the manager is destroyed: no object takes a call any more
    int next_object = 0, next_group = 0;           // the store's next indexes
    uint64_t handles = 0;                          // publications so far
    std::vector<bool> released;                    // of each publication, by its handle - 1
    std::vector<std::vector<ColumnShape>> shapes;  // of the open data objects
    std::vector<int> free_shapes;
    std::unordered_map<uintptr_t, uint8_t> templates;  // kTemplate bits by text item and kind
#ifndef NDEBUG
    std::thread::id step_thread = std::this_thread::get_id();
#endif

    // the step's number in the program, which names its part of the report (0: none)
    int step_number = 0;

    // ---- the output's thread (the step's once the relay is drained)
    Store store;
    bool rows_unkept = false;                   // a data object's rows could not go to a scratch file
    std::vector<HostObject*> destroyed_groups;  // given back at the next forget
    std::vector<HostObject*> returning;         // the records given back there
    std::vector<void*> dropped;                 // the store's records of the objects forgotten there
    bool rendered = false;
    // rendering as the step goes: the step's output has begun, the two writers
    bool started = false;
    std::unique_ptr<ListingWriter> listing;
    std::unique_ptr<HtmlWriter> html;
    std::unique_ptr<ds::RenderPass> pass;
    // reused from one BY group to the next: where the objects' texts go, the
    // objects' places in the batch and the objects taken from the store
    std::vector<BodyMark> listing_marks, html_marks;
    std::vector<int> slots;
    std::vector<std::unique_ptr<Object>> taken;

#ifndef NDEBUG
    bool on_step_thread() const { return std::this_thread::get_id() == step_thread; }
#endif

    // True when p is one of the step's text items, or object records (both stay to
    // its end, a record given back handed out again).
    bool is_text(const void* p) { return found(texts, found_texts, p); }
    bool is_record(const void* p) { return found(objects, found_records, p); }
    template <typename T, size_t N>
    static bool found(const Pool<T>& pool, std::array<const void*, N>& seen, const void* p) {
        const void*& last = seen[(reinterpret_cast<uintptr_t>(p) >> 4) % N];
        if (last == p) return true;
        if (!pool.holds(p)) return false;
        last = p;
        return true;
    }
};

// The running step's output, null between steps (constant-initialized: read on
// every call without a guard).
extern std::unique_ptr<StepOutput> g_step_slot;
inline std::unique_ptr<StepOutput>& step_slot() { return g_step_slot; }

// The running step's output, made at its first use (protocol.cpp).
StepOutput& step_output();
// Counts a delivery call; true when DLVFAIL= fails it.
bool injected_failure(StepOutput& st);

// Where the running thread stands (relay.cpp, which starts the output's own thread).
// True on the output's own thread.
bool on_output_thread();
// True where the store and what builds it may be touched: on the output's own
// thread, or on the step's thread when none of its records waits to be replayed
// (for debug builds' checks).
bool may_build();

}  // namespace host::out
