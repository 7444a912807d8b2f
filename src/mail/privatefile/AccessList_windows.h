#pragma once

#include "AccessList.h"

#include <windows.h>

namespace orbek {

// A Windows file's owner and access list (DACL) in the form AccessList.h
// decides on: the well-known trustees and the current user are told apart,
// the rights are folded into "reads the content" and "changes it".

// From an open handle (which needs READ_CONTROL); false and `error` (a
// Windows error code) when the system does not give them.
bool ReadAccessList(HANDLE file, AccessList &list, DWORD &error);

// The same for a file or folder named by path.
bool ReadAccessList(const QString &path, AccessList &list, DWORD &error);

} // namespace orbek
