// An in-process host with the module bound, for tests.
#pragma once
#include <memory>
#include <string>
#include <vector>

// Tests call the services through the module's own forwarders.
#include "frame/host_calls.h"
#include "host/host.h"
#include "host/log.h"

namespace vmtest {

class TestHost {
public:
    TestHost();
    ~TestHost();

    host::Host& host() { return *host_; }
    ZTSHOST* record() { return host_->record(); }

    // Everything the log received since the host was made (or cleared).
    std::string log() const;
    const std::vector<std::string>& traces() const;
    void clear_log();

    // Brackets a step as the command does.
    void begin_step() { host_->begin_step(); }
    void end_step() { host_->end_step(); }

private:
    std::unique_ptr<host::Host> host_;
};

}  // namespace vmtest
