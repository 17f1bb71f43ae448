// Processor features, the floating-point set-up, and the primitives every layer uses:
// the trace sink and the fill and move routines.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/export.h"

enum {
  GLS_PROCESSOR_MMX = 0x02,
  GLS_PROCESSOR_SSE = 0x08,
  GLS_PROCESSOR_SSE2 = 0x10,
  GLS_PROCESSOR_SSE3 = 0x20,
  // The SHA-256 instructions (with the SSSE3 and SSE4.1 shuffles their use needs).
  GLS_PROCESSOR_SHA = 0x40,
};

extern "C" {
// 0 detects the processor afresh; any other value becomes the enabled set unchanged.
ESL_EXPORT void glsEnableProcessorType(std::uint32_t type);
ESL_EXPORT void glsDisableProcessorType(std::uint32_t type);
ESL_EXPORT std::uint32_t glsGetEnabledProcessorType(void);
}

// Diagnostic texts of the library (code page 932). Discarded unless a caller installed a
// sink; the command-line tool installs one to show the library's own reason for a failure.
typedef void (*PFUNC_ESL_TRACE)(const char* text);
void ESLTrace(const char* text);
PFUNC_ESL_TRACE ESLSetTraceSink(PFUNC_ESL_TRACE sink);  // returns the previous sink

// Byte fill and overlap-safe byte copy. Blocks of 128 bytes or more take a streaming
// (non-temporal) path when SSE is enabled, so that large copies do not displace the cache.
void ESLFillMemory(void* destination, std::uint8_t value, std::size_t count);
void ESLMoveMemory(void* destination, const void* source, std::size_t count);

// Start-up pieces, called by the library lifecycle.
void ESLDetectProcessor(std::uint32_t type);  // 0: detect; otherwise take `type` as it is
void ESLSetupFloatingPoint(void);             // per thread

// The library's vector routines, one implementation per instruction set; the table in use
// follows the enabled processor type (SSE when enabled, x87 otherwise).
struct ESLVectorRoutines {
  const char* name;  // "SSE" or "x87"
  // Inner product of two 4-element vectors.
  float (*InnerProduct4)(const float* a, const float* b);
};
const ESLVectorRoutines& ESLGetVectorRoutines(void);
