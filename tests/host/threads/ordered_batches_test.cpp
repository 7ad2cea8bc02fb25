// Ordered batches on the worker pool: each batch worked on once, by a worker or by
// the owner when it would otherwise wait; written strictly in the order handed over
// by the one thread that finds no other writing; taken from the front by the owner
// without a write function; dropped batches never worked on unless a worker had
// started them, and those waited for before the batches go.
#include "host/threads/ordered_batches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/threads/workers.h"

namespace {

using host::threads::OrderedBatches;

struct Item {
    int number = 0;
    std::thread::id worked_by;
    int works = 0;
};

// Holds every worker in a task of its own until released, so that the batches
// handed over meanwhile wait for a thread to take them up.
class Held {
public:
    explicit Held(int workers) : state_(std::make_shared<State>()) {
        for (int k = 0; k < workers; ++k)
            host::threads::run_on_worker([s = state_] {
                std::unique_lock<std::mutex> g(s->m);
                ++s->holding;
                s->cv.notify_all();
                s->cv.wait(g, [&] { return s->released; });
            });
        std::unique_lock<std::mutex> g(state_->m);
        state_->cv.wait(g, [&] { return state_->holding == workers; });
    }
    ~Held() {
        std::lock_guard<std::mutex> g(state_->m);
        state_->released = true;
        state_->cv.notify_all();
    }

private:
    // shared with the tasks, which may wake after this is gone
    struct State {
        int holding = 0;
        bool released = false;
        std::mutex m;
        std::condition_variable cv;
    };
    std::shared_ptr<State> state_;
};

class OrderedBatchesTest : public ::testing::Test {
protected:
    void use_threads(int n) {
        host::threads::set_thread_count(n);
        ASSERT_EQ(host::threads::workers(), n - 1);
    }
    void TearDown() override { host::threads::set_thread_count(0); }
};

TEST_F(OrderedBatchesTest, EveryBatchIsWorkedOnOnceAndWrittenInOrder) {
    struct Case {
        int threads;
        bool owner_writes;
        size_t most;
    };
    for (const Case c : {Case{2, true, 2}, Case{4, true, 6}, Case{4, false, 3}, Case{8, false, 1}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, most " + std::to_string(c.most));
        use_threads(c.threads);
        std::vector<int> written;
        std::atomic<int> writers{0};
        std::atomic<bool> overlapped{false};
        {
            OrderedBatches<Item> batches(
                [](Item& it) {
                    // later batches often finish first
                    std::this_thread::sleep_for(std::chrono::microseconds((7 - it.number % 7) * 40));
                    ++it.works;
                },
                [&](Item& it) {
                    if (writers.fetch_add(1) != 0) overlapped = true;
                    EXPECT_EQ(it.works, 1);
                    written.push_back(it.number);
                    writers.fetch_sub(1);
                },
                c.owner_writes);
            for (int k = 0; k < 200; ++k) {
                Item it;
                it.number = k;
                batches.hand_over(it, c.most);
            }
            batches.wait_all();
            EXPECT_EQ(written.size(), 200u);
        }
        EXPECT_FALSE(overlapped.load());
        for (size_t k = 0; k < written.size(); ++k) ASSERT_EQ(written[k], static_cast<int>(k));
    }
}

TEST_F(OrderedBatchesTest, TheOwnerWorksOnBatchesRatherThanWaitForBusyWorkers) {
    use_threads(2);
    std::vector<Item> written;
    const std::thread::id owner = std::this_thread::get_id();
    OrderedBatches<Item> batches([](Item& it) { it.worked_by = std::this_thread::get_id(); },
                                 [&](Item& it) { written.push_back(it); });
    {
        Held held(1);
        for (int k = 0; k < 10; ++k) {
            Item it;
            it.number = k;
            batches.hand_over(it, 2);
        }
        // the two left in the order wait for a thread: the owner's wait takes them up
        batches.wait_all();
    }
    ASSERT_EQ(written.size(), 10u);
    for (size_t k = 0; k < written.size(); ++k) {
        EXPECT_EQ(written[k].number, static_cast<int>(k));
        EXPECT_EQ(written[k].worked_by, owner);
    }
}

TEST_F(OrderedBatchesTest, TheOwnerWaitingWithoutHelpLeavesEveryBatchToTheWorkers) {
    use_threads(3);
    const std::thread::id owner = std::this_thread::get_id();
    OrderedBatches<Item> batches([](Item& it) {
        it.worked_by = std::this_thread::get_id();
        ++it.works;
    });
    std::vector<Item> taken;
    {
        // the workers busy when the owner starts waiting: it waits, and does not take
        // the batches up itself
        auto held = std::make_unique<Held>(2);
        for (int k = 0; k < 6; ++k) {
            Item it;
            it.number = k;
            batches.hand_over(it);
        }
        std::thread release([&held] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            held.reset();
        });
        for (int k = 0; k < 6; ++k) {
            auto g = batches.lock();
            ASSERT_TRUE(batches.wait_front(g, false));
            Item it;
            EXPECT_TRUE(batches.pop_front(g, it));
            taken.push_back(it);
        }
        release.join();
    }
    ASSERT_EQ(taken.size(), 6u);
    for (size_t k = 0; k < taken.size(); ++k) {
        EXPECT_EQ(taken[k].number, static_cast<int>(k));
        EXPECT_EQ(taken[k].works, 1);
        EXPECT_NE(taken[k].worked_by, owner);
    }
}

TEST_F(OrderedBatchesTest, WithoutAWriteTheOwnerTakesTheFrontAndDropsWhatItNoLongerWants) {
    use_threads(3);
    std::atomic<int> worked{0};
    OrderedBatches<Item> batches([&](Item& it) {
        ++it.works;
        ++worked;
    });
    {
        Held held(2);
        for (int k = 0; k < 6; ++k) {
            Item it;
            it.number = k;
            batches.hand_over(it);
        }
        auto g = batches.lock();
        ASSERT_EQ(batches.size(g), 6u);
        EXPECT_EQ(batches.front(g).number, 0);
        EXPECT_EQ(batches.back(g).number, 5);
        batches.drop_front(g);
        batches.drop_back(g);
        // no thread has started the front: it is left to the caller, undone
        Item first;
        EXPECT_FALSE(batches.pop_front(g, first));
        EXPECT_EQ(first.number, 1);
        EXPECT_EQ(first.works, 0);
    }
    // the rest worked on (here or on the workers), taken in order
    for (int expected = 2; expected <= 4; ++expected) {
        auto g = batches.lock();
        ASSERT_TRUE(batches.wait_front(g));
        Item it;
        EXPECT_TRUE(batches.pop_front(g, it));
        EXPECT_EQ(it.number, expected);
        EXPECT_EQ(it.works, 1);
    }
    auto g = batches.lock();
    EXPECT_FALSE(batches.wait_front(g));
    // the dropped ones (0 and 5) and the one taken undone (1) never worked on
    EXPECT_EQ(worked.load(), 3);
}

TEST_F(OrderedBatchesTest, BatchesBeingWorkedOnAreWaitedForWhenTheOrderGoes) {
    use_threads(4);
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> started{0}, finished{0};
        {
            OrderedBatches<Item> batches([&](Item&) {
                ++started;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++finished;
            });
            for (int k = 0; k < 8; ++k) batches.hand_over(Item{});
        }
        // none started after the order went, none left running
        EXPECT_EQ(started.load(), finished.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(started.load(), finished.load());
    }
}

}  // namespace

#ifndef NDEBUG
// The lock a member is given is the instance's own: another instance's, or one
// released, is a fault of the caller's, stopped where the threads' checks are built.
TEST(OrderedBatchesDeathTest, AMemberGivenAnotherInstancesLockStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OrderedBatches<Item> a([](Item&) {}), b([](Item&) {});
    a.hand_over(Item{});
    EXPECT_DEATH((void)a.front(b.lock()), "ours");
    EXPECT_DEATH(
        {
            auto g = a.lock();
            g.unlock();
            a.drop_all(g);
        },
        "ours");
    auto g = a.lock();
    EXPECT_EQ(a.size(g), 1u);
}
#endif
