// The checks of which thread owns a step's output, built where assertions are on
// (the debug and thread-checking builds): a call of the step's recorded from another
// thread stops there rather than race with the step's own.
#include <gtest/gtest.h>

#include <thread>

#include "host/output/relay.h"
#include "host/output/step.h"

#ifndef NDEBUG
namespace {

TEST(OutputOwnershipDeathTest, AStepsCallRecordedFromAnotherThreadStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    host::out::StepOutput st;
    EXPECT_DEATH(std::thread([&] { host::out::record(st, host::out::Rec::End, 0); }).join(), "on_step_thread");
    EXPECT_DEATH(std::thread([&] { host::out::drain_output(st); }).join(), "on_step_thread");
}

}  // namespace
#endif
