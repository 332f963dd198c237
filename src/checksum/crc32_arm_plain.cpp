// The AArch64 CPU's features without asking the system: those the compiler
// was told every target CPU has (-march=armv8-a+crc+crypto, say, or a
// system's default such as Apple's); otherwise the portable kernel runs.
#include "crc32_arm_cpu.hpp"

namespace dudozivo::crc {

bool arm_has_pmull() {
#if defined(__ARM_FEATURE_CRYPTO) || defined(__ARM_FEATURE_AES)
    return true;
#else
    return false;
#endif
}

bool arm_has_crc32() {
#if defined(__ARM_FEATURE_CRC32)
    return true;
#else
    return false;
#endif
}

}  // namespace dudozivo::crc
