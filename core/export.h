// Marks the library functions that the patcher exports under their C names.
#pragma once

#if defined(_WIN32)
#define ESL_EXPORT __declspec(dllexport)
#else
#define ESL_EXPORT
#endif
