// Every line the packer writes to standard output.
#pragma once

#include "checksum/checksum.hpp"
#include "image/image.hpp"

namespace dudozivo {

void print_banner();
void print_usage();
// "<JOIN> name ext P:xxxxxxxx C:xxxxxxxx", name and ext padded to 32 and 4.
void print_report(const EntryHeader& header, RomChecksums sums);
void print_done(const char* out_path);

}  // namespace dudozivo
