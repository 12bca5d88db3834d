// Replacing a file whole: the contents, the mode, and what a failure leaves.
#include "kelvo/core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kelvo::core::write_file_atomically;

namespace {

// Each test gets a fresh folder of its own, so names() can be compared with an exact set and a
// leftover temporary shows up as an extra name.
class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kelvo-atomic-XXXXXX").string();
        // mkdtemp fills in the unique part inside the buffer it is given, so tmpl must be a
        // writable string and dir_ is set only after the call.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
        return out;
    }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesTheWholeFileOwnerOnlyAndLeavesNoTemporary) {
    const fs::path target = dir_ / "settings.json";
    // The stream is a temporary object, closed at the end of the statement, so the old text is on
    // disk before the replacement starts.
    std::ofstream(target) << "an older and much longer text than the new one";
    ::chmod(target.c_str(), 0644);

    // The length is given because the text holds a NUL byte: 8 bytes before it, the NUL and 4
    // after it make 13. Without the length the string would end after 8.
    const std::string text("{\"a\":1}\n\0tail", 13);
    auto written = write_file_atomically(target, text);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read(target), text);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file-type bits. The 0644 set above must not survive the replacement.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names(), std::set<std::string>{"settings.json"});
}

TEST_F(AtomicFileTest, FailuresNameTheStepAndLeaveTheTargetAndNoTemporary) {
    struct Case {
        const char* what;
        fs::path target;
        std::string temporary; // "" for the default name
        std::string step;
    };
    fs::create_directory(dir_ / "taken");
    std::ofstream(dir_ / "taken" / "inside") << "kept";
    const std::vector<Case> cases = {
        // A file cannot be renamed over a folder.
        {"folder in the way", dir_ / "taken", "", "rename over target"},
        {"custom name, folder in the way", dir_ / "taken", (dir_ / "taken.tmp-XXXXXX").string(), "rename over target"},
        {"missing folder", dir_ / "absent" / "x.json", "", "create temporary file"},
        {"template without a unique part", dir_ / "y.json", (dir_ / "y.tmp").string(), "create temporary file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto written = c.temporary.empty() ? write_file_atomically(c.target, "new")
                                           : write_file_atomically(c.target, "new", c.temporary);
        ASSERT_FALSE(written);
        // rfind with position 0 matches only at the start, so the error must begin with the step
        // and may go on with details.
        EXPECT_EQ(written.error().rfind(c.step, 0), 0u) << written.error();
        // The cases share one folder, so a temporary left by one case would also fail the ones
        // after it.
        EXPECT_EQ(names(), std::set<std::string>{"taken"});
        EXPECT_EQ(read(dir_ / "taken" / "inside"), "kept");
    }
}

} // namespace
