// Filerefs and external files: the check, open, raw and formatted writes, close,
// and the refusal of a second fileref to an open file.
#include <cstdio>

#include "ds_support.h"
#include "host/files/folder_listing.h"

namespace dstest {
namespace {

using Files = DataSetTest;

TEST_F(Files, WrittenFileReadsBack) {
    std::string err;
    ASSERT_TRUE(host::assign_fileref("xmlout", path("doc.xml"), err)) << err;
    EXPECT_EQ(host_check_fileref("XMLOUT  ", nullptr, nullptr), 0);
    EXPECT_LT(host_check_fileref("NOREF   ", nullptr, nullptr), 0);
    ZTSFILEOPTS opts{};
    opts.mode = 4114;
    opts.kind = 2;
    opts.record_length = 0;
    void* file = nullptr;
    ASSERT_EQ(host_file_open(&file, "xmlout  ", nullptr, &opts), 0);
    auto* f = static_cast<ZTSFILE*>(file);
    ASSERT_EQ(f->fns->write(f, "<?xml version=\"1.0\" ?>", 22, 6), 0);
    ASSERT_EQ(f->fns->write(f, "<TREE>", 6, 6), 0);
    ASSERT_EQ(host_file_write(file, "<N v=\"%d\">%*s</N>", 7, 3, "abcdef"), 0);
    ASSERT_EQ(host_file_close(file), 0);
    EXPECT_EQ(read_file("doc.xml"), "<?xml version=\"1.0\" ?><TREE><N v=\"7\">abc</N>");
}

// A member is found in any case, also when its file appears or goes right after
// the folder was last read, and after the folder has settled.
TEST_F(Files, MembersAreFoundInAnyCaseAsTheFolderChanges) {
    EXPECT_FALSE(host::data_set_exists("WORK", "SALES"));
    write_file("Sales.csv", "x\n1\n");
    EXPECT_TRUE(host::data_set_exists("WORK", "sales")) << "appeared just after the last reading";
    fs::remove(dir_ / "Sales.csv");
    EXPECT_FALSE(host::data_set_exists("WORK", "SALES")) << "removed just after the last reading";
    write_file("OTHER.csv", "x\n1\n");
    ::usleep(120000);  // the folder settles: its listing is kept from now on
    EXPECT_TRUE(host::data_set_exists("WORK", "other"));
    EXPECT_FALSE(host::data_set_exists("WORK", "Sales"));
    write_file("sAlEs.csv", "x\n1\n");
    EXPECT_TRUE(host::data_set_exists("WORK", "SALES")) << "the folder changed after the kept listing";
    EXPECT_TRUE(host::data_set_exists("WORK", "Other"));
}

// The run's own changes are applied to the kept listing as they are made; a file
// another process writes at the same moment is found once the clock tick has passed.
TEST_F(Files, OwnChangesKeepTheListingAndOthersAreSeenAfterATick) {
    write_file("Base.csv", "x\n1\n");
    ::usleep(120000);
    EXPECT_TRUE(host::data_set_exists("WORK", "base"));  // read settled
    write_file(".Own.csv.tmp", "x\n1\n");
    ASSERT_EQ(std::rename(path(".Own.csv.tmp").c_str(), path("Own.csv").c_str()), 0);
    host::ds::note_own_change(path(".Own.csv.tmp"));
    host::ds::note_own_change(path("Own.csv"));
    EXPECT_TRUE(host::data_set_exists("WORK", "OWN"));
    write_file("Theirs.csv", "x\n1\n");  // another process, right after the run's own change
    host::ds::note_own_change(path("Own.csv"));
    ::usleep(120000);
    EXPECT_TRUE(host::data_set_exists("WORK", "THEIRS")) << "seen once the tick has passed";
    fs::remove(dir_ / "Own.csv");
    host::ds::note_own_change(path("Own.csv"));
    EXPECT_FALSE(host::data_set_exists("WORK", "own"));
    EXPECT_TRUE(host::data_set_exists("WORK", "Base"));
}

TEST_F(Files, TwoFilerefsToOneFileAreNotOpenAtOnce) {
    std::string err;
    ASSERT_TRUE(host::assign_fileref("a", path("same.xml"), err));
    ASSERT_TRUE(host::assign_fileref("b", path("./same.xml"), err));
    void* fa = nullptr;
    void* fb = nullptr;
    ZTSFILEOPTS opts{4114, 2, 0, {}};
    ASSERT_EQ(host_file_open(&fa, "A       ", nullptr, &opts), 0);
    auto* f = static_cast<ZTSFILE*>(fa);
    ASSERT_EQ(f->fns->write(f, "written through A", 17, 6), 0);
    ASSERT_EQ(std::fflush(nullptr), 0);
    EXPECT_LT(host_file_open(&fb, "B       ", nullptr, &opts), 0);
    EXPECT_EQ(fb, nullptr);
    EXPECT_NE(log().find("already open through the fileref A"), std::string::npos) << log();
    EXPECT_EQ(host_file_close(fa), 0);
    EXPECT_EQ(read_file("same.xml"), "written through A") << "the refused open leaves the file as it stands";
    EXPECT_EQ(host_file_open(&fb, "B       ", nullptr, &opts), 0);
    EXPECT_EQ(host_file_close(fb), 0);
}

TEST_F(Files, UnknownFilerefOrFolderFails) {
    void* f = nullptr;
    ZTSFILEOPTS opts{4114, 2, 80, {}};
    EXPECT_LT(host_file_open(&f, "NOPE    ", nullptr, &opts), 0);
    std::string err;
    ASSERT_TRUE(host::assign_fileref("deep", path("no/such/dir/x.xml"), err));
    EXPECT_LT(host_file_open(&f, "DEEP    ", nullptr, &opts), 0);
    EXPECT_NE(log().find("The file of fileref DEEP cannot be opened"), std::string::npos) << log();
}

}  // namespace
}  // namespace dstest
