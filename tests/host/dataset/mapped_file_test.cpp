// The view a data set's file is read through, when the file changes under it: cut
// short (its lost pages read as zeros, on every thread reading it, and the view says
// so), written to in place, or replaced under its name; and a SIGBUS of memory that is
// no view's still ends the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "ds_support.h"
#include "host/dataset/mapped_file.h"

namespace dstest {
namespace {

using View = DataSetTest;

constexpr size_t kPage = 4096;

TEST_F(View, AFileCutShortUnderItsViewReadsZerosAndSaysSo) {
    const std::string file = path("cut.csv");
    write_file("cut.csv", std::string(64 * kPage, 'a'));
    host::ds::MappedFile view;
    std::string err;
    ASSERT_TRUE(view.open(file, err)) << err;
    EXPECT_EQ(view.changed(), "");
    ASSERT_EQ(::truncate(file.c_str(), 10 * kPage + 100), 0);
    // four threads read every byte at once, each meeting the lost pages
    std::vector<size_t> seen(4);
    std::vector<std::thread> readers;
    for (size_t t = 0; t < seen.size(); ++t)
        readers.emplace_back([&, t] {
            for (size_t k = 0; k < view.size(); ++k) seen[t] += view.data()[k] == 'a';
        });
    for (std::thread& r : readers) r.join();
    for (size_t n : seen) EXPECT_EQ(n, 10 * kPage + 100) << "what is left reads as it was, the rest as zeros";
    EXPECT_EQ(view.changed(), "its size went from 262144 to 41060 bytes");
    // grown back to its size, it still lost what the view read as zeros
    ASSERT_EQ(::truncate(file.c_str(), 64 * kPage), 0);
    EXPECT_NE(view.changed(), "");

    // a view made afterwards of a file left alone finds nothing
    write_file("whole.csv", std::string(64 * kPage, 'b'));
    host::ds::MappedFile other;
    ASSERT_TRUE(other.open(path("whole.csv"), err)) << err;
    size_t b = 0;
    for (size_t k = 0; k < other.size(); ++k) b += other.data()[k] == 'b';
    EXPECT_EQ(b, 64 * kPage);
    EXPECT_EQ(other.changed(), "");
}

TEST_F(View, AFileWrittenToOrReplacedIsChanged) {
    const std::string file = path("s.csv");
    struct Case {
        const char* name;
        void (*change)(const std::string& file, const std::string& other);
        const char* says;
    } cases[] = {
        {"written in place, as large as it was",
         [](const std::string& f, const std::string&) {
             const int fd = ::open(f.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "z", 1, 5), 1);
             // a write stamps the file; a time of its own makes it certain on any clock
             const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ASSERT_EQ(::futimens(fd, times), 0);
             ::close(fd);
         },
         "it was written to"},
        {"another file renamed over it",
         [](const std::string& f, const std::string& o) { ASSERT_EQ(std::rename(o.c_str(), f.c_str()), 0); },
         "another file took its name"},
        {"removed", [](const std::string& f, const std::string&) { ASSERT_EQ(::unlink(f.c_str()), 0); },
         "it is no longer there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("s.csv", "a,b\n1,2\n");
        write_file("other.csv", "a,b\n1,2\n");
        host::ds::MappedFile view;
        std::string err;
        ASSERT_TRUE(view.open(file, err)) << err;
        c.change(file, path("other.csv"));
        EXPECT_EQ(view.changed(), c.says);
    }
}

// A SIGBUS of memory that no view holds goes on as it would have gone without the
// views: the process ends (killed by the signal, or a sanitizer's report and exit).
TEST_F(View, ASigbusOutsideEveryViewStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_file("guarded.csv", std::string(4 * kPage, 'a'));
    write_file("plain.csv", std::string(4 * kPage, 'a'));
    const std::string guarded = path("guarded.csv"), plain = path("plain.csv");
    auto ended = [](int status) {
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
    };
    EXPECT_EXIT(
        {
            host::ds::MappedFile view;
            std::string err;
            if (!view.open(guarded, err)) ::_exit(0);
            const int fd = ::open(plain.c_str(), O_RDONLY);
            auto* p = static_cast<volatile const char*>(::mmap(nullptr, 4 * kPage, PROT_READ, MAP_PRIVATE, fd, 0));
            if (::truncate(plain.c_str(), 0) != 0) ::_exit(0);
            static_cast<void>(p[2 * kPage]);
            ::_exit(0);
        },
        ended, "");
}

}  // namespace
}  // namespace dstest
