// The host record and its service table: every vector and slot filled with the
// service a family installs or with a stand-in that returns nothing, the record
// rebuilt for each step, the session encoding chosen from ENCODING=, and the state
// released at the end of the program.
#include "host/host.h"
#include "host/files/step_outputs.h"
#include "host/files/temp_files.h"
#include "host/lang/subsession.h"
#include "host/log.h"
#include "host/text.h"
#include "host/transcoders.h"
#include "missing.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

namespace host {

namespace {

Host* g_current = nullptr;

// Result a service that is not real gives: nothing, null, or a negative status.
template <typename R>
R nothing_value() {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (std::is_floating_point_v<R>) {
        return qm_abi::missing_value();
    } else {
        return static_cast<R>(-1);
    }
}

template <int V, int S, typename F>
struct Stub;

template <int V, int S, typename R, typename... P>
struct Stub<V, S, R(P...)> {
    static R call(P...) {
        trace("service " + std::to_string(V) + "/" + std::to_string(S) + " is not available");
        if constexpr (V == 203 && S == 4) return 0;  // next BY group: end of input
        return nothing_value<R>();
    }
};

template <int V, int S, typename R, typename... P>
struct Stub<V, S, R(P..., ...)> {
    static R call(P..., ...) {
        trace("service " + std::to_string(V) + "/" + std::to_string(S) + " is not available");
        return nothing_value<R>();
    }
};

long unknown_service() {
    trace("unknown host service called");
    return -1;
}

struct ObjectSlotStub {
    static long call() {
        trace("host object operation is not available");
        return -1;
    }
};

}  // namespace

void trace(const std::string& text) {
    if (g_current) g_current->traces().push_back(text);
    log().trace(text);
}

ServiceTable::ServiceTable()
    : vectors_(QM_VECTOR_COUNT, std::vector<void*>(QM_SLOT_COUNT, reinterpret_cast<void*>(&unknown_service))),
      vector_ptrs_(QM_VECTOR_COUNT) {
    for (int v = 0; v < QM_VECTOR_COUNT; ++v) vector_ptrs_[v] = vectors_[v].data();
#define QM_HOST_SERVICE(name, V, S, R, PARAMS) vectors_[V][S] = reinterpret_cast<void*>(&Stub<V, S, name##_fn>::call);
#include "host_services.def"
#undef QM_HOST_SERVICE
}

void ServiceTable::set(int vector, int slot, void* fn) { vectors_[vector][slot] = fn; }

bool ServiceTable::is_default(int vector, int slot) const {
    void* fn = vectors_[vector][slot];
    if (fn == reinterpret_cast<void*>(&unknown_service)) return true;
#define QM_HOST_SERVICE(name, V, S, R, PARAMS) \
    if (V == vector && S == slot && fn == reinterpret_cast<void*>(&Stub<V, S, name##_fn>::call)) return true;
#include "host_services.def"
#undef QM_HOST_SERVICE
    return false;
}

ObjectTable::ObjectTable(const char* /*what*/, int slots)
    : slots_(slots, reinterpret_cast<void*>(&ObjectSlotStub::call)) {}

Host::Host() : used_(QM_VECTOR_COUNT, 0) {
    g_current = this;
    build_record();
    install_core_services(table_);
    install_memory_services(table_);
    install_messages_services(table_);
    install_nls_services(table_);
    install_dates_services(table_);
    install_tree_services(table_);
    install_datasets_services(table_);
    install_files_services(table_);
    sub::install_subsession_services(table_);
    install_utility_services(table_);
    install_formats_services(table_);
    install_parser_services(table_);
    install_macro_variable_services(table_);
    install_output_services(table_);
    install_kernel_objects(kernel_);
    // the memory family creates the default allocators
    default_pool_ = make_pool(false, "default");
    second_pool_ = make_pool(false, "second");
    record_.default_pool = default_pool_;
    record_.second_pool = second_pool_;
}

Host::~Host() {
    if (step_.running) end_step();
    end_program();
    destroy_ts_environment(record_.ts_env);
    record_.ts_env = nullptr;
    destroy_pool(default_pool_);
    destroy_pool(second_pool_);
    if (g_current == this) g_current = nullptr;
}

void Host::build_record() {
    record_.vectors = table_.vectors();
    record_.used = used_.data();
    session_.environment_word = 1;
    session_.context_chain = context_chain_a_;
    context_chain_a_[kContextChainNext / sizeof(void*)] = context_chain_b_;
    session_.session_object = &session_object_;
    record_.session = &session_;
    for (int c = 0; c < 256; ++c) {
        upcase_[c] = static_cast<uint8_t>(std::toupper(c));
        uint8_t cls = 0;
        if (std::isupper(c)) cls |= 0x1;
        if (std::islower(c)) cls |= 0x2;
        if (std::isdigit(c)) cls |= 0x4;
        if (!(std::isalnum(c) || c == '_')) cls |= 0x8;
        char_class_[c] = cls;
    }
    record_.upcase = upcase_;
    record_.char_class = char_class_;
    encoding_.multibyte = 0;
    nls_info_.encoding = &encoding_;
    nls_info_.encoding_number = 20;
    record_.nls = &nls_info_;
    record_.current_environment = nullptr;
    kernel_object_.fns = kernel_.kernel.data();
    record_.kernel = &kernel_object_;
    session_object_.registry = registry_.table();
    service_a_.value64 = 0x5341;
    service_a_.value32 = 1;
    service_b_.value64 = 0x5342;
    service_b_.value32 = 2;
    session_object_.service_a = &service_a_;
    session_object_.service_b = &service_b_;
    record_.ts_env = make_ts_environment();
}

void Host::end_program() {
    if (step_.running) end_step();
    registry_.remove_all(&session_object_);
    registry_.release_step_closures();
}

// The session encoding: Windows-1252 under the setting ENCODING=WLATIN1, else
// ISO-8859-1; the table-services environment follows.
void apply_encoding_setting(Host& h) {
    const int32_t number = windows_1252_encoding(current_settings()) ? kEncodingWindows1252 : kEncodingLatin1;
    h.record()->nls->encoding_number = number;
    if (h.record()->ts_env) h.record()->ts_env->encoding_number = number;
}

void Host::begin_step() {
    step_ = StepState{};
    step_.running = true;
    open_pending_outputs();
    apply_encoding_setting(*this);
    memory_.noted = 0;
    memory_.shortfall = 0;
    memory_.reported = false;
    int64_t cap = memory_.cap, fail_from = memory_.fail_from, fail_count = memory_.fail_count;
    apply_memory_settings();
    at_step_end([this, cap, fail_from, fail_count] {
        memory_.cap = cap;
        memory_.fail_from = fail_from;
        memory_.fail_count = fail_count;
        release_step_blocks(default_pool_);
    });
}

void Host::end_step() {
    log().end_group();  // the messages of the group the step ended in are about it
    // the host's insufficient-memory report of the step, an error that fails it
    // (before its outputs are closed)
    int64_t lost = memory_.noted + memory_.shortfall;
    if (lost > 0 && !memory_.reported) {
        log().line("ERROR: Insufficient memory: " + std::to_string(lost) +
                   " bytes requested by the step could not be allocated.");
        step_.error_detected = true;
    }
    // release what the step left: run cleanup in reverse order of registration
    auto fns = std::move(step_end_);
    step_end_.clear();
    for (auto it = fns.rbegin(); it != fns.rend(); ++it) (*it)();
    registry_.release_step_closures();
    // a device or a pipe gets the step's documents now: what it cannot take fails the
    // step before any of its files takes its place
    if (!write_documents_in_place(!step_.failed())) step_.error_detected = true;
    // a closed pipe took what the step wrote to it, or the log lost a line of the
    // step (each is flushed as it is written): the step failed
    if (!closed_pipe().empty() || log().write_error() != 0) step_.error_detected = true;
    // the step's last check is done: its outputs take their places, or none does
    commit_pending_outputs(!step_.failed());
    procedure_context() = nullptr;
    step_.running = false;
}

const SettingStore& current_settings() {
    static const SettingStore fallbacks;
    return g_current ? g_current->settings() : fallbacks;
}

Host& current() { return *g_current; }
Host* current_host() { return g_current; }

}  // namespace host
