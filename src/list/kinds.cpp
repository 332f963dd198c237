/*
 * Holds the fixed facts about every kind of problem in one constant table, and hands them out
 * either as a whole or one row by its kind. The lookup is plain indexing by the enumeration's
 * value, so it depends on rows and enumerators standing in the same order and number; two
 * compile-time checks enforce that. The texts are patterns whose <...> parts are not filled in
 * here.
 */
#include "kinds.hpp"

namespace dudozivo {
namespace {

// To add a kind, put its enumerator and its row at the same position. Every finding has a help
// text, while errors and notes have nullptr there. Only ines_cut and past_end have a second line:
// an entry of 10 bytes, for one, is shorter than the iNES header, so the second form of ines_cut
// is the one that describes it. Neighbouring string literals without a comma form one string, as
// in duplicate_name_case, so a comma lost between two texts would merge them and shift the fields
// that follow.
constexpr KindInfo KINDS[] = {
    {Kind::duplicate_name, "duplicate-name", Level::finding,
     "name \"<NAME>\" also at offset <N>; a lookup finds only that one", nullptr,
     "two entries of one name and extension"},
    {Kind::duplicate_name_case, "duplicate-name-case", Level::finding,
     "name \"<NAME>\" differs only in letter case from the one at offset <N>; one file on a case-insensitive file "
     "system",
     nullptr, "names that differ only in letter case"},
    {Kind::cut_name, "cut-name", Level::finding, "name \"<NAME>\" is 31 bytes long: probably cut from a longer one",
     nullptr, "a name of 31 bytes (probably cut)"},
    {Kind::fill_not_zero, "fill-not-zero", Level::finding, "fill after the data is not zero", nullptr,
     "fill that is not zero"},
    {Kind::trailing_bytes, "trailing-bytes", Level::finding, "<N> bytes after the end record", nullptr,
     "bytes after the end record"},
    {Kind::misaligned, "misaligned", Level::finding,
     "data at offset <N>, not a multiple of 4 from the start of the file, nor is any entry's after it", nullptr,
     "data not at a multiple of 4 from the start of the file"},
    {Kind::ines_cut, "ines-cut", Level::finding,
     "iNES header announces <N> bytes of PRG and <N> of CHR, the entry holds <N> after the header; the checksums are "
     "zero",
     "iNES entry of <N> bytes, shorter than its 16-byte header; the checksums are zero",
     "a header that announces more than the entry holds"},
    {Kind::ines_trainer, "ines-trainer", Level::finding,
     "iNES trainer: the P checksum covers its 512 bytes and leaves out the last 512 of the PRG area", nullptr,
     "a trainer"},
    {Kind::ines_nes2_size, "ines-nes2-size", Level::finding,
     "NES 2.0 size bits in byte 9 (PRG <N>, CHR <N>) that the checksums' 8-bit counts do not see", nullptr,
     "NES 2.0 size bits"},
    {Kind::ines_after_chr, "ines-after-chr", Level::finding, "<N> bytes after the CHR area", nullptr,
     "bytes after the CHR area"},
    {Kind::header_before_start, "header-before-start", Level::finding,
     "entry header \"<NAME>\" before the start, as the packer writes them, not linked to the chain", nullptr,
     "an entry header in the packer's form before a start that was searched for"},
    {Kind::cut_short, "cut-short", Level::error, "record cut short, <N> of 44 bytes", nullptr, nullptr},
    {Kind::unknown_magic, "unknown-magic", Level::error, "unknown magic number 0x<HEX>", nullptr, nullptr},
    {Kind::name_without_zero, "name-without-zero", Level::error, "name without a zero byte", nullptr, nullptr},
    {Kind::ext_without_zero, "ext-without-zero", Level::error, "extension without a zero byte", nullptr, nullptr},
    {Kind::zero_size, "zero-size", Level::error, "entry of size 0", nullptr, nullptr},
    {Kind::past_end, "past-end", Level::error,
     "size <N> reaches past the end of the image (<N> bytes after the header)",
     "fill after <N> bytes of data reaches past the end of the image", nullptr},
    {Kind::no_chain, "no-chain", Level::error, "no chain of entries found; give -b BASEFILE or --offset N", nullptr,
     nullptr},
    {Kind::start_past_end, "start-past-end", Level::error, "past the end of the image (<N> bytes)", nullptr, nullptr},
    {Kind::magic_before_start, "magic-before-start", Level::note,
     "entry magic number before the start, not linked to the chain", nullptr, nullptr},
    {Kind::not_extracted, "not-extracted", Level::error, "<WHAT> \"<NAME>\" <WHY>, not extracted", nullptr, nullptr},
    {Kind::duplicate_not_extracted, "duplicate-not-extracted", Level::note,
     "not extracted: \"<NAME>\" stands for the entry at offset <N>, the one a lookup finds", nullptr, nullptr},
    {Kind::not_written, "not-written", Level::error, "<PATH>: <REASON>", nullptr, nullptr},
    {Kind::over_size_limit, "over-size-limit", Level::error,
     "<WHAT> ends <N> bytes past the size limit of <N> bytes; the image is <N> bytes too big", nullptr, nullptr},
    {Kind::names_unchecked, "names-unchecked", Level::error,
     "the names' scratch file could not be read back; some duplicate names may be unreported", nullptr, nullptr},
    {Kind::image_not_read, "image-not-read", Level::error, "<PATH>: <REASON>", nullptr, nullptr},
    {Kind::base_not_read, "base-not-read", Level::error, "<PATH>: <REASON>", nullptr, nullptr},
    {Kind::directory_not_made, "directory-not-made", Level::error, "<PATH>: <REASON>", nullptr, nullptr},
};

// The table is in the order of the enumeration, so a kind is its index.
constexpr bool in_order() {
    // Compares each row's own kind with its position. If the rows of cut_name (2) and
    // duplicate_name_case (1) changed places, the loop would return false at index 1.
    for (std::size_t i = 0; i < std::size(KINDS); ++i) {
        if (static_cast<std::size_t>(KINDS[i].kind) != i) return false;
    }
    return true;
}
// A misplaced row stops the build here, instead of giving one kind the name, level and text of
// another.
static_assert(in_order());
// The order check looks only at rows that exist, so rows missing at the end would get past it.
// This one compares the count with the last enumerator: directory_not_made is 27, which calls for
// 28 rows. A kind added after it must take its place in this line.
static_assert(std::size(KINDS) == static_cast<std::size_t>(Kind::directory_not_made) + 1);

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run and the caller has
// nothing to free. Its order is that of the enumeration.
std::span<const KindInfo> all_kinds() { return KINDS; }

// There is no range check: the asserts above cover the named enumerators, but a Kind cast from
// some other number would index outside the table.
const KindInfo& kind_info(Kind kind) { return KINDS[static_cast<std::size_t>(kind)]; }

}  // namespace dudozivo
