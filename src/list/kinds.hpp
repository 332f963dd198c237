// Every kind of problem and finding the lister reports, in one table: the
// word that the --json document gives as "kind" (and as end.stop for a
// malformed record), how grave it is, and the text of its line with what
// varies written as <N> (a number), <HEX> (hexadecimal digits), <NAME> (a
// name as the lines show it) or another <WORD>. The document
// (docs/dudozivo-list-json.md) and --help are checked against it, and the
// tests assert every kind.
#pragma once

#include <cstddef>
#include <span>

#include "output.hpp"

namespace dudozivo {

enum class Kind : std::size_t {
    // findings: with --check they fail the run
    duplicate_name,
    duplicate_name_case,
    cut_name,
    fill_not_zero,
    trailing_bytes,
    misaligned,
    ines_cut,
    ines_trainer,
    ines_nes2_size,
    ines_after_chr,
    header_before_start,
    // the record where the walk stopped, by its stop reason
    cut_short,
    unknown_magic,
    name_without_zero,
    ext_without_zero,
    zero_size,
    past_end,
    // the rest of the run
    no_chain,
    start_past_end,
    magic_before_start,
    not_extracted,
    duplicate_not_extracted,
    not_written,
    over_size_limit,
    names_unchecked,
    image_not_read,
    base_not_read,
    directory_not_made,
};

struct KindInfo {
    Kind kind;
    const char* name;        // "duplicate-name"
    Level level;             // finding, error or note
    const char* line;        // the text after "IMAGE: offset N: " (or the whole line of a file's error)
    const char* other_line;  // a second form of the text, or nullptr
    const char* help;        // for a finding: how --help names it
};

std::span<const KindInfo> all_kinds();
const KindInfo& kind_info(Kind kind);
inline const char* kind_name(Kind kind) { return kind_info(kind).name; }

}  // namespace dudozivo
