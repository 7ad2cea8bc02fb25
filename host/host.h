// The substitute host: the host record, its service table and the session state
// that the service families share.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/options.h"
#include "host/registry.h"
#include "host/settings.h"
#include "host/text.h"
#include "host_services.h"
#include "records.h"

namespace host {

// The table of service vectors. Every slot of every vector is filled: services that
// are not real yet trace their (vector, slot) and return their "nothing" value.
class ServiceTable {
public:
    ServiceTable();
    void set(int vector, int slot, void* fn);
    void* get(int vector, int slot) const { return vectors_[vector][slot]; }
    void* const* const* vectors() const { return vector_ptrs_.data(); }
    bool is_default(int vector, int slot) const;

private:
    std::vector<std::vector<void*>> vectors_;
    std::vector<void* const*> vector_ptrs_;
};

// A function table for host objects (kernel, national-language object, transcoders,
// journals); unfilled slots trace and fail.
class ObjectTable {
public:
    ObjectTable(const char* what, int slots);
    void set(int slot, void* fn) { slots_[slot] = fn; }
    void* const* data() const { return slots_.data(); }
    int size() const { return static_cast<int>(slots_.size()); }

private:
    std::vector<void*> slots_;
};

// Sets a slot from an implementation whose type must match the service's type.
#define QM_HOST_SET(table, name, impl)                                                     \
    do {                                                                                   \
        using info_ = qm::ServiceInfo<name##_tag>;                                         \
        static_assert(std::is_same_v<std::remove_cvref_t<decltype(*(impl))>, info_::type>, \
                      "implementation of " #name " has the wrong type");                   \
        (table).set(info_::vector, info_::slot, reinterpret_cast<void*>(impl));            \
    } while (0)

// Kernel object tables, filled by the families that make them real.
struct KernelTables {
    ObjectTable kernel{"kernel", KERNEL_SLOT_COUNT};
    ObjectTable nls{"nls", NLS_SLOT_COUNT};
    ObjectTable transcoder{"transcoder", 16};
    ObjectTable journal{"journal", 16};
    ObjectTable pool{"pool", 8};
};

// State of the step currently running.
struct StepState {
    bool running = false;
    int number = 0;        // the step's number in the program (0: a step run outside one)
    int max_status = 0;    // largest code reported through host_set_status
    int parse_status = 0;  // parse status stored by the statement parser
    bool error_detected = false;
    int errors = 0;  // error lines written to the log
    int warnings = 0;
    std::vector<std::string> not_built;  // what the step asked for that is not built
    // The step failed: a code above 4, a failed parse, an error found by the host or an
    // error line in the log.
    bool failed() const { return max_status > 4 || parse_status != 0 || error_detected || errors > 0; }
};

// Memory accounting shared by all pools.
struct MemoryState {
    int64_t shortfall = 0;    // not yet collected by host_get_memory_shortfall
    int64_t noted = 0;        // sum passed to host_note_memory_shortfall in this step
    int64_t cap = 0;          // 0: no cap on the bytes held by pools
    int64_t in_use = 0;       // bytes held by pools and by the series store's scratch files in memory
    int64_t scratch = 0;      // of them, the scratch files'
    int64_t allocations = 0;  // allocation requests so far
    int64_t fail_from = -1;   // >= 0: requests with this ordinal and later fail
    int64_t fail_count = 0;   // how many of them fail (0 = all)
    int64_t size = 0;         // memory figure of host_get_memory_size; 0: the default
    bool reported = false;    // the step's insufficient memory is in the log
    // Where blocks of at least kMappedBlockBytes live, in unlinked files ("": the
    // temporary folder of TMPDIR, else /tmp).
    std::string spill_folder;
};

// Blocks this large or larger are kept in an unlinked file of the spill folder,
// mapped shared, so that the kernel can write their pages out and take them back
// (one BY group of many rows holds arrays of gigabytes), and a block that grows is
// mapped larger in place of being copied.  Where the file cannot be made or its
// room reserved, the block is taken from the heap as a smaller one is.
constexpr int64_t kMappedBlockBytes = int64_t{32} << 20;

// The memory figure when neither MEMSIZE nor MEMCAP is set.
constexpr int64_t kDefaultMemorySize = *whole_number(setting_row(Setting::MEMSIZE).fallback, 1, INT64_MAX);

// Reads the memory settings at the start of a step, and takes the WORK folder for the
// spill folder: MEMSIZE=bytes (the memory
// figure), MEMCAP=bytes (at most that many more bytes held by pools in the step),
// MEMFAIL=n or n:count (the n-th allocation request of the step and, with count,
// that many after it fail; without count every later one).
void apply_memory_settings();

// The memory figure of host_get_memory_size: MEMSIZE=, else MEMCAP=, else the default.
int64_t memory_figure();

// Moves the series store's scratch files from memory to disk until `bytes` of the
// memory they hold are given back (or none is left): the memory a pool's request
// needs comes before the scratch files' copies in memory.
void release_scratch_memory(int64_t bytes);

class Host;

// Reads the ENCODING setting into the session encoding at the start of a step.
void apply_encoding_setting(Host& h);

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    ZTSHOST* record() { return &record_; }
    ServiceTable& table() { return table_; }
    KernelTables& kernel_tables() { return kernel_; }
    ZTSSESSION* session_record() { return &session_; }
    void* session_object() { return &session_object_; }

    StepState& step() { return step_; }
    std::vector<std::string>& traces() { return traces_; }
    MemoryState& memory() { return memory_; }

    // host settings (--set NAME=VALUE) and system options (OPTIONS statement)
    SettingStore& settings() { return settings_; }
    SystemOptions& options() { return options_; }
    // Macro variables of the session (%LET), by upper-case name.
    std::map<std::string, std::string>& macro_variables() { return macro_variables_; }

    // Step bracketing: at_step_end registers cleanup run when the step finishes.
    void begin_step();
    void end_step();
    void at_step_end(std::function<void()> fn) { step_end_.push_back(std::move(fn)); }
    size_t step_end_cleanups() const { return step_end_.size(); }

    // Source of the step being run: the statements from PROC to RUN, with the
    // line of the first one, for the statement parser.
    std::string& step_source() { return step_source_; }
    int& step_first_line() { return step_first_line_; }

    // The session registry and the host callbacks.
    Registry& registry() { return registry_; }
    // Deletes every live registry entry, newest first: at the end of a program,
    // while the module that made the entries' destructors is still loaded.
    void end_program();

    // Opens of data sets for input so far (tests read it).
    int64_t& input_opens() { return input_opens_; }

    // Procedure context slot of the session record (where begin_procedure hangs ZTSCTX).
    void*& procedure_context() { return context_chain_b_[kContextSlot / sizeof(void*)]; }

private:
    void build_record();

    ZTSHOST record_{};
    ZTSSESSION session_{};
    ZTSSESSOBJ session_object_{};
    ZTSNLSINFO nls_info_{};
    ZTSENCODING encoding_{};
    ServiceTable table_;
    KernelTables kernel_;
    ZTSOBJECT kernel_object_{};
    void* context_chain_a_[kContextChainFirstBytes / sizeof(void*)]{};
    void* context_chain_b_[kContextChainSecondBytes / sizeof(void*)]{};
    std::vector<uint8_t> used_;
    uint8_t upcase_[256]{};
    uint8_t char_class_[256]{};
    StepState step_;
    MemoryState memory_;
    SettingStore settings_;
    SystemOptions options_;
    std::map<std::string, std::string> macro_variables_;
    std::vector<std::function<void()>> step_end_;
    std::vector<std::string> traces_;
    std::string step_source_;
    int step_first_line_ = 1;
    ZTSPOOL* default_pool_ = nullptr;
    ZTSPOOL* second_pool_ = nullptr;
    Registry registry_;
    ZTSSESSSVC service_a_{};
    ZTSSESSSVC service_b_{};
    int64_t input_opens_ = 0;
};

// The one host of the process (current_host: null before it is made).
Host& current();
Host* current_host();
inline void at_step_end(std::function<void()> fn) { current().at_step_end(std::move(fn)); }

// A pool of the host's allocator. Step-scoped pools (those the module creates) are
// destroyed when the step ends; the record's allocators free at step end what was
// allocated from them during the step and not given back.
ZTSPOOL* make_pool(bool step_scoped, const char* name);
void destroy_pool(ZTSPOOL* pool);
void release_step_blocks(ZTSPOOL* pool);

// Internal trace of the host itself (not-real services, unknown slots).
void trace(const std::string& text);

// Families of services; each sets the slots it makes real.
void install_core_services(ServiceTable& t);
void install_memory_services(ServiceTable& t);
void install_messages_services(ServiceTable& t);
void install_nls_services(ServiceTable& t);
void install_dates_services(ServiceTable& t);
void install_tree_services(ServiceTable& t);
void install_datasets_services(ServiceTable& t);
void install_files_services(ServiceTable& t);
// The step's documents for a device, a pipe or a link (OUTXMLINFO= on /dev/stdout)
// are written there once the step passed its last check, before its files take their
// places: one that cannot be written (a pipe whose reader went away) fails the step.
// Dropped when the step failed. False when one could not be written (dataset/).
bool write_documents_in_place(bool step_succeeded);
void install_utility_services(ServiceTable& t);
// host_get_session_variable and host_free_value over the macro variables (lang/).
void install_macro_variable_services(ServiceTable& t);
void install_formats_services(ServiceTable& t);
void install_parser_services(ServiceTable& t);
void install_output_services(ServiceTable& t);
void install_kernel_objects(KernelTables& k);
void install_kernel_journal(KernelTables& k);
// Kernel pools, journals made through the kernel and the kernel's own journal.
void install_kernel_pools(KernelTables& k);

}  // namespace host
