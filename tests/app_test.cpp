/*
 * Runs a table of argument lists through read_options and compares both paths and the end_record
 * flag with the expected values. Rows are independent, and a failed EXPECT doesn't stop the loop,
 * so one run reports every mismatching row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.hpp"

namespace {

struct OptionCase {
    std::vector<const char*> args;
    const char* base;  // null: the path is missing
    const char* out;
    bool end_record;
};

TEST(OptionPass, Table) {
    // Expected when the option is absent; a trailing option without its value gives null instead,
    // so {"-o"} keeps this base but has no output path.
    const char* def_base = "./bin/base.bin";
    const char* def_out = "./tobu.bin";
    const OptionCase cases[] = {
        {{"a.nes"}, def_base, def_out, false},
        {{"-c", "-b", "b.bin", "-o", "o.bin", "a.nes"}, "b.bin", "o.bin", true},
        {{"a.nes", "-o", "x", "b.nes", "-o", "y"}, def_base, "y", false},  // last one counts
        {{"-base", "b.bin", "-cx", "-output", "o.bin"}, "b.bin", "o.bin", true},  // second byte only
        {{"-bfoo", "bar"}, "bar", def_out, false},
        {{"-o", "-c"}, def_base, "-c", false},      // a value is never an option
        {{"-B", "-C", "-O", "-x", "-"}, def_base, def_out, false},  // case-sensitive, others ignored
        {{"a.nes", "-b"}, nullptr, def_out, false},  // value missing at the end
        {{"-o"}, def_base, nullptr, false},
        {{"-c", "-c"}, def_base, def_out, true},
    };
    for (const auto& c : cases) {
        const auto s = dudozivo::read_options(c.args);
        // Labels failures, e.g. "-c... (6 args)"; the empty check keeps args[0] from being read on
        // an empty list.
        const std::string where = c.args.empty() ? "" : std::string(c.args[0]) + "... (" +
                                                          std::to_string(c.args.size()) + " args)";
        // STREQ compares text, so the pointers themselves may differ.
        if (c.base) EXPECT_STREQ(s.base_path, c.base) << where; else EXPECT_EQ(s.base_path, nullptr) << where;
        if (c.out) EXPECT_STREQ(s.out_path, c.out) << where; else EXPECT_EQ(s.out_path, nullptr) << where;
        EXPECT_EQ(s.end_record, c.end_record) << where;
    }
}

}  // namespace
