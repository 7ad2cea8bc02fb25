// The step end closes what the step left open: outputs are written (or removed
// after a failure), and an output that was never defined leaves no file.
#include "ds_support.h"
#include "host/dataset/dataset.h"

namespace dstest {
namespace {

using StepEnd = DataSetTest;

// Defines one numeric column x and writes the given rows, leaving the data set open.
ZTSDSHANDLE* open_output(const std::string& member, const std::vector<double>& rows, double* x) {
    std::string err;
    ZTSDSHANDLE* h = host::create_output("", member, host::DataSetOptions{}, err);
    EXPECT_NE(h, nullptr) << err;
    void* list = nullptr;
    EXPECT_EQ(host_ds_define_begin(static_cast<void*>(h), 1, 0, &list), 0);
    ZTSVARDESC d;
    host_ds_variable_init(static_cast<void*>(&d));
    d.name = "x";
    d.name_length = 1;
    d.type = VARTYPE_NUMERIC;
    d.length = 8;
    EXPECT_EQ(host_ds_variable_add(list, static_cast<void*>(&d), 0, x, 8, 0, 0), 0);
    EXPECT_EQ(host_ds_define_end(list), 0);
    for (double v : rows) {
        *x = v;
        host_ds_write_next(list, 0);
        ZTSDSHANDLE* field = h;
        zds_write(&field, nullptr);
    }
    return h;
}

TEST_F(StepEnd, UnclosedOutputsAreWritten) {
    host_.begin_step();
    double x = 0;
    open_output("left", {1, 2}, &x);
    EXPECT_FALSE(exists("left.csv"));  // nothing is in place before the close
    host_.end_step();
    EXPECT_EQ(read_file("left.csv"), "x\n1\n2\n");
    EXPECT_TRUE(exists("left.meta.json"));
    EXPECT_EQ(host::last_created_data_set(), "WORK.LEFT");
}

TEST_F(StepEnd, AFailedStepLeavesNoPartialOutput) {
    write_data_set("keep", {ColumnSpec{"x", true, 8, "", "", 0, 0, {7}, {}}});
    host_.begin_step();
    double x = 0;
    open_output("keep", {1, 2, 3}, &x);
    host_.host().step().error_detected = true;
    host_.end_step();
    // the old data set stays as it was; the temporary file is gone
    EXPECT_EQ(read_file("keep.csv"), "x\n7\n");
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
    EXPECT_NE(log().find("WARNING: The data set WORK.KEEP was not written because the step ended with an error"),
              std::string::npos)
        << log();
}

// An output replaces the data set it names: a plain file pair, a CSV that is a
// link (the link is replaced, the file it named is left alone) and a CSV path
// that is a folder (nothing is replaced, the step reports the rename).
TEST_F(StepEnd, AnOutputReplacesTheDataSetItNames) {
    write_data_set("plain", {ColumnSpec{"x", true, 8, "", "", 0, 0, {7}, {}}});
    write_file("target.csv", "x\n5\n");
    fs::create_symlink(path("target.csv"), path("linked.csv"));
    fs::create_directory(path("folder.csv"));
    host_.begin_step();
    double x = 0;
    for (const char* member : {"plain", "linked", "folder"}) open_output(member, {1, 2}, &x);
    host_.end_step();
    // the folder cannot be replaced, so the step's other outputs are put back
    EXPECT_EQ(read_file("plain.csv"), "x\n7\n");
    EXPECT_TRUE(fs::is_symlink(path("linked.csv")));
    EXPECT_EQ(read_file("target.csv"), "x\n5\n");
    EXPECT_TRUE(fs::is_directory(path("folder.csv")));
    EXPECT_NE(log().find("folder.csv failed"), std::string::npos) << log();
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
}

TEST_F(StepEnd, BadInputLeavesNoPartialOutput) {
    write_file("broken.csv", "a,b\n1\n");
    host_.begin_step();
    double x = 0;
    open_output("result", {1, 2}, &x);
    ZTSDSOPEN o{};
    std::memcpy(o.libref, "WORK    ", 8);
    o.member_length = 6;
    std::memset(o.member, ' ', sizeof o.member);
    std::memcpy(o.member, "BROKEN", 6);
    o.open_flags = 0x4000001;
    void* h = nullptr;
    EXPECT_LT(host_ds_open(&h, static_cast<void*>(&o)), 0);
    host_.end_step();
    EXPECT_NE(log().find("ERROR: The data set WORK.BROKEN cannot be opened: line 2 of"), std::string::npos) << log();
    EXPECT_FALSE(exists("result.csv"));
}

TEST_F(StepEnd, NeverDefinedOutputLeavesNoFile) {
    host_.begin_step();
    std::string err;
    ZTSDSHANDLE* h = host::create_output("", "ghost", host::DataSetOptions{}, err);
    ASSERT_NE(h, nullptr);
    void* list = nullptr;
    ASSERT_EQ(host_ds_define_begin(static_cast<void*>(h), 1, 32, &list), 0);  // begun, never ended
    // a definition without a data set accepts columns and writes nothing
    void* nolist = nullptr;
    ASSERT_EQ(host_ds_define_begin(nullptr, 1, 0, &nolist), 0);
    double x = 0;
    ZTSVARDESC d;
    host_ds_variable_init(static_cast<void*>(&d));
    d.name = "TIME";
    d.name_length = 4;
    d.type = VARTYPE_NUMERIC;
    d.length = 8;
    EXPECT_EQ(host_ds_variable_add(nolist, static_cast<void*>(&d), 0, &x, 8, 0, 0), 0);
    EXPECT_EQ(host_ds_define_end(nolist), 0);
    EXPECT_EQ(host_ds_write_next(nolist, 0), 0);
    host_.end_step();
    EXPECT_FALSE(exists("ghost.csv"));
    EXPECT_FALSE(exists("ghost.meta.json"));
}

TEST_F(StepEnd, AFailedWriteRemovesTheOutputWithAnError) {
    double x = 0;
    ZTSDSHANDLE* h = open_output("full", {}, &x);
    // the temporary file now lives on a device without room
    host::ds::DataSet* ds = host::ds::data_set_of(h);
    ASSERT_NE(std::freopen("/dev/full", "wb", ds->file), nullptr);
    void* list = ds->record.get();
    int failed_writes = 0;
    for (int i = 0; i < 200000; ++i) {
        x = i * 1.000001;
        host_ds_write_next(list, 0);
        ZTSDSHANDLE* field = h;
        if (zds_write(&field, nullptr) < 0) ++failed_writes;
    }
    EXPECT_GT(failed_writes, 1);
    // every failed write is answered, but the log says it once
    std::string l = log();
    EXPECT_NE(l.find("ERROR: Writing to the data set WORK.FULL failed"), std::string::npos) << l;
    EXPECT_EQ(l.find("Writing to the data set WORK.FULL"), l.rfind("Writing to the data set WORK.FULL"));
    host::close_data_set(h);
    EXPECT_FALSE(exists("full.csv"));
    EXPECT_NE(log().find("ERROR: The data set WORK.FULL was not written because a write to"), std::string::npos)
        << log();
}

TEST_F(StepEnd, AfterWriteCommitsTheRow) {
    double x = 0;
    ZTSDSHANDLE* h = open_output("info", {}, &x);
    void* list = host::ds::data_set_of(h)->record.get();
    for (double v : {5.0, 6.0}) {
        x = v;
        ASSERT_EQ(host_ds_write_next(list, 0), 0);
        ZTSDSHANDLE* slot = h;
        ASSERT_EQ(host_ds_after_write(&slot), 0);
    }
    host::close_data_set(h);
    EXPECT_EQ(read_file("info.csv"), "x\n5\n6\n");
}

TEST_F(StepEnd, DumpShowsMetadataAndRows) {
    write_data_set("shown",
                   {ColumnSpec{"d", true, 8, "Day", "DATE", 9, 0, {0, 1}, {}},
                    ColumnSpec{"t", false, 4, "", "", 0, 0, {}, {"a,b", "c"}}},
                   "Shown");
    std::ostringstream out;
    std::string err;
    ASSERT_TRUE(host::dump_data_set("work.shown", out, err)) << err;
    EXPECT_EQ(out.str(),
              "Data set WORK.SHOWN\nLabel: Shown\nObservations: 2\nVariables: 2\n"
              "  1 d numeric 8 format=DATE9. label=\"Day\"\n  2 t character 4\n"
              "Rows:\nd,t\n1960-01-01,\"a,b\"\n1960-01-02,c\n");
}

}  // namespace
}  // namespace dstest
