// The message, status and log services, called through the module's
// forwarding routines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/abi/log_context.h"
#include "frame/host_calls.h"
#include "host/log.h"
#include "host/messages/issued.h"
#include "host/status.h"
#include "support/test_host.h"

namespace {

// The list of issued messages belongs to the process and not to th, so it is emptied for each
// test. SetUp also opens a step, so a test can issue messages at once and check the counts of that
// step.
class MessageServices : public ::testing::Test {
protected:
    void SetUp() override {
        host::clear_issued_messages();
        th.begin_step();
    }
    void TearDown() override { th.end_step(); }

    bool log_has(const std::string& text) const { return th.log().find(text) != std::string::npos; }
    bool traced(const std::string& text) const {
        for (const auto& t : th.traces()) {
            if (t.find(text) != std::string::npos) return true;
        }
        return false;
    }

    vmtest::TestHost th;
};

TEST_F(MessageServices, MessagesCarryTheirSeverityIntoTheLog) {
    // The cast matters: in a variable argument list a plain 3 would be passed as an int and not
    // widened to 64 bits.
    host_message(719, 101, static_cast<int64_t>(3));
    // The 5 is the length of the name, so PRICEXYZ appears in the log as PRICE.
    host_message(719, 3002, 5, "PRICEXYZ");
    host_message(719, 3005);
    EXPECT_TRUE(log_has("NOTE: Series processed: 3.\n")) << th.log();
    EXPECT_TRUE(log_has("WARNING: The variable PRICE is listed more than once")) << th.log();
    EXPECT_TRUE(log_has("ERROR: No analysis variables were given.\n")) << th.log();
    ASSERT_EQ(host::issued_messages().size(), 3u);
    EXPECT_EQ(host::issued_messages()[1].number, 3002);
    EXPECT_EQ(host::issued_messages()[1].severity, 'W');
    EXPECT_EQ(host::issued_messages()[2].severity, 'E');
    // A note counts for neither: of the three messages one is an error and one a warning.
    EXPECT_EQ(th.host().step().errors, 1);
    EXPECT_EQ(th.host().step().warnings, 1);
}

// The command keeps no list of the messages (they grow with the BY groups): each
// still reaches the log and counts against the step, an unknown number included.
TEST_F(MessageServices, MessagesNotKeptStillReachTheLogAndTheCounts) {
    host_message(719, 3005);
    // Switching off also drops what was kept, here the message just issued. Switching on again
    // brings nothing back.
    host::keep_issued_messages(false);
    EXPECT_TRUE(host::issued_messages().empty());
    host_message(719, 3002, 5, "PRICEXYZ");
    host_message(719, 3005);
    host_message(719, 99999);
    host::keep_issued_messages(true);
    EXPECT_TRUE(host::issued_messages().empty());
    EXPECT_TRUE(log_has("WARNING: The variable PRICE is listed more than once")) << th.log();
    EXPECT_TRUE(log_has("Message 719/99999 is not in the catalogue.")) << th.log();
    // Three errors: 3005 before the switch, 3005 after it, and the number that is not in the
    // catalogue.
    EXPECT_EQ(th.host().step().errors, 3);
    EXPECT_EQ(th.host().step().warnings, 1);
    host_message(719, 3005);
    ASSERT_EQ(host::issued_messages().size(), 1u);
    EXPECT_EQ(host::issued_messages()[0].number, 3005);
}

TEST_F(MessageServices, MessageWithDateFormatsAndMissingValues) {
    double missing;
    // This pattern is a NaN that stands for the plain missing value; it is copied by bytes so that
    // no conversion can change it.
    uint64_t bits = 0xFFFFD10000000000ull;
    std::memcpy(&missing, &bits, sizeof missing);
    // The zeros are format numbers, each before its value: 0 and 10.0 print 10, 0 and the missing
    // value print a dot.
    host_message(719, 3025, 3.0, 0, 10.0, 0, missing);
    EXPECT_TRUE(log_has("NOTE: 3 periods lie from START=10 to END=.")) << th.log();
}

TEST_F(MessageServices, UnknownMessageIsAnErrorAndATrace) {
    // The caller gets a negative status; the log and the trace both name the message.
    EXPECT_LT(host_message(719, 9999), 0);
    EXPECT_TRUE(log_has("ERROR: Message 719/9999 is not in the catalogue.")) << th.log();
    EXPECT_TRUE(traced("719/9999"));
    EXPECT_EQ(th.host().step().errors, 1);
}

TEST_F(MessageServices, MessageTextFillsABlankedBuffer) {
    char buf[256];
    std::memset(buf, ' ', sizeof buf);
    int n = host_message_text(buf, 256, 719, 1304);
    EXPECT_EQ(std::string(buf, n), "Last value");
    EXPECT_EQ(buf[n], ' ') << "no terminator in a blank-padded field";

    std::memset(buf, ' ', sizeof buf);
    // The capacity of 8 cuts the text to "The ID v". The result is the count written, not the full
    // length, and the ninth byte stays as it was.
    n = host_message_text(buf, 8, 719, 3001, 4, "DATE");
    EXPECT_EQ(n, 8);
    EXPECT_EQ(std::string(buf, 8), "The ID v");
    EXPECT_EQ(buf[8], ' ');

    // A text that is not in the catalogue gives length 0 and a trace.
    EXPECT_EQ(host_message_text(buf, 256, 719, 1399), 0);
    EXPECT_TRUE(traced("719/1399"));
    EXPECT_FALSE(log_has("Last value")) << "texts are not log lines";
}

TEST_F(MessageServices, FormatTextCutsToTheCapacity) {
    char buf[16];
    // Filled with x so that the checks can tell a byte that was written from one that was not.
    std::memset(buf, 'x', sizeof buf);
    // The result counts the characters without the terminator, which is written here because there
    // is room for it.
    EXPECT_EQ(host_format_text(buf, 16, "<%*s>%li", 3, "abcdef", static_cast<int64_t>(42)), 7);
    EXPECT_STREQ(buf, "<abc>42");
    std::memset(buf, 'x', sizeof buf);
    // Text that fills the capacity gets no terminator: four characters are stored and the fifth
    // byte is still x.
    EXPECT_EQ(host_format_text(buf, 4, "%s", "abcdef"), 4);
    EXPECT_EQ(std::string(buf, 5), "abcdx");
    // A format with an unknown directive gives -1, which cannot be mistaken for a length.
    EXPECT_EQ(host_format_text(buf, 16, "bad %y"), -1);
    EXPECT_TRUE(traced("host_format_text: unknown directive"));
}

TEST_F(MessageServices, StatusKeepsTheMaximum) {
    struct Case {
        std::vector<int> codes;
        int max;
    };
    // The order of the codes does not matter: 0, 2000, 4 leaves 2000, and a later 0 does not lower
    // a 4. Even 3000 does not mark the step as failed.
    const Case cases[] = {
        {{}, 0}, {{4}, 4}, {{4, 0}, 4}, {{0, 2000, 4}, 2000}, {{116, 1016, 3000, 120}, 3000},
    };
    for (const Case& c : cases) {
        // Each case has a step of its own, so the maximum starts from 0 again.
        th.begin_step();
        for (int code : c.codes) host_set_status(code, 0);
        EXPECT_EQ(th.host().step().max_status, c.max);
        EXPECT_FALSE(th.host().step().error_detected);
        th.end_step();
    }
    th.begin_step();
    // A negative code leaves the maximum alone and marks the step as failed instead.
    host_set_status(-5, 0);
    EXPECT_EQ(th.host().step().max_status, 0);
    EXPECT_TRUE(th.host().step().error_detected) << "a failed host status handed on as the step's code";
}

TEST_F(MessageServices, ReportStatusWritesItsText) {
    // Status 0 is success and writes nothing.
    host_report_status(0, 0);
    EXPECT_TRUE(th.log().empty());
    // The top bit decides the severity: with it set the int is negative and the line is an ERROR,
    // while the 7 below gives a WARNING.
    host_report_status(0, static_cast<int>(0x80008026u));
    EXPECT_TRUE(log_has("ERROR: The registry holds no entry of that name.\n")) << th.log();
    host::define_status_text(0x00000007u, "Seven happened.");
    host_report_status(0, 7);
    EXPECT_TRUE(log_has("WARNING: Seven happened.\n")) << th.log();
    // Checked before the unknown status is reported, since the traces gather over the whole test
    // and the same text is expected afterwards.
    EXPECT_FALSE(traced("no text for status"));
    // A status without a text of its own is written in hexadecimal.
    host_report_status(0, static_cast<int>(0x8123ABCDu));
    EXPECT_TRUE(log_has("ERROR: Host status 0x8123ABCD.")) << th.log();
    EXPECT_TRUE(traced("no text for status"));
    // The caller decides what the status means for the step.
    EXPECT_EQ(th.host().step().errors, 0);
    EXPECT_EQ(th.host().step().warnings, 0);
}

TEST_F(MessageServices, InternalErrorsAreTracedAndLogged) {
    host_internal_error("ztrebld: invalid compare %d", 3);
    ASSERT_FALSE(th.traces().empty());
    EXPECT_EQ(th.traces().back(), "ztrebld: invalid compare 3");
    EXPECT_TRUE(log_has("INTERNAL: ztrebld: invalid compare 3\n")) << th.log();
    EXPECT_FALSE(th.host().step().error_detected) << "a trace alone does not fail the step";
}

// A routine that is not built yet fails the step with one error naming it, however
// often it is reached.
TEST_F(MessageServices, RequestsForRoutinesNotBuiltAreErrors) {
    host_internal_error("%s: not built", "emit_graphs");
    host_internal_error("%s: not built", "emit_graphs");
    host_internal_error("%s: not built", "open_session");
    EXPECT_TRUE(th.host().step().error_detected);
    // Three requests but two errors: the second one for emit_graphs adds no error, though it is
    // still traced.
    EXPECT_EQ(th.host().step().errors, 2);
    EXPECT_TRUE(log_has("ERROR: The step asks for emit_graphs, which this version of the procedure does not provide"))
        << th.log();
    EXPECT_TRUE(log_has("ERROR: The step asks for open_session,")) << th.log();
    EXPECT_EQ(th.traces().size(), 3u);
}

TEST_F(MessageServices, LogLinesBlocksAndPages) {
    host_log_line("%3zAt least %g bytes are available.", 1024.0);
    host_log_set_block(0, -1);
    // Pieces of a block join up on one line until a %n or the end of the block: NAME stands alone,
    // and the three blanks from %*.*s come before "piece".
    host_log_block_text("%*s", 4, "NAMEXX");
    host_log_block_text("%n%*.*s%m", 1, 3, " ");
    host_log_block_text("piece");
    host_log_end_block(0);
    // The prefix stays open, and the raw text written next completes the line. The line counts as
    // an error of the step although it was made in two calls.
    host_log_block_text("%1z");
    host_log_write(nullptr, "raw text", 8);
    host_log_set_block(0, 0);
    host_log_diagnostic("No list to print");
    // A new page adds to the page count but puts no line into the log.
    host_new_page(nullptr);
    // One call makes two lines, the second indented by two blanks, and it counts as a single
    // warning.
    host_log_line("%2zfirst%-2nsecond");
    const std::vector<std::string> expected = {
        "NOTE: At least 1024 bytes are available.",
        "NAME",
        "   piece",  // %*.*s pads to the precision: the listing's indent
        "ERROR: raw text",
        "No list to print",
        "WARNING: first",
        "  second",
    };
    EXPECT_EQ(host::log().lines(), expected);
    EXPECT_EQ(host::log().page_count(), 1);
    EXPECT_EQ(th.host().step().errors, 1);
    EXPECT_EQ(th.host().step().warnings, 1);
}

// host_log_format takes a va_list, so a variadic function is needed to build one from ordinary
// arguments.
int format_into(void* context, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = host_log_format(context, format, -1, ap);
    va_end(ap);
    return n;
}

TEST_F(MessageServices, LogFormatIntoACallersContext) {
    char field[16];
    std::memset(field, '#', sizeof field);
    // The capacity of 10 is less than the 16 bytes of field, so a write past it would replace a #.
    ZTSLOGCTX ctx{field, 10, 0, 0, 0};
    host_log_select_context(&ctx);
    host_log_line_begin(&ctx);
    EXPECT_EQ(format_into(&ctx, "%3zn=%i", 12), 10);
    // The ten bytes are the control byte and nine characters. "NOTE: n=12" has ten characters, so
    // its last digit is cut.
    EXPECT_EQ(ctx.length, 10);
    EXPECT_EQ(field[0], 3) << "control byte: the line class";
    EXPECT_EQ(std::string(field + 1, 9), "NOTE: n=1");
    EXPECT_EQ(field[10], '#');

    // Without a context of its own the current one is used; the host's own
    // context writes into the log.
    std::memset(field, '#', sizeof field);
    EXPECT_EQ(format_into(nullptr, "x%d", 5), 2);
    // The literal is a zero byte followed by x and 5: the control byte is 0 for a line without a
    // class. The explicit length is needed, as the string would otherwise end at that zero.
    EXPECT_EQ(std::string(field, 3), std::string("\0x5", 3));
    // Null brings back the host's own context. It also drops the pointer to ctx, which ends with
    // this function.
    host_log_select_context(nullptr);
    format_into(nullptr, "to the log %d", 7);
    host_log_line_begin(nullptr);
    EXPECT_TRUE(log_has("to the log 7\n")) << th.log();
}

TEST(LogSink, WritesToTheSinkAndKeepsACopyWhenAsked) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    host::Log log(f);
    // Asked for before the first line, so that the kept copy and the file can be compared whole.
    log.keep_text(true);
    log.line("one");
    log.append("two ");
    // A newline inside an appended piece ends the line, so "two " and "parts" share one and
    // "three" stays open.
    log.append("parts\nthree");
    // The trace first ends the open line "three". Each of its own lines gets the INTERNAL prefix,
    // yet it is kept as one trace with its newline inside.
    log.trace("inner\nfault");
    // The trace has left no line open, so this adds nothing; an empty line would show in the
    // comparison.
    log.end_line();
    // A stream that was written to must be repositioned before it is read.
    std::rewind(f);
    char buf[256] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    // The log still points at the closed file until set_sink(nullptr) below, so nothing may be
    // written to it in between.
    std::fclose(f);
    const std::string expected = "one\ntwo parts\nthree\nINTERNAL: inner\nINTERNAL: fault\n";
    EXPECT_EQ(std::string(buf, n), expected);
    EXPECT_EQ(log.text(), expected);
    ASSERT_EQ(log.traces().size(), 1u);
    EXPECT_EQ(log.traces()[0], "inner\nfault");
    // with trace lines off a trace is kept but not written (in memory only now)
    log.set_sink(nullptr);
    log.show_traces(false);
    log.trace("hidden");
    log.line("four");
    // The hidden trace is missing from the text but is found in the list of traces.
    EXPECT_EQ(log.text(), expected + "four\n");
    ASSERT_EQ(log.traces().size(), 2u);
    EXPECT_EQ(log.traces()[1], "hidden");
}

// A log with a file holds nothing of what it writes (its memory stays flat however
// long the run), unless asked to; without a file it keeps everything.
TEST(LogSink, KeepsNoTextBesidesItsFile) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    host::Log log(f);
    EXPECT_FALSE(log.keeps_text());
    log.line("NOTE: one");
    log.append("two\nthree");
    log.trace("inner");
    log.end_line();
    // Lines and traces went to the file alone; the read below shows that they were written.
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(log.traces().empty());
    std::rewind(f);
    char buf[256] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    EXPECT_EQ(std::string(buf, n), "NOTE: one\ntwo\nthree\nINTERNAL: inner\n");
    // back to memory only: kept again
    log.set_sink(nullptr);
    log.line("four");
    // Only what is written after the change is held; the earlier lines do not come back from the
    // file.
    EXPECT_EQ(log.text(), "four\n");
    // Closed only after the log has let go of it.
    std::fclose(f);
}

}  // namespace
