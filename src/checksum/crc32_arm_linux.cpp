// The AArch64 CPU's features from Linux's auxiliary vector.
#include <sys/auxv.h>

#include "crc32_arm_cpu.hpp"

namespace dudozivo::crc {

bool arm_has_pmull() { return (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0; }
bool arm_has_crc32() { return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0; }

}  // namespace dudozivo::crc
