// The host side of custom intervals: the standing transcoders, registry entries with
// destructors, callbacks and journals, the extension loader, the interval store and
// the INTERVALDS setting of the OPTIONS statement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/abi/interval_store.h"
#include "frame/journal.h"
#include "host/extensions.h"
#include "host/kernel_journal.h"
#include "host/program.h"
#include "host/transcoders.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

// Room and result are counted in bytes, not characters. The transcoder is fetched from the host
// record at each call, so a change of session encoding between two calls is picked up.
int32_t to_utf16(ZTSHOST* h, const std::string& text, char16_t* out, int64_t room_bytes, int64_t* bytes) {
    ZTSOBJECT* t = h->ts_env->to_utf16;
    return reinterpret_cast<ZTSTSCONVERTFN>(t->fns[ZTSTS_SLOT_CONVERT])(
        t, text.data(), static_cast<int64_t>(text.size()), out, room_bytes, bytes, nullptr);
}
int32_t from_utf16(ZTSHOST* h, const std::u16string& text, char* out, int64_t room, int64_t* bytes) {
    ZTSOBJECT* t = h->ts_env->from_utf16;
    // The source length is in bytes too, hence two for each UTF-16 unit.
    return reinterpret_cast<ZTSTSCONVERTFN>(t->fns[ZTSTS_SLOT_CONVERT])(
        t, text.data(), static_cast<int64_t>(text.size() * 2), out, room, bytes, nullptr);
}

TEST(StandingTranscoders, SessionEncodingBothWays) {
    vmtest::TestHost th;
    ZTSHOST* h = th.record();
    ASSERT_NE(h->ts_env, nullptr);
    EXPECT_EQ(h->ts_env->encoding_number, h->nls->encoding_number);
    char16_t wide[8];
    int64_t bytes = 0;
    EXPECT_EQ(to_utf16(h, "a\xe9\x80", wide, sizeof wide, &bytes), 0);
    EXPECT_EQ(bytes, 6);
    EXPECT_EQ(wide[1], u'\u00e9');
    EXPECT_EQ(wide[2], u'\u0080') << "ISO-8859-1 keeps the C1 bytes";
    // Room for 4 bytes holds two units, while all six characters need 12. The call reports the
    // full need even though it stops early, so a caller can size a second try.
    EXPECT_EQ(to_utf16(h, "abcdef", wide, 4, &bytes), host::kTranscodeShort);
    EXPECT_EQ(bytes, 12) << "the bytes needed";
    EXPECT_EQ(wide[1], u'b') << "what fits is written";
    char narrow[8];
    EXPECT_EQ(from_utf16(h, u"a\u00e9", narrow, sizeof narrow, &bytes), 0);
    EXPECT_EQ(std::string(narrow, 2), "a\xe9");
    // The euro sign has no ISO-8859-1 byte. A question mark takes its place and the return code
    // tells this apart from a clean conversion.
    EXPECT_EQ(from_utf16(h, u"a\u20ac", narrow, sizeof narrow, &bytes), host::kTranscodeSubst);
    EXPECT_EQ(std::string(narrow, 2), "a?");
    EXPECT_EQ(from_utf16(h, u"abc", narrow, 2, &bytes), host::kTranscodeShort);
    EXPECT_EQ(bytes, 3);
    ZTSOBJECT* t = h->ts_env->from_utf16;
    // Three bytes are one and a half UTF-16 units, so the input is refused as malformed.
    EXPECT_EQ(reinterpret_cast<ZTSTSCONVERTFN>(t->fns[ZTSTS_SLOT_CONVERT])(t, u"ab", 3, narrow, 8, &bytes, nullptr),
              host::kTranscodeBad)
        << "an odd UTF-16 byte count";

    // Windows-1252 under ENCODING=WLATIN1
    th.host().settings().set(host::Setting::ENCODING, "wlatin1");
    // The changed setting is checked only once a step has begun. The record then shows the new
    // encoding in both the NLS data and the standing transcoders.
    th.begin_step();
    EXPECT_EQ(h->nls->encoding_number, host::kEncodingWindows1252);
    EXPECT_EQ(h->ts_env->encoding_number, host::kEncodingWindows1252);
    EXPECT_EQ(to_utf16(h, "\x80\x81\x9f\xe9", wide, sizeof wide, &bytes), 0);
    EXPECT_EQ(wide[0], u'\u20ac');
    EXPECT_EQ(wide[1], u'\u0081') << "an unassigned byte keeps its code point";
    EXPECT_EQ(wide[2], u'\u0178');
    EXPECT_EQ(wide[3], u'\u00e9');
    EXPECT_EQ(from_utf16(h, u"\u20ac\u0081\u0178", narrow, sizeof narrow, &bytes), 0);
    EXPECT_EQ(std::string(narrow, 3), "\x80\x81\x9f");
    // Byte 0x80 already stands for the euro sign here, so U+0080 can't fall back to its own value
    // as U+0081 does.
    EXPECT_EQ(from_utf16(h, u"\u0080", narrow, sizeof narrow, &bytes), host::kTranscodeSubst)
        << "U+0080 has no byte in windows-1252";
    th.end_step();
}

TEST(StandingTranscoders, KernelTranscoderAnswersTheSameCodes) {
    vmtest::TestHost th;
    ZTSOBJECT* nls = static_cast<ZTSOBJECT*>(th.record()->kernel->fns[KERNEL_SLOT_NLS_OBJECT]);
    // Unlike the standing transcoders, this one is handed to the caller, who destroys it through
    // its own slot at the end of the test.
    ZTSTRANSCODER* t = reinterpret_cast<ZTSNLSTRANSCODERFN>(nls->fns[NLS_SLOT_TRANSCODER])(nls, 20, 0, 0);
    auto convert = reinterpret_cast<ZTSTRCONVERTFN>(t->fns[TRANSCODER_SLOT_CONVERT]);
    char out[4];
    int64_t bytes = 0;
    EXPECT_EQ(convert(t, u"x\u4e00", 4, out, 4, &bytes, 0), host::kTranscodeSubst);
    EXPECT_EQ(std::string(out, 2), "x?");
    EXPECT_EQ(convert(t, u"abcdef", 12, out, 4, &bytes, 0), host::kTranscodeShort);
    EXPECT_EQ(bytes, 6);
    reinterpret_cast<ZTSTRDESTROYFN>(t->fns[TRANSCODER_SLOT_DESTROY])(t);
}

// The destructors are plain functions that get only the session object and an index, so what they
// saw is passed back to the test through these globals.
int g_destructed = 0;
int32_t g_destructed_index = -1;
void* g_destructed_object = nullptr;
void count_destructor(void* session_object, int32_t index) {
    ++g_destructed;
    g_destructed_index = index;
    auto* so = static_cast<ZTSSESSOBJ*>(session_object);
    g_destructed_object = registry_entry_object(static_cast<ZTSREGTABLE*>(so->registry), index);
}
std::vector<int> g_order;
// Reads the int behind the entry, so the objects registered with it must still be alive when the
// program ends.
void order_destructor(void* session_object, int32_t index) {
    auto* so = static_cast<ZTSSESSOBJ*>(session_object);
    g_order.push_back(*static_cast<int*>(registry_entry_object(static_cast<ZTSREGTABLE*>(so->registry), index)));
}

// Follows who owns a destructor closure: the step does until a registry entry adopts it, and from
// then on it lives as long as the entry.
TEST(RegistryEntries, DestructorsRunOnDeleteAndAtTheProgramEnd) {
    vmtest::TestHost th;
    void* so = th.record()->session->session_object;
    int object = 1;
    th.begin_step();
    void* closure = nullptr;
    ASSERT_EQ(host_make_callback(reinterpret_cast<void*>(&count_destructor), &closure, so, nullptr), 0);
    void* step_closure = nullptr;
    ASSERT_EQ(host_make_callback(reinterpret_cast<void*>(&count_destructor), &step_closure, so, nullptr), 0);
    int index = -1;
    ASSERT_EQ(host_registry_create(so, &index, &object, closure), 0);
    // Two closures were made and one was adopted, which leaves one for the step to free.
    EXPECT_EQ(th.host().registry().step_closures(), 1u) << "the entry adopted its destructor";
    th.end_step();
    EXPECT_EQ(th.host().registry().step_closures(), 0u) << "the other closure ended with the step";
    // the destructor closure outlived the step: deleting the entry runs it
    g_destructed = 0;
    ASSERT_EQ(host_registry_delete(so, index), 0);
    EXPECT_EQ(g_destructed, 1);
    EXPECT_EQ(g_destructed_index, index);
    EXPECT_EQ(g_destructed_object, &object) << "the entry still holds its object while it is destroyed";

    // the program's end deletes every live entry, newest first
    int a = 1, b = 2, c = 3;
    // These closures are made outside a step and handed to their entries at once.
    for (int* o : {&a, &b, &c}) {
        void* cl = nullptr;
        ASSERT_EQ(host_make_callback(reinterpret_cast<void*>(&order_destructor), &cl, so, nullptr), 0);
        ASSERT_EQ(host_registry_create(so, &index, o, cl), 0);
    }
    g_order.clear();
    th.host().end_program();
    EXPECT_EQ(g_order, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(th.host().registry().live_entries(), 0);
}

TEST(Journals, CarryTheirHead) {
    vmtest::TestHost th;
    ZTSOBJECT* j = host_journal_create(0, 0);
    auto* head = reinterpret_cast<ZTSJOURNALHEAD*>(j);
    EXPECT_EQ(head->marker, kJournalValidMarker);
    // Starts at a value other than 0 so that the check proves the call wrote the status.
    int32_t status = 5;
    ASSERT_EQ(head->last_status(j, &status), 0);
    EXPECT_EQ(status, 0);
    host::journal_set_status(j, -12);
    ASSERT_EQ(head->last_status(j, &status), 0);
    EXPECT_EQ(status, -12);
    EXPECT_EQ(head->release(j), 0);
}

TEST(Extensions, LoadedByNameOnly) {
    vmtest::TestHost th;
    ZTSOBJECT* kernel = th.record()->kernel;
    auto load = reinterpret_cast<ZTSKLOADEXTFN>(kernel->fns[KERNEL_SLOT_LOAD_EXTENSION]);
    EXPECT_EQ(load(kernel, u"qjecintx", 8, nullptr), nullptr);
    // The length counts, not the terminator: seven characters are only the front of the name and
    // don't match.
    EXPECT_EQ(load(kernel, u"qjecintc", 7, nullptr), nullptr);
    ZTSEXTENSION* x = load(kernel, u"qjecintc", 8, nullptr);
    ASSERT_NE(x, nullptr);
    auto* store = static_cast<ZINTSTORE*>(reinterpret_cast<ZTSEXTCREATEFN>(x->fns[ZTSEXT_SLOT_CREATE])(x, nullptr));
    ASSERT_NE(store, nullptr);

    // The store's operations are untyped slots, so each must be cast to the signature that belongs
    // to its index.
    auto reg = reinterpret_cast<ZINTSTREGISTERFN>(store->ops[ZINTST_OP_REGISTER]);
    auto is_reg = reinterpret_cast<ZINTSTISREGFN>(store->ops[ZINTST_OP_IS_REGISTERED]);
    auto look = reinterpret_cast<ZINTSTLOOKUPFN>(store->ops[ZINTST_OP_LOOK_UP]);
    // the store looks a definition up only when its data set is there
    const auto dir = vmtest::fresh_folder("store");
    vmtest::write_csv(dir, "fiscal", "begin\n0\n10\n");
    std::string err;
    ASSERT_TRUE(host::assign_library("CAL", dir.string(), err)) << err;
    std::u16string name = u"fy", lib = u"cal", mem = u"fiscal";
    // Each name is passed with its length. They are registered in lower case here, while the
    // lookup gives back FY and FISCAL in upper case.
    ZINTSTNAMES r{name.data(), 2, 0, lib.data(), 3, 0, mem.data(), 6, 0};
    th.clear_log();
    ASSERT_EQ(reg(store, &r), 0);
    // an entry that names no data set is kept and refused, once, when it is looked up
    std::u16string bad_name = u"bad", lib9 = u"LONGLIBRF";
    // The libref has 9 characters. Registering still succeeds and logs nothing, because the entry
    // is judged at its first lookup.
    ZINTSTNAMES bad{bad_name.data(), 3, 0, lib9.data(), 9, 0, mem.data(), 6, 0};
    EXPECT_EQ(reg(store, &bad), 0);
    EXPECT_EQ(th.log().find("ERROR"), std::string::npos) << th.log();
    {
        char16_t key[32], l[32], m[32];
        ZINTSTNAMES res{key, -1, 0, l, 0, 0, m, 0, 0};
        EXPECT_EQ(look(store, u"BAD", 3, 1, 0, &res, nullptr, nullptr), kZintStRowsRefused);
        // The second lookup gets the same refusal but must not log it again, which the comparison
        // of the first and last ERROR below confirms.
        EXPECT_EQ(look(store, u"BAD", 3, 1, 0, &res, nullptr, nullptr), kZintStRowsRefused);
    }
    EXPECT_NE(th.log().find("ERROR: The INTERVALDS entry BAD=LONGLIBRF.FISCAL is refused: its libref is longer than 8"),
              std::string::npos)
        << th.log();
    EXPECT_EQ(th.log().find("ERROR"), th.log().rfind("ERROR")) << "said once\n" << th.log();
    int64_t info[6] = {};
    EXPECT_EQ(is_reg(store, u"Fy", 2, info), 0);
    // This query wants the bare entry name in any case: neither a name with a multiplier nor a
    // shorter prefix counts as registered.
    EXPECT_NE(is_reg(store, u"FY3", 3, info), 0);
    EXPECT_NE(is_reg(store, u"F", 1, info), 0);
    char16_t key[32], l[32], m[32];
    // The lookup writes the names into these buffers and sets the lengths. The -1 shows whether
    // the key's length was written at all.
    ZINTSTNAMES res{key, -1, 0, l, 0, 0, m, 0, 0};
    // The numbers repeat what the name says: 3 is the multiplier and 1 is the shift .2 counted
    // from zero. A plain FY goes with 1 and 0.
    ASSERT_EQ(look(store, u"fy3.2", 5, 3, 1, &res, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(key, static_cast<size_t>(res.name_length)), u"FY") << "the key is the entry's name";
    EXPECT_EQ(std::u16string(m, static_cast<size_t>(res.member_length)), u"FISCAL");
    EXPECT_NE(look(store, u"FY3.2", 5, 2, 1, &res, nullptr, nullptr), 0) << "the numbers must be the name's";
    host::set_interval_store_keeps_tables(false);
    ASSERT_EQ(look(store, u"FY", 2, 1, 0, &res, nullptr, nullptr), 0);
    // The lookup itself still succeeds, and the empty key is what tells the caller that no table
    // is kept.
    EXPECT_EQ(res.name_length, 0) << "the test switch keeps no table";
    // The switch is set for the whole host code, not for this store, so it is put back for the
    // tests that follow.
    host::set_interval_store_keeps_tables(true);
    // The store goes before the extension that created it.
    store->release(store);
    x->release(x);
    vmtest::remove_folder(dir);
}

TEST(Options, IntervaldsKeepsTheListText) {
    vmtest::TestHost th;
    std::string list = "(";
    // Builds 403 characters over several lines in mixed case. The setting must keep the
    // parentheses, blanks and line breaks exactly as written.
    for (int i = 1; i <= 25; ++i) list += "Fy" + std::to_string(i) + "=Cal.Fiscal" + (i % 5 == 0 ? "\n  " : " ");
    list += ")";
    host::ProgramOptions options;
    std::string err;
    EXPECT_EQ(host::run_program(th.host(), "options intervalds=" + list + ";\n", options, err), 0) << err;
    EXPECT_EQ(th.host().settings()[host::Setting::INTERVALDS].text, list);
    EXPECT_EQ(host::run_program(th.host(), "options intervalds='A=B.C';", options, err), 0) << err;
    // A quoted value loses its quotes, while a list in parentheses keeps them as part of the text.
    EXPECT_EQ(th.host().settings()[host::Setting::INTERVALDS].text, "A=B.C");
    // A list whose parenthesis is never closed makes the run fail.
    EXPECT_NE(host::run_program(th.host(), "options intervalds=(a=b.c;", options, err), 0);
}

}  // namespace
