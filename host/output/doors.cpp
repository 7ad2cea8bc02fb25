// The doors to the run's output that the command and the steps use (delivery.h):
// setting it up, finishing and resetting it, and text written to the listing as it
// stands. On the step's own thread, between steps or once the relay is drained.
#include <cstdio>
#include <string>

#include "host/host.h"
#include "host/log.h"
#include "host/output/delivery.h"
#include "host/output/printer.h"
#include "host/output/relay.h"
#include "host/output/report.h"
#include "host/output/step.h"

namespace host::out {

bool configure(const Settings& settings, std::string& err) {
    finish();
    RunOutput& r = run();
    r = RunOutput{};
    r.configured = true;
    r.listing.set_path(settings.listing_path);
    r.report.set_path(settings.html_path);
    r.encoding = settings.encoding;
    r.keep_store = settings.keep_store;
    // nothing is created or replaced until a step has something to write
    (void)err;
    return true;
}

bool finish() {
    RunOutput& r = run();
    if (const auto& st = step_slot()) drain_output(*st);
    wait_printed();
    bool ok = true;
    if (r.configured && !r.finished) {
        // a device's report is written now; a next file never finished is dropped
        std::string err;
        if (!r.report.finish(err)) {
            log().line("ERROR: The HTML report cannot be written: " + err + ".");
            ok = false;
        }
        err.clear();
        if (!r.listing.finish(err)) {
            log().line("ERROR: The listing cannot be written: " + err + ".");
            ok = false;
        }
    }
    r.finished = true;
    std::fflush(stdout);
    report_printed_failures();
    return ok;
}

void reset() {
    finish();
    run() = RunOutput{};
}

bool graphics_on() { return run().report.on(); }

namespace {
bool g_listing_ends_with_step = false;  // the running step's end ends its part of the listing
}  // namespace

void write_listing_text(const std::string& text) {
    RunOutput& r = run();
    if (!r.configured || text.empty()) return;
    if (const auto& st = step_slot()) drain_output(*st);
    r.listing_started = true;
    // after what the running step rendered so far
    if (const auto& st = step_slot(); st && st->started) hand_over_printed(*st);
    wait_printed();
    write_to(sink_of(r.listing, "listing"), text);
    Host* h = current_host();
    if (!h || !h->step().running) {
        // outside a step the text is a part of its own
        end_printed(r.listing, "listing");
    } else if (!g_listing_ends_with_step) {
        // within a step it is a part of the step's, which ends with the step also when
        // the step renders nothing of its own (and is then taken with its outputs)
        g_listing_ends_with_step = true;
        h->at_step_end([] {
            g_listing_ends_with_step = false;
            if (const auto& st = step_slot(); st && !st->rendered) {
                drain_output(*st);
                render_step(*st);
            }
            if (run().configured) end_printed(run().listing, "listing");
            report_printed_failures();
        });
    }
    report_printed_failures();
}

}  // namespace host::out
