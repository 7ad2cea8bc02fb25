// The XML writer's pieces: escaping read back through a real parser, XML names,
// the dictionary comparator, number texts, the fragment rule against a fake file,
// creation from real inputs (record length, names, memory), binding, and the
// dictionaries' memory use.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "frame/host_calls.h"
#include "numeric/values.h"
#include "out_support.h"
#include "outputs/xml.h"
#include "support/xml_doc.h"

namespace {

using outtest::OutputTest;
using vmtest::XmlDoc;

// Sizes the text first and then writes it: the call with a null buffer and room 0 only returns the
// length needed, and the second call must return that same length. In attribute mode the four
// characters &<>" need 5+4+4+6 = 19 bytes.
std::string escaped(const std::string& text, XmlEscape mode, bool utf8 = false) {
    int64_t need = escape_xml_text(text.data(), static_cast<int64_t>(text.size()), mode, utf8, nullptr, 0);
    std::string out(static_cast<size_t>(need), '\0');
    int64_t again = escape_xml_text(text.data(), static_cast<int64_t>(text.size()), mode, utf8, out.data(), need);
    EXPECT_EQ(again, need);
    return out;
}

// What a parser reads back from a text written in each of the three places.
struct ReadBack {
    std::string text, attribute, cdata;
};
// Puts one value into an element, an attribute and a CDATA section of a single document and lets
// the parser undo the escaping. The encoding declaration has to agree with `utf8`, since the
// parser decodes the raw bytes by it.
ReadBack read_back(const std::string& value, bool utf8) {
    const std::string head =
        utf8 ? "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>" : "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>";
    XmlDoc d = XmlDoc::parse(head + "<r a=\"" + escaped(value, XmlEscape::Attribute, utf8) + "\"><t>" +
                             escaped(value, XmlEscape::Text, utf8) + "</t><c><![CDATA[" +
                             escaped(value, XmlEscape::CData, utf8) + "]]></c></r>");
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // After a failed parse the texts are still fetched and compared by the caller.
    EXPECT_TRUE(d.ok()) << d.error();
    return {d.text("/r/t"), d.text("/r/@a"), d.text("/r/c")};
}

// The UTF-8 form of a Latin-1 text (libxml2 hands texts back in UTF-8).
std::string utf8_of_latin1(const std::string& s) {
    std::string out;
    // The unsigned type matters: where plain char is signed, 0xE9 would be negative and pass the
    // test for ASCII. As written, 0xE9 gives 0xC0|3 = 0xC3 and then 0x80|0x29 = 0xA9.
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

TEST(XmlEscaping, EveryByteReadsBackOrBecomesTheReplacement) {
    struct Case {
        std::string value;
        std::string latin1_back;  // what the parser gives in all three places (Latin-1 session, as UTF-8)
    };
    // Line ends and tabs are listed because a parser turns a literal CR LF into LF, and literal
    // tabs and line feeds in an attribute into blanks; they come back unchanged only if written as
    // character references. Control bytes XML does not allow come back as one replacement each.
    // The NUL is appended apart, since a plain literal would end there.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a]]>b", "a]]>b"},
        {"]]]]>>", "]]]]>>"},
        {"x & y < z > \"q\" 'p'", "x & y < z > \"q\" 'p'"},
        {"caf\xE9 \xFF\xA0", utf8_of_latin1("caf\xE9 \xFF\xA0")},
        {"line\r\nnext\rend", "line\r\nnext\rend"},
        {"tab\there\nlf", "tab\there\nlf"},
        {std::string("ctl\x01x\x1F", 6) + std::string(1, '\0') + "z",
         "ctl" + kReplacement + "x" + kReplacement + kReplacement + "z"},
        {"", ""},
    };
    for (const Case& c : cases) {
        ReadBack r = read_back(c.value, false);
        EXPECT_EQ(r.text, c.latin1_back) << c.value;
        EXPECT_EQ(r.attribute, c.latin1_back) << c.value;
        EXPECT_EQ(r.cdata, c.latin1_back) << c.value;
    }
}

// Pins the exact bytes, which reading back can't tell apart. In CDATA no reference is recognised,
// so a character that needs one closes the section, stands outside it and opens a new one; "]]>"
// is split between its brackets and the ">" so that it never appears whole. Tab and line feed are
// references in attributes but stay literal in text.
TEST(XmlEscaping, FormsOfTheSpecialCharacters) {
    struct Case {
        const char* value;
        XmlEscape mode;
        const char* want;
    };
    const Case cases[] = {
        {"a]]>b", XmlEscape::CData, "a]]]]><![CDATA[>b"},
        {"a]]>b", XmlEscape::Text, "a]]&gt;b"},
        {"\r", XmlEscape::CData, "]]>&#13;<![CDATA["},
        {"\r", XmlEscape::Text, "&#13;"},
        {"\t\n\r", XmlEscape::Attribute, "&#9;&#10;&#13;"},
        {"\t\n", XmlEscape::Text, "\t\n"},
        {"\x02", XmlEscape::CData, "]]>&#xFFFD;<![CDATA["},
        {"&<>\"", XmlEscape::Attribute, "&amp;&lt;&gt;&quot;"},
        {"&<>\"", XmlEscape::CData, "&<>\""},
    };
    for (const Case& c : cases) EXPECT_EQ(escaped(c.value, c.mode), c.want) << c.value;
}

// Malformed input costs one replacement for each byte: the cut E2 82 gives two, the encoded
// surrogate ED A0 80 three. EF BF BE is well-formed UTF-8 for a code point XML forbids, so the
// whole sequence gives just one.
TEST(XmlEscaping, Utf8SessionReplacesBytesThatAreNotUtf8) {
    struct Case {
        std::string value;
        std::string back;
    };
    const Case cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xE2\x82\xAC and \xF0\x9F\x98\x80", "\xE2\x82\xAC and \xF0\x9F\x98\x80"},
        {"bad \xE9 byte", "bad " + kReplacement + " byte"},
        {"cut \xE2\x82", "cut " + kReplacement + kReplacement},
        {"overlong \xC0\xAF", "overlong " + kReplacement + kReplacement},
        {"surrogate \xED\xA0\x80", "surrogate " + kReplacement + kReplacement + kReplacement},
        {"nonchar \xEF\xBF\xBE", "nonchar " + kReplacement},
    };
    for (const Case& c : cases) {
        ReadBack r = read_back(c.value, true);
        EXPECT_EQ(r.text, c.back) << c.value;
        EXPECT_EQ(r.attribute, c.back) << c.value;
        EXPECT_EQ(r.cdata, c.back) << c.value;
    }
}

TEST(XmlNames, LettersDigitsAndTheSessionsLetters) {
    struct Case {
        std::string name;
        bool utf8;
        bool valid;
    };
    // The same bytes can change their verdict with the encoding: a lone E9 is a letter in Latin-1
    // but malformed in UTF-8. D7 (the multiplication sign) and C2 B1 (plus-minus) decode properly
    // yet are no letters. Colon and the empty name are refused too.
    const Case cases[] = {
        {"REGION", false, true},
        {"_x", false, true},
        {"a1.b-c_d", false, true},
        {"1abc", false, false},
        {"-a", false, false},
        {".a", false, false},
        {"my var", false, false},
        {"a:b", false, false},
        {"", false, false},
        {"x&y", false, false},
        {"\xE9t\xE9", false, true},
        {"a\xD7", false, false},
        {"\xC3\xA9t\xC3\xA9", true, true},
        {"\xE9t\xE9", true, false},
        {"a\xC2\xB1", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_xml_name(c.name.data(), static_cast<int32_t>(c.name.size()), c.utf8), c.valid) << c.name;
}

TEST(XmlDictionary, CompareKeysByKind) {
    // The links stand first, so a pointer to them is also the address of the node, and the offsets
    // taken below lead from it to the key.
    struct Node {
        ZTRENODE links;
        const char* text;
        int32_t number;
        double value;
    };
    const int text_at = static_cast<int>(offsetof(Node, text));
    const int number_at = static_cast<int>(offsetof(Node, number));
    const int value_at = static_cast<int>(offsetof(Node, value));
    const double missing = numeric::ordinary_missing();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int kind;
        int position;
        Node a, b;
        int want;
    };
    // A positive kind is the number of bytes compared, so "abc" and "abcz" are equal under kind 3,
    // and the bytes count as unsigned: E9 sorts after "z". Kind 0 compares 32-bit integers. Kinds
    // -2 and -7 compare doubles but differ on special values: infinity against NaN is equal under
    // -2, while under -7 NaN equals 2.0 and infinity is greater. Kind -5 finds 1.0 and 2.0 equal.
    const Case cases[] = {
        {3, text_at, {{}, "abc", 0, 0}, {{}, "abd", 0, 0}, -1},
        {3, text_at, {{}, "abc", 0, 0}, {{}, "abcz", 0, 0}, 0},
        {1, text_at, {{}, "\xE9", 0, 0}, {{}, "z", 0, 0}, 1},
        {0, number_at, {{}, nullptr, -5, 0}, {{}, nullptr, 3, 0}, -1},
        {0, number_at, {{}, nullptr, 7, 0}, {{}, nullptr, 7, 0}, 0},
        {-2, value_at, {{}, nullptr, 0, missing}, {{}, nullptr, 0, -1e300}, -1},
        {-2, value_at, {{}, nullptr, 0, inf}, {{}, nullptr, 0, nan}, 0},
        {-2, value_at, {{}, nullptr, 0, 2.0}, {{}, nullptr, 0, -inf}, 1},
        {-7, value_at, {{}, nullptr, 0, 1.0}, {{}, nullptr, 0, 2.0}, -1},
        {-7, value_at, {{}, nullptr, 0, nan}, {{}, nullptr, 0, 2.0}, 0},
        {-7, value_at, {{}, nullptr, 0, inf}, {{}, nullptr, 0, 2.0}, 1},
        {-5, value_at, {{}, nullptr, 0, 1.0}, {{}, nullptr, 0, 2.0}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_xml_keys(&c.a.links, &c.b.links, c.kind, c.position), c.want) << "kind " << c.kind;
        // With the arguments swapped the sign must flip; a comparator that failed this would send
        // the same key down different branches of the tree.
        EXPECT_EQ(compare_xml_keys(&c.b.links, &c.a.links, c.kind, c.position), -c.want) << "kind " << c.kind;
    }
}

// Owns the one writer of each test. The writer is freed before the base class takes down the host
// it was created on, and free_xml_writer must accept a pointer that is already null, as TearDown
// also runs when creation failed.
class XmlWriter : public OutputTest {
protected:
    void TearDown() override {
        free_xml_writer(&w_);
        OutputTest::TearDown();
    }
    // A writer for the BY variables of `by` over the input work.<member>.
    int create(const std::string& by, const std::string& member = "t") {
        // The old writer goes before `s_` is replaced, because it was created from the handle and
        // BY variables of the old step.
        free_xml_writer(&w_);
        s_ = read("; by " + by + "; var x;", "work." + member);
        // A value outside the writer's own statuses, so a step that could not be read is not
        // mistaken for a failed creation.
        if (!s_) return -1000;
        return create_xml_writer(qm::host_record()->default_pool, s_->ds[DS_DATA].handle, s_->by_vars, s_->nby, 0, &w_);
    }
    ZTSXML* w_ = nullptr;
};

// A file object whose k-th write fails and whose m-th write warns.
struct FakeFile {
    ZTSFILE head{};
    std::vector<std::string> written;
    int fail_at = 0, warn_at = 0, calls = 0;
    static int32_t write(ZTSFILE* file, const char* text, int32_t length, int32_t mode) {
        auto* f = reinterpret_cast<FakeFile*>(file);
        ++f->calls;
        EXPECT_EQ(mode, 6);
        // Calls count from 1, so the default 0 in `fail_at` or `warn_at` matches no call. A
        // failing write keeps nothing, whereas a warning one keeps its text and returns 3.
        if (f->calls == f->fail_at) return -5;
        f->written.emplace_back(text, static_cast<size_t>(length));
        return f->calls == f->warn_at ? 3 : 0;
    }
    FakeFile() {
        static const ZTSFILEFNS fns = {&FakeFile::write};
        head.fns = &fns;
    }
    std::string all() const {
        std::string s;
        for (const std::string& t : written) s += t;
        return s;
    }
};

// Opens a document by hand, pointing it at the fake file and setting the flag, so that no real
// output file is needed. The file is borrowed, not copied: `f` must outlive the writes.
void attach(ZTSXML* w, FakeFile& f, int doc) {
    ZTSXMLDOC& d = doc == 0 ? w->info : w->tree;
    d.file = &f.head;
    d.open = 1;
}

// The order of the checks shows in the results: a null writer gives -99, then a length of zero or
// less gives 0 even with no document open, and only then does a closed document give -99.
TEST_F(XmlWriter, WriteTextStatuses) {
    EXPECT_EQ(write_xml_text(nullptr, 0, "x", 1), -99);
    ASSERT_EQ(create("region"), 0);
    EXPECT_EQ(write_xml_text(w_, 0, "x", 0), 0) << "nothing to write, even with no document open";
    EXPECT_EQ(write_xml_text(w_, 0, "x", -3), 0);
    EXPECT_EQ(write_xml_text(w_, 0, "x", 1), -99) << "document A is not open";
    EXPECT_EQ(write_xml_text(w_, 1, "x", 1), -99) << "document B is not open";
    FakeFile f;
    attach(w_, f, 1);
    EXPECT_EQ(write_xml_text(w_, 7, "abc", 2), 0) << "any document but 0 is the tree document";
    // The length argument decides, not the terminator: 2 bytes of "abc" are written.
    EXPECT_EQ(f.all(), "ab");
    // Still 0 although earlier calls returned -99 for the closed documents.
    EXPECT_EQ(w_->last_error, 0);
}

TEST_F(XmlWriter, ARoutineGoesOnAfterAFailedFragmentAndReturnsTheLastStatus) {
    ASSERT_EQ(create("region"), 0);
    struct Case {
        int fail_at, warn_at, want;
    };
    // the BY-variable list of one variable without format and label is 17 fragments
    const Case cases[] = {{0, 0, 0}, {3, 0, -12}, {3, 9, 12}, {9, 3, -12}, {0, 17, 12}, {17, 0, -12}};
    for (const Case& c : cases) {
        FakeFile f;
        f.fail_at = c.fail_at;
        f.warn_at = c.warn_at;
        attach(w_, f, 0);
        // One writer serves all the cases, so the recorded statuses of the previous case must be
        // cleared or they would show up in the checks below.
        w_->last_error = w_->last_warning = 0;
        w_->info.write_failed = 0;  // each case is a document of its own
        EXPECT_EQ(write_xml_by_variable_list(w_), c.want) << c.fail_at << " " << c.warn_at;
        EXPECT_EQ(f.calls, 17);
        EXPECT_EQ(static_cast<int>(f.written.size()), c.fail_at ? 16 : 17) << "only the failed fragment is lost";
        EXPECT_EQ(w_->last_error, c.fail_at ? -12 : 0);
        EXPECT_EQ(w_->last_warning, c.warn_at ? 12 : 0);
    }
    // The fake file of the last case has gone out of scope, so the pointer is dropped; with the
    // document closed the routine must return -99.
    w_->info.file = nullptr;
    w_->info.open = 0;
    EXPECT_EQ(write_xml_by_variable_list(w_), -99);
}

TEST_F(XmlWriter, RecordLengthOfTheInformationDocument) {
    write_input("wide", "date,n,c,x\n2020-01-01,1,abc,1\n");
    // The format of `c` is wider than the variable itself (310 against 300), which shows that the
    // width comes from the format.
    vmtest::write_meta(
        dir_, "wide",
        R"({"variables":[{"name":"date","type":"numeric","format":"DATE9."},{"name":"n","type":"numeric"},)"
        R"({"name":"c","type":"character","length":300,"format":"$CHAR310."},{"name":"x","type":"numeric"}]})");
    struct Case {
        const char* by;
        int want;
    };
    // 620 is twice the width of 310, whichever place `c` has in the BY list; with the numeric `n`
    // alone the length is 512.
    const Case cases[] = {{"n c", 620}, {"c n", 620}, {"n", 512}};
    for (const Case& c : cases) {
        ASSERT_EQ(create(c.by, "wide"), 0) << c.by;
        EXPECT_EQ(w_->info.record_length, c.want) << c.by;
    }
    ASSERT_EQ(create("c", "wide"), 0);
    EXPECT_EQ(w_->items[0].value_width, 310);
    EXPECT_EQ(std::string(w_->items[0].format_text.text, static_cast<size_t>(w_->items[0].format_text.length)),
              "$CHAR310.");
}

// A name with a blank is a valid BY variable here but can't be an element name. Creation returns
// -2, leaves the pointer null and issues exactly one message, which names the variable.
TEST_F(XmlWriter, BadBYNameDropsTheWriter) {
    write_input("odd", "date,my region,x\n2020-01-01,a,1\n");
    ASSERT_EQ(create("'my region'n", "odd"), -2);
    EXPECT_EQ(w_, nullptr);
    EXPECT_EQ(vmtest::count_messages(719, 134), 1);
    EXPECT_NE(vmtest::message_text(719, 134).find("my region"), std::string::npos);
}

TEST_F(XmlWriter, CreationFailsCleanlyWhenMemoryRunsShort) {
    EXPECT_EQ(create_xml_writer(nullptr, nullptr, nullptr, 0, 0, &w_), -99);
    s_ = read("; by region; var x;");
    ASSERT_NE(s_, nullptr);
    auto& mem = th.host().memory();
    // Each round lets `which` allocations succeed and fails the next one, so creation is cut short
    // at four different points. Every time it must return -1 and hand back no half-built writer.
    for (int which = 0; which < 4; ++which) {
        const int64_t noted = mem.noted;
        mem.fail_from = mem.allocations + which;
        mem.fail_count = 1;
        int r =
            create_xml_writer(qm::host_record()->default_pool, s_->ds[DS_DATA].handle, s_->by_vars, s_->nby, 0, &w_);
        // Disarmed before the checks, so that the next round starts with working memory.
        mem.fail_from = -1;
        EXPECT_EQ(r, -1) << which;
        EXPECT_EQ(w_, nullptr) << which;
        EXPECT_GT(mem.noted, noted) << "the shortfall is noted " << which;
    }
}

TEST_F(XmlWriter, LookupShortOfMemoryLeavesTheNextGroupAsTheFirst) {
    ASSERT_EQ(create("region"), 0);
    FakeFile f;
    attach(w_, f, 1);
    // Puts the BY value straight into the item's buffer in place of reading a record.
    std::memcpy(w_->items[0].raw_text, "east", 4);
    auto& mem = th.host().memory();
    mem.fail_from = mem.allocations;
    mem.fail_count = 0;
    EXPECT_EQ(begin_xml_by_tree(w_), -1);
    mem.fail_from = -1;
    EXPECT_EQ(w_->last_error, -1);
    EXPECT_EQ(xml_recorded_groups(w_), 0);
    // Nothing may be written before the lookup has succeeded; otherwise the repeated call would
    // open ROOT a second time. The repeat then gets id 0 and counts as the first group.
    EXPECT_TRUE(f.written.empty());
    EXPECT_EQ(begin_xml_by_tree(w_), 0);
    EXPECT_EQ(f.all(), "<ROOT><region id=\"0\">");
    EXPECT_EQ(xml_recorded_groups(w_), 1);
}

// Ids count separately for each variable: p and q get 0, then r and s get 1. The failed switch at
// position 1 leaves element `a` still open for p, so the next call, though it only names position
// 2, has to close and reopen both elements.
TEST_F(XmlWriter, SwitchCarriesItsPositionOverALookupShortOfMemory) {
    write_input("two", "date,a,b,x\n2020-01-01,p,q,1\n");
    ASSERT_EQ(create("a b", "two"), 0);
    FakeFile f;
    attach(w_, f, 1);
    auto set = [&](const char* a, const char* b) {
        w_->items[0].raw_text[0] = a[0];
        w_->items[1].raw_text[0] = b[0];
    };
    set("p", "q");
    ASSERT_EQ(begin_xml_by_tree(w_), 0);
    set("r", "q");
    auto& mem = th.host().memory();
    mem.fail_from = mem.allocations;
    EXPECT_EQ(switch_xml_by_group(w_, 1), -1);
    mem.fail_from = -1;
    set("r", "s");
    f.written.clear();
    EXPECT_EQ(switch_xml_by_group(w_, 2), 0);
    EXPECT_EQ(f.all(), "</b></a><a id=\"1\"><b id=\"1\">") << "the outer element changes too";
    // Positions run from 1 to the number of BY variables, here 2; 0 and 3 are refused.
    EXPECT_EQ(switch_xml_by_group(w_, 0), -99);
    EXPECT_EQ(switch_xml_by_group(w_, 3), -99);
    // The first group and the one successful switch count; the switch that ran out of memory and
    // the two refused ones do not.
    EXPECT_EQ(xml_recorded_groups(w_), 2);
}

// A pool that counts its allocations, over the host's own pool.
struct CountingPool {
    ZTSPOOL head{};
    ZTSPOOL* inner = nullptr;
    int allocations = 0;
    static void* alloc(ZTSPOOL* p, int64_t size, int flags) {
        auto* self = reinterpret_cast<CountingPool*>(p);
        ++self->allocations;
        return pool_alloc(self->inner, size, flags);
    }
    static void release(ZTSPOOL* p, void* block, int64_t size, int) {
        pool_free(reinterpret_cast<CountingPool*>(p)->inner, block, size);
    }
    explicit CountingPool(ZTSPOOL* pool) : inner(pool) {
        static const ZTSPOOLFNS fns = {&CountingPool::alloc, &CountingPool::release};
        head.fns = &fns;
    }
};

TEST_F(XmlWriter, KnownValuesAllocateNothing) {
    write_input("two", "date,a,b,x\n2020-01-01,p,1,1\n");
    s_ = read("; by a b; var x;", "work.two");
    ASSERT_NE(s_, nullptr);
    CountingPool pool(qm::host_record()->default_pool);
    ASSERT_EQ(create_xml_writer(&pool.head, s_->ds[DS_DATA].handle, s_->by_vars, s_->nby, 0, &w_), 0);
    auto set = [&](char a, double b) {
        w_->items[0].raw_text[0] = a;
        w_->items[1].raw_number = b;
    };
    set('p', 1);
    ASSERT_EQ(begin_xml_by_tree(w_), 0);
    const char letters[] = {'p', 'q', 'r'};
    // Because 3 and 5 share no factor, 15 rounds meet every pair of letter and number, and 30
    // rounds meet each pair twice. From then on no value is new to either dictionary.
    for (int k = 0; k < 30; ++k) {
        set(letters[k % 3], k % 5);
        ASSERT_EQ(switch_xml_by_group(w_, 1), 0);
    }
    const int after_all_values = pool.allocations;
    // The same values in another order; each lookup must find its node, so the count stays put
    // over 300 groups.
    for (int k = 0; k < 300; ++k) {
        set(letters[(k * 7) % 3], (k * 3) % 5);
        ASSERT_EQ(switch_xml_by_group(w_, 1), 0);
    }
    EXPECT_EQ(pool.allocations, after_all_values) << "the dictionaries grow with values, never with groups";
    // One id for each distinct value: three letters and the five numbers 0 to 4, not one for each
    // of the groups.
    EXPECT_EQ(w_->items[0].next_id, 3);
    EXPECT_EQ(w_->items[1].next_id, 5);
    // Freed here and not left to TearDown, because `pool` is a local and the writer's blocks go
    // back through it.
    free_xml_writer(&w_);
}

// Stands in for the host's bind service, so its parameters must match that service's signature.
// Its -7 is not passed on: the caller sees -3.
int32_t refuse_bind(void*, int, int, void*, int, int, int, int) { return -7; }

TEST_F(XmlWriter, RefusedBindIsReportedAndRecorded) {
    ASSERT_EQ(create("region"), 0);
    EXPECT_EQ(bind_xml_by_variables(nullptr, &w_), -99);
    EXPECT_EQ(bind_xml_by_variables(w_, nullptr), -99);
    host::ServiceTable& t = th.host().table();
    // The real entry is saved and put back right after the call, before any check, so that later
    // use of the table reaches the true service again.
    void* real = t.get(qm::ServiceInfo<host_ds_read_bind_tag>::vector, qm::ServiceInfo<host_ds_read_bind_tag>::slot);
    QM_HOST_SET(t, host_ds_read_bind, &refuse_bind);
    // Only its address is needed, as a record pointer that is not null; refuse_bind never looks at
    // it.
    int dummy_record = 0;
    const int r = bind_xml_by_variables(w_, &dummy_record);
    t.set(qm::ServiceInfo<host_ds_read_bind_tag>::vector, qm::ServiceInfo<host_ds_read_bind_tag>::slot, real);
    EXPECT_EQ(r, -3);
    EXPECT_EQ(w_->last_error, -3);
}

TEST(XmlNumbers, ShortestTextThatReadsBack) {
    struct Case {
        double value;
        int width;
        const char* want;
    };
    // The width is a minimum: 1234567 is padded on the left to 12, but 1/3 keeps all its 18
    // characters, since cutting them would change the value.
    const Case cases[] = {
        {1.0, 0, "1"},
        {0.1, 0, "0.1"},
        {1893456000.5, 0, "1893456000.5"},
        {1234567.0, 12, "     1234567"},
        {-0.0, 0, "-0"},
        {1.0 / 3.0, 12, "0.3333333333333333"},
    };
    vmtest::TestHost th;
    for (const Case& c : cases) {
        char out[64];
        int n = format_xml_number(c.value, c.width, out, 64);
        const std::string text(out, static_cast<size_t>(n));
        EXPECT_EQ(text, c.want);
        // Comparing bits and not values tells -0.0 from 0.0, which == would call equal. strtod
        // skips the leading blanks of a padded text.
        EXPECT_EQ(std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr)), std::bit_cast<uint64_t>(c.value));
    }
    char out[64];
    // Kept out of the table because a lone "." does not read back as a number; it is padded on the
    // left like the others.
    int n = format_xml_number(numeric::ordinary_missing(), 4, out, 64);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "   .");
}

}  // namespace
