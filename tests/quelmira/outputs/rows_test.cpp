// The small row routines: filling a row array, and a failed OUT= replay.
#include "numeric/values.h"
#include "out_support.h"
#include "outputs/outputs.h"

namespace {

using outtest::OutputTest;

TEST(FillDoubleArray, CountsAndResults) {
    struct Case {
        int32_t count;
        int32_t result;
    };
    const Case cases[] = {{5, 2}, {4, 2}, {1, 0}, {0, -1}, {-3, -4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        double a[6] = {1, 1, 1, 1, 1, 1};
        EXPECT_EQ(fill_double_array(7.5, a, c.count), c.result);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], i < c.count ? 7.5 : 1.0) << i;
    }
}

class Replay : public OutputTest {};

// A store that cannot be replayed raises the return code to 1020 and reports it;
// without an OUT= handle nothing is replayed at all.
TEST_F(Replay, FailureRaisesTheReturnCode) {
    ZTSPROC* s = read("out=work.o; var x y;");
    void* a = s->store_a;
    s->store_a = nullptr;
    s->group.out_values = s->group.in_values = nullptr;
    EXPECT_NE(write_out_from_store(s), 0);
    EXPECT_EQ(s->rc, 1020);
    s->store_a = a;

    s = read("; var x y;");
    s->ds[DS_OUT].handle = nullptr;
    s->store_a = nullptr;
    EXPECT_EQ(write_out_from_store(s), 0);
    EXPECT_EQ(s->rc, 0);
}

}  // namespace
