// What the other tests take from tests/support about the machine they run
// on: whether the programs run under an emulator, and where their figures
// of resident memory are bounds on them at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The emulator that a cross build's tests run under is seen from inside as
// well, so that a test run under qemu-user by other means (binfmt_misc, a
// command line) knows it too; natively nothing is seen.
TEST(TestSupport, EmulatorIsSeenFromInsideAsTheBuildSaysIt) {
    EXPECT_EQ(emulated_as_proc_shows(), emulator_configured());
    EXPECT_EQ(under_emulator(), emulator_configured());
    if (under_emulator()) {
        EXPECT_NE(resident_memory_not_the_programs(), nullptr);
    }
}

// A bound on resident memory holds only where the figure is the program's
// own: every test states one through the helpers that know where that is,
// none compares the figures itself.
TEST(TestSupport, ResidentMemoryIsBoundedOnlyThroughTheHelpers) {
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(DUDOZIVO_TESTS_DIR)) {
        if (e.path().extension() != ".cpp") continue;
        ++files;
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        for (const char* figure : {"max_rss" "_kib", "ru_max" "rss"}) {  // split, so that this file has neither
            EXPECT_EQ(text.str().find(figure), std::string::npos) << e.path().filename().string() << " reads " << figure;
        }
    }
    EXPECT_GT(files, 5u);
}

}  // namespace
