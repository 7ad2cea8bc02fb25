/*
 * Binds the module to an in-process host and keeps the log empty between hosts: the log outlives
 * each host, so constructor and destructor both clear it.
 */
#include "support/test_host.h"

#include "frame/abi/entry.h"

namespace vmtest {

TestHost::TestHost() : host_(std::make_unique<host::Host>()) {
    host::log().set_sink(nullptr);
    host::log().clear();
    static int cookie;
    mcn_main(host_->record(), &cookie);
}

TestHost::~TestHost() {
    host_.reset();
    host::log().clear();
}

std::string TestHost::log() const { return host::log().text(); }
const std::vector<std::string>& TestHost::traces() const { return host::log().traces(); }
void TestHost::clear_log() { host::log().clear(); }

}  // namespace vmtest
