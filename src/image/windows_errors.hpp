// The Windows file layers' translation of Windows error codes into errno
// values, for the C runtime's error texts. Windows only.
#pragma once

namespace dudozivo::platform {

// The errno value for a code of GetLastError (a DWORD).
int errno_for_windows_error(unsigned long error);

}  // namespace dudozivo::platform
