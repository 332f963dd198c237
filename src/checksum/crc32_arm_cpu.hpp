// Which of the AArch64 kernels' instructions this CPU has: asked of Linux in
// crc32_arm_linux.cpp, or known from the compiler's target in
// crc32_arm_plain.cpp (other systems, and DUDOZIVO_PORTABLE_POSIX).
#pragma once

namespace dudozivo::crc {

bool arm_has_pmull();  // PMULL, of the cryptographic extension
bool arm_has_crc32();  // CRC32X and CRC32B

}  // namespace dudozivo::crc
