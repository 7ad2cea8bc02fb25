// The output store of one step: every object the procedure made through the output
// delivery (factoids, data objects, graphs), where each one sits (BY section and
// group path) and what it holds, copied out of the module's memory.
//
// Placement: a data object when it is published, a factoid when it is closed, a
// graph when it is rendered. Groups nest in opening order; destroying a group closes
// it and every group opened after it. Refs are the 1-based index of an object and
// handles the 1-based index of a publication; both stay valid to the step's end.
//
// Rendered as the step goes, the store holds only what is not yet rendered: a
// rendered object, a group no placement is left in and a rendered BY group's section
// are dropped, and what a later call may still read (an object whose reference went
// out, a BY group's heading) is kept in a scratch file, so that the store's memory
// does not grow with the step. Built and read by the output's thread (see step.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/output/objects.h"
#include "host/output/slots.h"
#include "host/output/spill.h"

namespace host::out {

class Store {
public:
    Store();

    // objects; refs and indexes
    int add_object(Object o);  // 0-based index
    int add_object(std::unique_ptr<Object> o);
    Object* object(int index);  // null once it is forgotten
    // The object a ref reads: one forgotten is read back from where it was kept (and
    // stays readable until the next forget_rendered). Null for 0, an unknown ref or a
    // forgotten object whose reference was not kept.
    Object* object_of_ref(uint64_t ref);
    const Slots<Object, true>& objects() const { return objects_; }
    static uint64_t ref_of(int index) { return static_cast<uint64_t>(index) + 1; }

    // publications: the handle is the 1-based publication index
    uint64_t publish(int index);
    int published_object(uint64_t handle) const;  // -1 when unknown
    bool release(uint64_t handle);

    // placement in the current section and group stack
    void place(int index);
    const std::vector<Placement>& placements() const { return placements_; }
    // Forgets the first `count` placements, once rendered, and their objects; an
    // object whose reference went out is kept when keep_referenced, packed away until
    // a ref reads it. Groups that are closed and hold no placement left, and the
    // sections before the current one that hold none, are forgotten too (a BY
    // group's heading stays readable by by_group_heading). Indexes, refs and handles
    // stay as they were; a forgotten object is closed and placed, and takes no call.
    // With taken, the objects of those placements are handed there, in their order
    // (null for one already forgotten), instead of destroyed (to be rendered
    // elsewhere).
    void forget_rendered(size_t count, bool keep_referenced, std::vector<std::unique_ptr<Object>>* taken = nullptr);
    // The delivery's records of the objects forgotten since the last call, appended
    // to out.
    void take_dropped_records(std::vector<void*>& out) {
        out.insert(out.end(), dropped_records_.begin(), dropped_records_.end());
        dropped_records_.clear();
    }

    // groups
    int open_group(Group g);      // 0-based group index
    bool close_group(int index);  // false when not open
    void close_all_groups() { stack_.clear(); }
    const Slots<Group>& groups() const { return groups_; }
    const std::vector<int>& open_groups() const { return stack_; }

    // sections
    // A BY group begins, the first `first` bytes of its heading naming the first BY
    // variable and its value.
    void begin_by_group(std::string heading, size_t first = 0);
    // The BY groups have ended: what follows is the step's own, under `heading` when
    // given (the graphs over all groups); an end already made takes the heading.
    void end_by_groups(std::string heading = {});
    const Slots<Section>& sections() const { return sections_; }
    // The heading of the step's n-th BY group (1-based); false when it has none.
    bool by_group_heading(long n, std::string& heading) const;

    std::string proc_heading;  // the procedure attribute (text of 5050)

private:
    Slots<Object, true> objects_;
    Spill kept_;                                      // objects whose reference went out, by index
    std::unordered_map<int, Object> read_back_;       // of them, those read since the last forget
    std::unordered_map<uint64_t, int> publications_;  // handle -> object, until released
    uint64_t handles_ = 0;
    std::vector<Placement> placements_;
    Slots<Group> groups_;
    std::vector<int> kept_groups_;  // the groups not yet forgotten, in order
    std::vector<int> stack_;
    Slots<Section> sections_;
    Spill headings_;  // of the forgotten BY groups, by ordinal
    long by_groups_ = 0;
    size_t first_by_section_ = 0;
    std::vector<void*> dropped_records_;
};

}  // namespace host::out
