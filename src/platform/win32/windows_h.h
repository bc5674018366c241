// <windows.h> without the A/W macros that collide with the seam's method
// names (CreateDirectory, DeleteFile, LoadLibrary, GetFreeSpace, ...).
// Include this instead of <windows.h> wherever the seam is used too, before
// or after platform.h; call the W functions by their own names.
#ifndef KFP_PLATFORM_WIN32_WINDOWS_H_H_
#define KFP_PLATFORM_WIN32_WINDOWS_H_H_

#include <windows.h>

#endif  // KFP_PLATFORM_WIN32_WINDOWS_H_H_

// Outside the guard: <windows.h> may have been included again since.
#undef CopyFile
#undef CreateDirectory
#undef CreateMutex
#undef OpenMutex
#undef DeleteFile
#undef FindWindow
#undef GetFreeSpace
#undef GetShortPathName
#undef LoadLibrary
#undef MessageBox
#undef MoveFile
#undef PostMessage
#undef RegisterWindowMessage
#undef RemoveDirectory
