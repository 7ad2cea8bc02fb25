// Program submission in a host sub-session, with the relay of its log lines. The
// function check and the information reports are in reports.cpp.
#include "indb/submit.h"

#include <cstring>

#include "frame/host_calls.h"

namespace {

// Writes a failing host call's status and gives the answer of a failed submission.
int failed_call(int status) {
    host_report_status(0, status);
    return 1012;
}

// Runs the program in the sub-session: 0 and the completion status, or the answer
// of the first host call that failed.
int run_program(void* handle, const char* text, int length, int no_relay, int* completion) {
    char result[64] = {};
    int rc = host_subsession_init(handle, 0, 0, 0);
    if (rc == 0) rc = host_subsession_set_text(handle, text, length, result);
    if (rc == 0) rc = host_subsession_prepare(handle, result);
    if (rc != 0) return failed_call(rc);
    void* saved = nullptr;
    void* routing = nullptr;
    if (!no_relay) {
        rc = host_subsession_get_routing(handle, &saved);
        if (rc == 0)
            rc = host_make_callback(reinterpret_cast<void*>(&zsql_relay_log_line), &routing, handle,
                                    qm::globals().cookie);
        if (rc == 0) rc = host_subsession_set_attr(handle, 2, routing);
        if (rc != 0) return failed_call(rc);
    }
    rc = host_subsession_run(handle, 0);
    if (!no_relay) {
        int restored = host_subsession_set_attr(handle, 542, saved);
        if (rc == 0) rc = restored;
    }
    if (routing != nullptr) host_release_callback(routing);
    if (rc == 0) rc = host_subsession_status(handle, completion);
    return rc == 0 ? 0 : failed_call(rc);
}

}  // namespace

int zsql_submit_code(const char* text, int64_t length, int no_relay) {
    if (text == nullptr) return 1;
    if (length == -1) length = static_cast<int64_t>(std::strlen(text));
    if (length <= 0) return 1;
    if (length > INT32_MAX) return 1012;
    ZTSHOST* h = qm::host_record();
    void* handle = nullptr;
    int rc = host_subsession_create(h->session, h->session->session_object, "ZSQL", 4, 1024, &handle);
    if (rc != 0) return failed_call(rc);
    int completion = 0;
    int answer = run_program(handle, text, static_cast<int>(length), no_relay, &completion);
    rc = host_subsession_free(handle);
    if (answer != 0) return answer;
    if (rc != 0) return failed_call(rc);
    return completion;
}

void zsql_relay_log_line(void* /*routing*/, int kind, const char* text, int length) {
    if (kind == 'n' || text == nullptr || length < 0) return;
    // the relayed line is the sub-session's own: written as it stands, then ended
    host_log_write(nullptr, text, length);
    host_log_end_block(0);
}
