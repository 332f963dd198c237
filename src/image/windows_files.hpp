// What the Windows file layers share: the translation of Windows error codes
// into errno values, for the C runtime's error texts, and the check for
// names that Windows maps to devices. Windows only.
#pragma once

#include "program.hpp"

namespace dudozivo::platform {

// True when the path names a device (NUL, CON, COM1, also with an extension
// or a directory in front), which comes out of the path conversion as
// \\.\NAME. Such a name is never opened: a serial port or the console could
// block or be read from.
bool names_device(const char* path);

}  // namespace dudozivo::platform
