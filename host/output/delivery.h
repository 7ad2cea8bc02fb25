// The host's output delivery: the output objects the module drives by numbered
// messages (output interface, manager, groups, factoids, data objects), the text
// items, the step's store and where the rendered output goes (a text listing and,
// when asked for, one HTML report per run).
//
// Two files define it: doors.cpp the doors to the run's output (configure, finish,
// reset, graphics_on, write_listing_text), protocol.cpp the output objects' calls and
// what the step's thread notes of them (step_store, last_step_store, the BY groups).
#pragma once

#include <cstdint>
#include <string>

#include "host/output/store.h"

namespace host::out {

// Statuses of the output delivery; each has a text for host_report_status.
enum : uint32_t {
    kStatusMissingItem = 0x8001F801u,     // a required item is missing
    kStatusUnknownTag = 0x8001F802u,      // an item tag the message does not take
    kStatusWrongType = 0x8001F803u,       // an item of the wrong type
    kStatusWrongObject = 0x8001F804u,     // the object cannot take the message
    kStatusInjected = 0x8001F805u,        // DLVFAIL= failed the call
    kStatusUnknownTemplate = 0x8001F835u  // rendered generically; only logged
};

// Where the run's output goes. An empty listing path is standard output; an empty
// report path writes no HTML report, and then the host produces no graphics.
struct Settings {
    std::string listing_path;
    std::string html_path;
    std::string encoding;  // "windows-1252" or anything else for ISO-8859-1
    // Keep each step's whole store until the step ends (for tests that read
    // last_step_store); otherwise the output is rendered as the step goes, BY group
    // by BY group, and what is rendered is forgotten.
    bool keep_store = false;
};
// Sets up the run's output. The listing and the report are created or replaced only
// when a step has something to write: each step's part takes its place at the step's
// end, with the step's other outputs. false with a reason when it cannot be set up.
bool configure(const Settings& settings, std::string& err);
// Finishes the run's output: a device's report is written, the listing closed
// (standard output is flushed). False when a printed file could not be written (an
// ERROR in the log).
bool finish();
// Back to an unconfigured host: the output of later steps is kept, not rendered.
void reset();
// True when the run writes an HTML report.
bool graphics_on();

// Writes text to the run's listing as it stands (PROC PRINT of sub-sessions); an
// unconfigured host writes it nowhere.
void write_listing_text(const std::string& text);

// The store of the running step, null when the step started no output delivery.
Store* step_store();
// The store of the last step whose output ended, null before the first. When the
// host renders as the step goes (configured without keep_store) it holds only what
// was not yet forgotten.
const Store* last_step_store();

// BY groups of the input: a new group with its heading ("store=harbour ..."), the
// first `first` bytes of it naming the first BY variable and its value, and the end
// of the input (output after it belongs to the step).
void note_by_group(const std::string& heading, size_t first = 0);
void note_by_groups_end();

}  // namespace host::out
