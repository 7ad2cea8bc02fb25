// The host's output objects driven as the module drives them: item decoding, the
// statuses of malformed messages, out items, the store (placement, groups, BY
// sections, rows, refs) and DLVFAIL=.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/protocol.h"
#include "frame/runtime.h"
#include "host/output/delivery.h"
#include "host/output/render.h"
#include "host/output/step.h"
#include "host/status.h"
#include "host/threads/workers.h"
#include "support/test_host.h"

namespace {

using namespace dlv;
using host::out::Kind;
using host::out::Value;

// Each test starts with a running step, the interface object and a manager already made through
// it. The tests send messages as item lists and read results back out of those same lists by
// index, so the position of an out item in a list matters to the test even though the host finds
// items by tag.
class Delivery : public ::testing::Test {
protected:
    void SetUp() override {
        th.begin_step();
        ASSERT_EQ(host_output_start(reinterpret_cast<void**>(&iface), nullptr), 0);
        ASSERT_NE(iface, nullptr);
        // CREATED sits at index 2 and goes in as null; the host writes the new object's address
        // into that item, which is why the list is a variable that outlives the call.
        std::vector<ZDLVATTR> it = {cstring_item(DLVATTR_CLASS, "wex", 3), cstring_item(DLVATTR_KIND, "manager", 7),
                                    object_item(DLVATTR_CREATED, nullptr), int_item(DLVATTR_CATALOGUE, 719)};
        ASSERT_EQ(raw(iface, DLVMSG_CREATE, it), 0);
        // The value is raw bytes in the item, so the pointer is copied out as 8 bytes rather than
        // read through a cast.
        std::memcpy(&manager, it[2].value.bytes, 8);
        ASSERT_NE(manager, nullptr);
    }
    // gtest runs this even when SetUp stopped at a failed ASSERT, and a step may already have
    // ended by then, hence the check.
    void TearDown() override {
        if (th.host().step().running) th.end_step();
    }
    // a send whose status is returned unchecked
    static int32_t raw(ZDLVOBJ* o, int32_t number, std::vector<ZDLVATTR>& it) {
        // The list is taken by reference because out items are written into it. An empty list is
        // sent as count 0 with an explicit null, since data() of an empty vector may be anything.
        return invoke_method(o, nullptr, number, static_cast<int64_t>(it.size()), it.empty() ? nullptr : it.data());
    }
    host::out::Store& store() { return *host::out::step_store(); }
    // Extra items are appended after the three fixed ones, so CREATED stays at index 2 whatever a
    // test adds. EXPECT is used because an ASSERT cannot return from a function that gives a
    // value; a failed create is reported and the test goes on with what the item holds.
    ZDLVOBJ* create(const char* kind, std::vector<ZDLVATTR> more = {}) {
        std::vector<ZDLVATTR> it = {cstring_item(DLVATTR_CLASS, "wex", 3),
                                    cstring_item(DLVATTR_KIND, kind, static_cast<uint16_t>(std::strlen(kind))),
                                    object_item(DLVATTR_CREATED, nullptr)};
        it.insert(it.end(), more.begin(), more.end());
        EXPECT_EQ(raw(manager, DLVMSG_CREATE, it), 0);
        ZDLVOBJ* o;
        std::memcpy(&o, it[2].value.bytes, 8);
        return o;
    }
    // CREATED is put first here, so the new group is read from index 0, not 2 as in create. The
    // one name serves as label too.
    ZDLVOBJ* open_group(const char* name) {
        std::vector<ZDLVATTR> it = {object_item(DLVATTR_CREATED, nullptr), text_item(DLVATTR_NAME, literal(name)),
                                    text_item(DLVATTR_LABEL, literal(name))};
        EXPECT_EQ(raw(manager, DLVMSG_OPEN_GROUP, it), 0);
        ZDLVOBJ* g;
        std::memcpy(&g, it[0].value.bytes, 8);
        return g;
    }
    // Calls one of the class's operation slots directly instead of sending a message. Any op other
    // than DLVOP_GET takes the destroy slot, so a new kind of slot needs its own branch here.
    int32_t slot(ZDLVOBJ* o, int32_t op, std::vector<ZDLVATTR>& it) {
        const ZDLVOPREC* rec = op == DLVOP_GET ? o->cls->get_op : o->cls->destroy_op;
        // The record's own operation number is passed on, not the op argument, because the
        // function belongs to that record.
        return rec->function(o, nullptr, rec->operation, static_cast<int64_t>(it.size()),
                             it.empty() ? nullptr : it.data());
    }

    // gtest builds a new fixture for each test, so object indexes and publish handles start
    // afresh. The manager is not among the stored objects: objects()[0] is the first one a test
    // creates.
    vmtest::TestHost th;
    ZDLVOBJ* iface = nullptr;
    ZDLVOBJ* manager = nullptr;
};

// One data object and one group serve the whole table. The data object must stay short of
// END_COLUMNS, or the row case and the column cases would be refused for a different reason than
// the one they test.
TEST_F(Delivery, MalformedMessagesGetStatusesWithTexts) {
    ZDLVOBJ* d = create("data", {text_item(DLVATTR_NAME, literal("T"))});
    ZDLVOBJ* g = open_group("G");
    // Serves just as an address. The cases pass it as a column's buffer and, in one of them, as a
    // text item it is not, since it did not come from literal().
    int32_t field = 0;
    struct Case {
        const char* what;
        ZDLVOBJ* to;
        int32_t number;
        std::vector<ZDLVATTR> items;
        uint32_t status;
    };
    // Some cases have two things wrong, and the expected status shows which wins. The column with
    // an unknown tag and the one with a double as width both lack BUFFER too, yet the answer is
    // the unknown tag or the wrong type, not the missing item.
    std::vector<Case> cases = {
        {"create without CREATED",
         manager,
         DLVMSG_CREATE,
         {cstring_item(DLVATTR_CLASS, "wex", 3), cstring_item(DLVATTR_KIND, "data", 4)},
         host::out::kStatusMissingItem},
        {"create of an unknown kind",
         manager,
         DLVMSG_CREATE,
         {cstring_item(DLVATTR_CLASS, "wex", 3), cstring_item(DLVATTR_KIND, "chart", 5),
          object_item(DLVATTR_CREATED, nullptr)},
         host::out::kStatusWrongObject},
        {"group open without CREATED",
         manager,
         DLVMSG_OPEN_GROUP,
         {text_item(DLVATTR_NAME, literal("x"))},
         host::out::kStatusMissingItem},
        {"column without BUFFER",
         d,
         DLVMSG_DEFINE_COLUMN,
         {text_item(DLVATTR_NAME, literal("c")), int_item(DLVATTR_COLUMN_TYPE, 3)},
         host::out::kStatusMissingItem},
        {"text column without LENGTH",
         d,
         DLVMSG_DEFINE_COLUMN,
         {text_item(DLVATTR_NAME, literal("c")), int_item(DLVATTR_COLUMN_TYPE, 6), buffer_item(DLVATTR_BUFFER, &field)},
         host::out::kStatusMissingItem},
        {"column with an unknown tag",
         d,
         DLVMSG_DEFINE_COLUMN,
         {text_item(DLVATTR_NAME, literal("c")), int_item(DLVATTR_CATALOGUE, 1)},
         host::out::kStatusUnknownTag},
        {"width as a double",
         d,
         DLVMSG_DEFINE_COLUMN,
         {text_item(DLVATTR_NAME, literal("c")), double_item(DLVATTR_WIDTH, 4.0)},
         host::out::kStatusWrongType},
        {"name that is no text item",
         d,
         DLVMSG_DEFINE_COLUMN,
         {text_item(DLVATTR_NAME, &field), int_item(DLVATTR_COLUMN_TYPE, 3), buffer_item(DLVATTR_BUFFER, &field)},
         host::out::kStatusWrongType},
        {"row before END_COLUMNS", d, DLVMSG_ADD_ROW, {}, host::out::kStatusWrongObject},
        {"publish without TEMPLATE",
         manager,
         DLVMSG_PUBLISH,
         {object_item(DLVATTR_HANDLE, nullptr), object_item(DLVATTR_DATA_OBJECT, d)},
         host::out::kStatusMissingItem},
        {"publish of a group",
         manager,
         DLVMSG_PUBLISH,
         {object_item(DLVATTR_HANDLE, nullptr), object_item(DLVATTR_DATA_OBJECT, g),
          text_item(DLVATTR_TEMPLATE, literal("zeq.Velmoranth.X"))},
         host::out::kStatusWrongObject},
        {"release of an unknown handle",
         manager,
         DLVMSG_RELEASE,
         {object_item(DLVATTR_HANDLE, reinterpret_cast<void*>(uint64_t{99}))},
         host::out::kStatusWrongObject},
        {"release without HANDLE", manager, DLVMSG_RELEASE, {}, host::out::kStatusMissingItem},
        {"graph without DATA_REFS",
         manager,
         DLVMSG_RENDER_GRAPH,
         {text_item(DLVATTR_NAME, literal("g")), text_item(DLVATTR_TEMPLATE, literal("t"))},
         host::out::kStatusMissingItem},
        {"a message the group does not take", g, DLVMSG_CLOSE, {}, static_cast<uint32_t>(DLV_NO_METHOD)},
        {"an entry sent to a data object", d, DLVMSG_ADD_ENTRY, {}, static_cast<uint32_t>(DLV_NO_METHOD)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The status comes back signed while the constants are unsigned, so it is cast for the
        // comparison and checked as negative in its signed form.
        int32_t st = raw(c.to, c.number, c.items);
        EXPECT_EQ(static_cast<uint32_t>(st), c.status);
        EXPECT_LT(st, 0);
        EXPECT_NE(host::find_status_text(static_cast<uint32_t>(st)), nullptr);
        EXPECT_FALSE(dlv_status_logged_only(st));
    }
    // the one status that is only logged: an unknown template
    EXPECT_TRUE(dlv_status_logged_only(static_cast<int32_t>(host::out::kStatusUnknownTemplate)));
    EXPECT_NE(host::find_status_text(host::out::kStatusUnknownTemplate), nullptr);
    // rfind with position 0 looks at the start of the line and nowhere else, so a result of 0
    // means the line begins with the prefix.
    EXPECT_EQ(host::status_line(static_cast<int32_t>(host::out::kStatusUnknownTemplate)).rfind("NOTE: ", 0), 0u);
}

TEST_F(Delivery, ItemsInAnyOrderAndOutItemsWrittenBack) {
    // ROW_COUNT says 8 although two rows are added below: the count is kept as it was sent and is
    // independent of the rows stored.
    ZDLVOBJ* d = create("data", {text_item(DLVATTR_LABEL, literal("Table")), text_item(DLVATTR_NAME, literal("T")),
                                 int_item(DLVATTR_ROW_COUNT, 8)});
    double x = 1.5;
    // No terminator here: LENGTH alone bounds the text. With LENGTH 3 the column takes 'a', 'b'
    // and one blank, and the fourth byte is there to show that it is left alone.
    char text[4] = {'a', 'b', ' ', ' '};
    // template first, then buffer before name: read by tag
    std::vector<ZDLVATTR> c1 = {text_item(DLVATTR_TEMPLATE, literal("Series")),
                                buffer_item(DLVATTR_BUFFER, &x),
                                int_item(DLVATTR_COLUMN_TYPE, 5),
                                text_item(DLVATTR_NAME, literal("x")),
                                text_item(DLVATTR_PROPERTY, literal("")),
                                double_item(DLVATTR_VALUE, -1.0),
                                text_item(DLVATTR_PROPERTY, literal("Lag")),
                                text_item(DLVATTR_VALUE, literal("Obs"))};
    ASSERT_EQ(raw(d, DLVMSG_DEFINE_COLUMN, c1), 0);
    std::vector<ZDLVATTR> c2 = {int_item(DLVATTR_COLUMN_TYPE, 6), int_item(DLVATTR_LENGTH, 3),
                                buffer_item(DLVATTR_BUFFER, text), text_item(DLVATTR_NAME, literal("t"))};
    ASSERT_EQ(raw(d, DLVMSG_DEFINE_COLUMN, c2), 0);
    std::vector<ZDLVATTR> none;
    ASSERT_EQ(raw(d, DLVMSG_END_COLUMNS, none), 0);
    // Starts at a value the host would not give for the first object, so finding 1 after the call
    // proves that it was written.
    ZDLVREF ref = 7;
    // HANDLE is last, at index 4, where the test reads it back. The object is published before it
    // has any rows; the rows added between here and CLOSE still go to it.
    std::vector<ZDLVATTR> pub = {ref_out_item(DLVATTR_REF_OUT, &ref), bool_item(DLVATTR_HIDDEN, true),
                                 text_item(DLVATTR_TEMPLATE, literal("zeq.velmoranth.trendstatistics")),
                                 object_item(DLVATTR_DATA_OBJECT, d), object_item(DLVATTR_HANDLE, nullptr)};
    ASSERT_EQ(raw(manager, DLVMSG_PUBLISH, pub), 0) << "templates are found whatever their case";
    uint64_t handle;
    std::memcpy(&handle, pub[4].value.bytes, 8);
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(ref, 1u) << "the object's 1-based index";
    ASSERT_EQ(raw(d, DLVMSG_ADD_ROW, none), 0);
    // The column holds the address given in DEFINE_COLUMN, and each ADD_ROW takes what is there at
    // that moment. Changing x and text between the two calls must change the second row and leave
    // the first as it was.
    x = 2.5;
    text[0] = 'c';
    text[3] = 'Z';  // beyond LENGTH: never read
    ASSERT_EQ(raw(d, DLVMSG_ADD_ROW, none), 0);
    ASSERT_EQ(raw(d, DLVMSG_CLOSE, none), 0);
    EXPECT_LT(raw(d, DLVMSG_ADD_ROW, none), 0) << "a closed object takes no rows";
    // The handle is a number carried in a pointer-sized item, not an address, so it is cast and
    // never dereferenced.
    std::vector<ZDLVATTR> rel = {object_item(DLVATTR_HANDLE, reinterpret_cast<void*>(handle))};
    EXPECT_EQ(raw(manager, DLVMSG_RELEASE, rel), 0);

    // Reference 1 names the object at index 0: references count from 1 and the store's vector from
    // 0.
    const host::out::Object& o = store().objects()[0];
    EXPECT_EQ(o.name, "T");
    EXPECT_EQ(o.label, "Table");
    EXPECT_EQ(o.row_count, 8);
    EXPECT_TRUE(o.hidden);
    ASSERT_EQ(o.columns.size(), 2u);
    EXPECT_EQ(o.columns[0].templ, "Series");
    ASSERT_EQ(o.columns[0].properties.size(), 1u) << "a pair with an empty name is dropped";
    EXPECT_EQ(o.columns[0].properties[0].name, "Lag");
    EXPECT_EQ(o.columns[0].buffer, nullptr) << "no module pointer after CLOSE";
    ASSERT_EQ(o.rows.size(), 2u);
    EXPECT_EQ(o.rows[0][0].d, 1.5);
    // Trailing blanks are part of the value, so the text is three bytes long and not trimmed to
    // "ab".
    EXPECT_EQ(o.rows[0][1].text, "ab ");
    EXPECT_EQ(o.rows[1][0].d, 2.5);
    EXPECT_EQ(o.rows[1][1].text, "cb ");

    // the manager's get slot: GRAPHICS at byte 12
    std::vector<ZDLVATTR> get = {bool_item(DLVATTR_GRAPHICS, true)};
    // The item goes in as true and is answered in place, so with graphics off the 0 read below can
    // only come from the host.
    ASSERT_EQ(slot(manager, DLVOP_GET, get), 0);
    int32_t g;
    // The item's value starts at byte 8, so 4 bytes into it is byte 12 of the item.
    std::memcpy(&g, get[0].value.bytes + 4, 4);
    EXPECT_EQ(g, host::out::graphics_on() ? 1 : 0);
}

TEST_F(Delivery, FactoidsGraphsAndRefs) {
    // A factoid is given its template when it is created, where a data object gets one at PUBLISH.
    // This template is known, so the CLOSE below returns 0.
    ZDLVOBJ* f =
        create("factoid", {text_item(DLVATTR_TEMPLATE, literal("zeq.Velmoranth.Variable")),
                           text_item(DLVATTR_NAME, literal("Variable")), text_item(DLVATTR_LABEL, literal("Info"))});
    std::vector<ZDLVATTR> e1 = {text_item(DLVATTR_LABEL, literal("Name")), text_item(DLVATTR_VALUE, literal("units")),
                                int_item(DLVATTR_WIDTH, 5)};
    ASSERT_EQ(raw(f, DLVMSG_ADD_ENTRY, e1), 0);
    std::vector<ZDLVATTR> e2 = {count_item(DLVATTR_VALUE, 36), text_item(DLVATTR_LABEL, literal("N"))};
    ASSERT_EQ(raw(f, DLVMSG_ADD_ENTRY, e2), 0);
    // Nobs is set on the factoid and not on the graph, so the graph can find it later only by
    // following its references.
    std::vector<ZDLVATTR> p = {text_item(DLVATTR_PROPERTY, literal("Nobs")), int_item(DLVATTR_VALUE, 36)};
    ASSERT_EQ(raw(f, DLVMSG_ADD_PROPERTY, p), 0);
    std::vector<ZDLVATTR> close = {ref_out_item(DLVATTR_REF_OUT, nullptr)};
    ASSERT_EQ(raw(f, DLVMSG_CLOSE, close), 0) << "REF_OUT 0: no reference wanted";
    EXPECT_LT(raw(f, DLVMSG_ADD_ENTRY, e1), 0);

    // a graph from the factoid's ref and a 0 ref; its values looked up in its own,
    // then refs[0]'s, then refs[1]'s
    ZDLVREF refs[2] = {0, 1};
    // The references are passed as an array with its count. The 0 entry names no object, and the 1
    // names the factoid at index 0.
    std::vector<ZDLVATTR> gr = {text_item(DLVATTR_NAME, literal("SeriesPlot")),
                                text_item(DLVATTR_LABEL, literal("Series Plot")),
                                text_item(DLVATTR_TEMPLATE, literal("zeq.Velmoranth.Graphics.NoSuchPlot")),
                                refs_item(DLVATTR_DATA_REFS, refs, 2),
                                text_item(DLVATTR_PROPERTY, literal("Title")),
                                text_item(DLVATTR_VALUE, literal("Series of units"))};
    // An unknown template does not stop the message: the graph is stored with its references and
    // placed, and the status tells of the template alone.
    EXPECT_EQ(static_cast<uint32_t>(raw(manager, DLVMSG_RENDER_GRAPH, gr)), host::out::kStatusUnknownTemplate);
    const auto& objects = store().objects();
    ASSERT_EQ(objects.size(), 2u);
    const host::out::Object& graph = objects[1];
    EXPECT_EQ(graph.kind, Kind::Graph);
    EXPECT_EQ(graph.refs, (std::vector<uint64_t>{0, 1}));
    // The context needs the store because a graph keeps reference numbers, which mean nothing
    // until they are looked up there.
    host::out::RenderContext ctx;
    ctx.store = &store();
    ASSERT_NE(ctx.graph_value(graph, "Title"), nullptr);
    // Property names match whatever their case: this asks for "title" and gets the value sent as
    // "Title".
    EXPECT_EQ(ctx.graph_value(graph, "title")->text, "Series of units");
    ASSERT_NE(ctx.graph_value(graph, "Nobs"), nullptr) << "from the factoid behind refs[1]";
    // Traced: the graph has no Nobs of its own, refs[0] is 0 and gives nothing, refs[1] is 1 and
    // leads to objects()[0], whose Nobs is the integer 36.
    EXPECT_EQ(ctx.graph_value(graph, "Nobs")->i, 36);
    EXPECT_EQ(ctx.graph_value(graph, "Missing"), nullptr);
    // placement: the factoid at CLOSE, the graph at RENDER_GRAPH
    ASSERT_EQ(store().placements().size(), 2u);
    // Placements hold 0-based indexes into objects(), unlike the 1-based references.
    EXPECT_EQ(store().placements()[0].object, 0);
    EXPECT_EQ(store().placements()[1].object, 1);
}

TEST_F(Delivery, GroupsNestAndSectionsFollowTheByGroups) {
    // CLOSE is what places a factoid in the groups and section current at that time. Its status is
    // left unchecked because these factoids have no template, which CLOSE reports while still
    // placing them.
    auto place_factoid = [&](const char* name) {
        ZDLVOBJ* f = create("factoid", {text_item(DLVATTR_NAME, literal(name))});
        std::vector<ZDLVATTR> none;
        raw(f, DLVMSG_CLOSE, none);
    };
    place_factoid("before");
    host::out::note_by_group("g=1");
    ZDLVOBJ* a = open_group("A");
    ZDLVOBJ* b = open_group("B");
    place_factoid("in B");
    ZDLVOBJ* c = open_group("C");
    std::vector<ZDLVATTR> none;
    // The open groups are A, B, C from the outside in. Destroying B takes C with it and leaves A,
    // so the next factoid lands in A alone.
    ASSERT_EQ(slot(b, DLVOP_DESTROY, none), 0) << "closes B and C, opened after it";
    place_factoid("in A");
    // Destroying a group already closed succeeds and changes nothing; if it closed the innermost
    // open group instead, A would be gone for the next factoid.
    EXPECT_EQ(slot(c, DLVOP_DESTROY, none), 0) << "already closed with B";
    // A new BY group starts a section but leaves the open groups as they are, so A spans both BY
    // groups and the part after them.
    host::out::note_by_group("g=2");
    place_factoid("in A, second group");
    host::out::note_by_groups_end();
    place_factoid("after");
    ASSERT_EQ(slot(a, DLVOP_DESTROY, none), 0);

    const auto& pl = store().placements();
    // Closed groups stay in this list, so the indexes kept in a placement can still be looked up
    // once B and C are gone.
    const auto& groups = store().groups();
    ASSERT_EQ(pl.size(), 5u);
    // Joins the names from the outermost group inwards, so a factoid placed in B inside A gives
    // "AB".
    auto names = [&](const host::out::Placement& p) {
        std::string s;
        for (int g : p.groups) s += groups[static_cast<size_t>(g)].name;
        return s;
    };
    EXPECT_EQ(names(pl[0]), "");
    EXPECT_EQ(names(pl[1]), "AB");
    EXPECT_EQ(names(pl[2]), "A");
    EXPECT_EQ(names(pl[3]), "A");
    EXPECT_EQ(names(pl[4]), "A");
    const auto& sections = store().sections();
    // Goes from the k-th placement to its section index and from there to the section, which is
    // returned as a copy.
    auto section = [&](int k) { return sections[static_cast<size_t>(pl[static_cast<size_t>(k)].section)]; };
    EXPECT_FALSE(section(0).by_group);
    EXPECT_EQ(section(1).heading, "g=1");
    EXPECT_EQ(section(2).heading, "g=1");
    EXPECT_EQ(section(3).heading, "g=2");
    EXPECT_FALSE(section(4).by_group) << "after the last BY group: the step's";
    // the manager's destroy ends the step's output: later messages are refused
    ZDLVOBJ* d = create("data", {});
    // After this the step has no current store, but its content can still be read through
    // last_step_store(). The data object was made beforehand so that a message can be sent to it
    // once the output has ended.
    ASSERT_EQ(slot(manager, DLVOP_DESTROY, none), 0);
    EXPECT_EQ(host::out::step_store(), nullptr);
    EXPECT_LT(raw(d, DLVMSG_END_COLUMNS, none), 0);
    ASSERT_NE(host::out::last_step_store(), nullptr);
    EXPECT_TRUE(host::out::last_step_store()->open_groups().empty()) << "the destroy closed A";
}

// DLVFAIL=n[:count] fails the n-th delivery call of the step and the count - 1 after
// it; calls are host_output_start, messages and slots. The calls here: two starts,
// then three creates of the manager (after the first that works, the others are
// refused for another reason).
TEST(DeliveryFailures, DlvfailCountsEveryCall) {
    struct Case {
        const char* setting;
        // One flag for each of the five calls in order: two starts, then three creates. A flag is
        // true only where the status is the injected one, so a create refused for another reason
        // counts as false.
        std::vector<bool> injected;
    };
    // Traced for "3:2": calls 1 and 2, the starts, work; calls 3 and 4, the first two creates, are
    // failed; call 5 goes through. The count of 0 in "4:0" still fails one call, the fourth.
    const Case cases[] = {
        {"1", {true, false, false, false, false}},  {"2", {false, true, false, false, false}},
        {"3:2", {false, false, true, true, false}}, {"4:0", {false, false, false, true, false}},
        {"5", {false, false, false, false, true}},  {"", {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // A new host for each case, so the count of calls starts again from the first.
        vmtest::TestHost th;
        // The setting must be in place before the first host_output_start, as that is already call
        // 1.
        if (*c.setting) th.host().settings().set(host::Setting::DLVFAIL, c.setting);
        th.begin_step();
        std::vector<bool> got;
        ZDLVOBJ* iface = nullptr;
        // No case fails both starts, so at least one leaves a usable interface object; with "1" it
        // is the second.
        for (int k = 0; k < 2; ++k) {
            ZDLVOBJ* o = nullptr;
            int32_t st = host_output_start(reinterpret_cast<void**>(&o), nullptr);
            got.push_back(static_cast<uint32_t>(st) == host::out::kStatusInjected);
            if (st == 0) iface = o;
        }
        ASSERT_NE(iface, nullptr);
        for (int k = 0; k < 3; ++k) {
            std::vector<ZDLVATTR> it = {cstring_item(DLVATTR_CLASS, "wex", 3), cstring_item(DLVATTR_KIND, "manager", 7),
                                        object_item(DLVATTR_CREATED, nullptr)};
            int32_t st = invoke_method(iface, nullptr, DLVMSG_CREATE, 3, it.data());
            got.push_back(static_cast<uint32_t>(st) == host::out::kStatusInjected);
        }
        EXPECT_EQ(got, c.injected);
        th.end_step();
    }
}

// A message's items are checked in full the first time their tags and types come;
// the same list again with other values still has each text item checked, and a
// list of another shape is checked in full.
TEST_F(Delivery, TheSameItemListAgainIsCheckedForItsTexts) {
    // The factoid has no template, which the entries do not mind; it shows up as the status of
    // CLOSE.
    ZDLVOBJ* f = create("factoid", {text_item(DLVATTR_NAME, literal("F"))});
    // Made once and shared, so the first two cases differ in nothing but the double.
    void* label = literal("Mean");
    char not_a_text[16] = {};
    struct Case {
        const char* what;
        std::vector<ZDLVATTR> items;
        uint32_t status;
    };
    // The order of the cases matters. The first two make the shape of label and double a known
    // one, so the third is the case that would slip by if a known shape skipped the text check.
    // The two lists of another shape come next, and the last returns to the first shape.
    const Case cases[] = {
        {"first", {text_item(DLVATTR_LABEL, label), double_item(DLVATTR_VALUE, 1.0)}, 0},
        {"again", {text_item(DLVATTR_LABEL, label), double_item(DLVATTR_VALUE, 2.0)}, 0},
        {"no text item",
         {text_item(DLVATTR_LABEL, not_a_text), double_item(DLVATTR_VALUE, 3.0)},
         host::out::kStatusWrongType},
        {"a null text", {text_item(DLVATTR_LABEL, nullptr), double_item(DLVATTR_VALUE, 4.0)}, 0},
        {"value missing",
         {text_item(DLVATTR_LABEL, label), text_item(DLVATTR_FORMAT, label)},
         host::out::kStatusMissingItem},
        {"a wrong type",
         {text_item(DLVATTR_LABEL, label), bool_item(DLVATTR_VALUE, true)},
         host::out::kStatusWrongType},
        {"good again", {text_item(DLVATTR_LABEL, label), double_item(DLVATTR_VALUE, 5.0)}, 0},
    };
    for (const Case& c : cases) {
        // The case is const and the send needs a list it may write to, so a copy is sent.
        std::vector<ZDLVATTR> it = c.items;
        EXPECT_EQ(static_cast<uint32_t>(raw(f, DLVMSG_ADD_ENTRY, it)), c.status) << c.what;
    }
    std::vector<ZDLVATTR> none;
    EXPECT_EQ(static_cast<uint32_t>(raw(f, DLVMSG_CLOSE, none)), host::out::kStatusUnknownTemplate);
    const host::out::Object& o = store().objects()[0];
    // Four of the seven cases are accepted, with the values 1, 2, 4 and 5, and a refused one
    // leaves no entry behind. So index 2 is the entry with the null label, which reads as an empty
    // text, and index 3 holds 5.0.
    ASSERT_EQ(o.entries.size(), 4u);
    EXPECT_EQ(o.entries[1].value.d, 2.0);
    EXPECT_EQ(o.entries[2].label, "");
    EXPECT_EQ(o.entries[3].value.d, 5.0);
}

// With workers the store is built behind the calls: each call is answered at once
// (statuses, handles, references) and a row holds the buffers as they were at its
// ADD_ROW, whatever the module writes there after; the store read at the end is
// the one built on the calling thread. An object's rows are built where it is
// rendered, or, once its calls pass a part of the kept-memory limit, as they come
// (then past the limit in a scratch file): the rows read back are the same.
TEST(DeliveryThreads, CallsAnsweredAheadOfTheStoreAsWithoutWorkers) {
    // The limit is set outside the TestHost and outlives it, so the usual value is kept to be put
    // back at the end.
    const size_t usual = host::out::kept_memory_limit();
    struct Case {
        int threads;
        size_t kept_memory;
    } cases[] = {{1, usual}, {4, usual}, {4, 1024}};
    // The same calls and the same expectations run in each setup. The first is the reference
    // without workers, the second adds workers, and the third has a limit low enough to force rows
    // to be built as they come.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, kept memory " + std::to_string(c.kept_memory));
        host::threads::set_thread_count(c.threads);
        host::out::set_kept_memory_limit(c.kept_memory);
        vmtest::TestHost th;
        th.begin_step();
        ZDLVOBJ* iface = nullptr;
        ASSERT_EQ(host_output_start(reinterpret_cast<void**>(&iface), nullptr), 0);
        std::vector<ZDLVATTR> mi = {cstring_item(DLVATTR_CLASS, "wex", 3), cstring_item(DLVATTR_KIND, "manager", 7),
                                    object_item(DLVATTR_CREATED, nullptr)};
        ASSERT_EQ(invoke_method(iface, nullptr, DLVMSG_CREATE, 3, mi.data()), 0);
        ZDLVOBJ* manager;
        std::memcpy(&manager, mi[2].value.bytes, 8);
        // Does what the fixture's raw does; this test has no fixture because it needs a new host
        // for each setup.
        auto send = [](ZDLVOBJ* o, int32_t number, std::vector<ZDLVATTR>& it) {
            return invoke_method(o, nullptr, number, static_cast<int64_t>(it.size()), it.empty() ? nullptr : it.data());
        };
        constexpr int kGroups = 300, kRows = 40;
        // These three buffers are shared by the columns of all 300 objects, so a row built late
        // from the addresses would show values of a later row or object.
        int32_t n = 0;
        double x = 0;
        char text[5] = {};
        std::vector<ZDLVATTR> none;
        for (int g = 0; g < kGroups; ++g) {
            // A BY group for each object, so that sections too are built in step with the calls.
            host::out::note_by_group("g=" + std::to_string(g));
            std::vector<ZDLVATTR> ci = {cstring_item(DLVATTR_CLASS, "wex", 3), cstring_item(DLVATTR_KIND, "data", 4),
                                        object_item(DLVATTR_CREATED, nullptr),
                                        text_item(DLVATTR_NAME, literal("T" + std::to_string(g)))};
            ASSERT_EQ(send(manager, DLVMSG_CREATE, ci), 0);
            ZDLVOBJ* d;
            std::memcpy(&d, ci[2].value.bytes, 8);
            std::vector<ZDLVATTR> c1 = {text_item(DLVATTR_NAME, literal("n")), int_item(DLVATTR_COLUMN_TYPE, 3),
                                        buffer_item(DLVATTR_BUFFER, &n)};
            std::vector<ZDLVATTR> c2 = {text_item(DLVATTR_NAME, literal("x")), int_item(DLVATTR_COLUMN_TYPE, 5),
                                        buffer_item(DLVATTR_BUFFER, &x)};
            std::vector<ZDLVATTR> c3 = {text_item(DLVATTR_NAME, literal("t")), int_item(DLVATTR_COLUMN_TYPE, 6),
                                        int_item(DLVATTR_LENGTH, 5), buffer_item(DLVATTR_BUFFER, text)};
            ASSERT_EQ(send(d, DLVMSG_DEFINE_COLUMN, c1), 0);
            ASSERT_EQ(send(d, DLVMSG_DEFINE_COLUMN, c2), 0);
            ASSERT_EQ(send(d, DLVMSG_DEFINE_COLUMN, c3), 0);
            ASSERT_EQ(send(d, DLVMSG_END_COLUMNS, none), 0);
            // The refusal has to come back from this very call, so the state of the columns must
            // be known without waiting for the store to be built.
            EXPECT_EQ(static_cast<uint32_t>(send(d, DLVMSG_DEFINE_COLUMN, c1)), host::out::kStatusWrongObject);
            for (int r = 0; r < kRows; ++r) {
                // Unique for each row, since r stays below 40: object 2, row 5 gives 2005. A row
                // that ended up in another object or out of order would be seen.
                n = g * 1000 + r;
                // Dividing by 64 gives values a double holds exactly, so the check below can ask
                // for equality: object 2, row 5 gives 2.078125.
                x = g + r / 64.0;
                // Four digits and the terminator fill the 5 bytes. The largest sum is 299 + 39 =
                // 338, so the remainder never changes the number here.
                std::snprintf(text, sizeof text, "%04d", (g + r) % 10000);
                ASSERT_EQ(send(d, DLVMSG_ADD_ROW, none), 0);
                n = -1;  // written after the call: never in a row
                x = -1;
                // Overwrites the four digits and leaves the terminator in place.
                std::memcpy(text, "????", 4);
            }
            ASSERT_EQ(send(d, DLVMSG_CLOSE, none), 0);
            EXPECT_EQ(static_cast<uint32_t>(send(d, DLVMSG_ADD_ROW, none)), host::out::kStatusWrongObject);
            ZDLVREF ref = 0;
            std::vector<ZDLVATTR> pub = {ref_out_item(DLVATTR_REF_OUT, &ref), text_item(DLVATTR_TEMPLATE, literal("x")),
                                         object_item(DLVATTR_DATA_OBJECT, d), object_item(DLVATTR_HANDLE, nullptr)};
            // The object is already closed when it is published, the reverse of the order in the
            // fixture's test. Even with a template that is unknown, the reference and the handle
            // are given out.
            EXPECT_EQ(static_cast<uint32_t>(send(manager, DLVMSG_PUBLISH, pub)), host::out::kStatusUnknownTemplate);
            EXPECT_EQ(ref, static_cast<ZDLVREF>(g + 1));
            uint64_t handle;
            // Copied out before pub is sent a second time, since HANDLE is an out item of that
            // list.
            std::memcpy(&handle, pub[3].value.bytes, 8);
            EXPECT_EQ(handle, static_cast<uint64_t>(g + 1));
            EXPECT_EQ(static_cast<uint32_t>(send(manager, DLVMSG_PUBLISH, pub)), host::out::kStatusWrongObject)
                << "published once";
            std::vector<ZDLVATTR> rel = {object_item(DLVATTR_HANDLE, nullptr)};
            std::memcpy(rel[0].value.bytes, &handle, 8);
            EXPECT_EQ(send(manager, DLVMSG_RELEASE, rel), 0);
            // A handle is good for one release; sent again it is unknown.
            EXPECT_EQ(static_cast<uint32_t>(send(manager, DLVMSG_RELEASE, rel)), host::out::kStatusWrongObject);
        }
        host::out::note_by_groups_end();
        const host::out::Store& store = *host::out::step_store();
        ASSERT_EQ(store.objects().size(), static_cast<size_t>(kGroups));
        // The 300 BY groups have a section each, and the step itself has two more: one before the
        // first BY group and one after the last.
        ASSERT_EQ(store.sections().size(), static_cast<size_t>(kGroups + 2));
        for (int g = 0; g < kGroups; ++g) {
            const host::out::Object& o = store.objects()[static_cast<size_t>(g)];
            ASSERT_EQ(o.name, "T" + std::to_string(g));
            ASSERT_EQ(o.rows.size(), static_cast<size_t>(kRows));
            EXPECT_TRUE(o.closed && o.placed);
            for (int r = 0; r < kRows; ++r) {
                char want[5];
                std::snprintf(want, sizeof want, "%04d", (g + r) % 10000);
                ASSERT_EQ(o.rows[static_cast<size_t>(r)][0].i, g * 1000 + r);
                ASSERT_EQ(o.rows[static_cast<size_t>(r)][1].d, g + r / 64.0);
                // LENGTH was 5, so the stored text includes the terminator, which has to be added
                // to the four digits for the comparison.
                ASSERT_EQ(o.rows[static_cast<size_t>(r)][2].text, std::string(want, 4) + '\0');
            }
        }
        EXPECT_EQ(store.published_object(1), -1) << "released";
        th.end_step();
    }
    // Both settings were made outside the hosts, so they are put back for the tests that run after
    // this one.
    host::out::set_kept_memory_limit(usual);
    host::threads::set_thread_count(0);
}
// A text made before, of any length, gets its item again wherever the module sends
// it from (a graph's tick lists come again for every series), and a text that
// differs gets an item of its own.
TEST_F(Delivery, ATextSentAgainGetsItsItemAgain) {
    // The second text drops the first '7' and adds an '8', so both are 300 bytes long and differ
    // in the last byte alone. A comparison that looked at the length and the beginning would take
    // them for the same.
    const std::string ticks(300, '7'), other = ticks.substr(1) + "8";
    struct Case {
        const char* what;
        std::string first, again;
        bool same;
    };
    const Case cases[] = {
        {"short", "Lag", "Lag", true},
        {"long", ticks, ticks, true},
        {"long, one byte apart", ticks, other, false},
        {"a prefix", ticks, ticks.substr(0, 200), false},
    };
    for (const Case& c : cases) {
        // copies at other addresses: only the bytes tell them apart
        const std::string first = c.first, again = c.again;
        const auto* a = static_cast<const host::out::TextItem*>(literal(std::string_view(first)));
        const auto* b = static_cast<const host::out::TextItem*>(literal(std::string_view(again)));
        // Compares the addresses of the items, not their contents: the same text must give the
        // very same item.
        EXPECT_EQ(a == b, c.same) << c.what;
        // Read after both items were made, so it also shows that making the second left the first
        // unchanged.
        EXPECT_EQ(std::string_view(a->data, a->size), c.first) << c.what;
        EXPECT_EQ(std::string_view(b->data, b->size), c.again) << c.what;
    }
}

}  // namespace

// Text items and output objects are handed out from blocks of records: every one
// made in the step stays addressable (the first of tens of thousands too), and an
// address that is no item (inside an item, past the last one made, elsewhere) is
// refused.
TEST_F(Delivery, EveryItemOfTheStepStaysAddressable) {
    std::vector<void*> texts;
    // The texts all differ, because a text sent again would get its earlier item and make none.
    for (int k = 0; k < 20000; ++k) texts.push_back(literal("label " + std::to_string(k)));
    std::vector<ZDLVOBJ*> factoids;
    // Created without a name on purpose: a name would make another text item after the last label,
    // and the address tried below as past the end would then be a real item.
    for (int k = 0; k < 9000; ++k) factoids.push_back(create("factoid"));
    // Takes the label as a bare address, so the same call serves for real items and for addresses
    // that are none.
    auto add_entry = [&](ZDLVOBJ* f, void* label) {
        std::vector<ZDLVATTR> it = {text_item(DLVATTR_LABEL, label), int_item(DLVATTR_VALUE, 1)};
        return raw(f, DLVMSG_ADD_ENTRY, it);
    };
    // Old and new texts are paired with factoids far apart. The remainder by 9000 sends text 12345
    // to factoid 3345 and text 19999 to factoid 1999.
    for (size_t k : {size_t{0}, size_t{4095}, size_t{4096}, size_t{12345}, size_t{19999}})
        EXPECT_EQ(add_entry(factoids[k % factoids.size()], texts[k]), 0) << k;
    for (size_t k : {size_t{0}, size_t{4097}, size_t{8999}}) EXPECT_EQ(add_entry(factoids[k], texts[7]), 0) << k;
    // Factoid 4097 was not used by the first loop, so label 7 is its first entry. Factoid 0 got
    // "label 0" there, so for it label 7 is the second.
    EXPECT_EQ(store().objects()[4097].entries.at(0).label, "label 7");
    EXPECT_EQ(store().objects()[0].entries.at(1).label, "label 7");
    // The distance between the first two items made, which follow one another, is taken as the
    // size of an item.
    const size_t item_size = static_cast<char*>(texts[1]) - static_cast<char*>(texts[0]);
    ASSERT_GT(item_size, 1u);
    void* inside = static_cast<char*>(texts[12345]) + 1;
    // One item beyond the last text made. No call to literal() may come between the loop that
    // makes the texts and this check.
    void* past = static_cast<char*>(texts.back()) + item_size;
    int elsewhere = 0;
    for (void* bad : {inside, past, static_cast<void*>(&elsewhere)})
        EXPECT_EQ(static_cast<uint32_t>(add_entry(factoids[1], bad)), host::out::kStatusWrongType);
    // a factoid far back takes its messages until it closes
    std::vector<ZDLVATTR> none;
    // The missing template is reported but the factoid does close, as the refusal of the second
    // CLOSE shows.
    EXPECT_EQ(static_cast<uint32_t>(raw(factoids[5000], DLVMSG_CLOSE, none)), host::out::kStatusUnknownTemplate);
    EXPECT_EQ(static_cast<uint32_t>(raw(factoids[5000], DLVMSG_CLOSE, none)), host::out::kStatusWrongObject);
}
