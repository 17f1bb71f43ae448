#include "core/processor.h"

#include <cpuid.h>
#include <xmmintrin.h>

#include <cstring>

#include "platform/fault_guard.h"

namespace {

std::uint32_t g_enabledProcessorType = 0;
PFUNC_ESL_TRACE g_traceSink = nullptr;

// ---- processor detection ----

// An 80386 cannot toggle the alignment-check flag (bit 18 of the flags register). The flag
// is restored at once: while it is set, a misaligned access may fault.
bool CanToggleAlignmentCheck() {
#if defined(__x86_64__)
  unsigned long long before, after;
  // Step below the red zone before pushing: the compiler may keep locals there.
  __asm__ __volatile__(
      "subq $128, %%rsp\n\t"
      "pushfq\n\t"
      "popq %0\n\t"
      "movq %0, %1\n\t"
      "xorq $0x40000, %1\n\t"
      "pushq %1\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "popq %1\n\t"
      "pushq %0\n\t"
      "popfq\n\t"
      "addq $128, %%rsp"
      : "=&r"(before), "=&r"(after)
      :
      : "cc", "memory");
#else
  unsigned long before, after;
  __asm__ __volatile__(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x40000, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after)
      :
      : "cc", "memory");
#endif
  return ((before ^ after) & 0x40000) != 0;
}

// All ones in an MMX register by comparing it with itself; 0xFFFFFFFF when MMX works.
std::uint32_t ProbeMmx() {
  std::uint32_t value;
  __asm__ __volatile__(
      "pcmpeqb %%mm0, %%mm0\n\t"
      "movd %%mm0, %0\n\t"
      "emms"
      : "=r"(value)
      :
      : "mm0");
  return value;
}

// SSE register operations, then the SSE integer instruction pinsrw on an MMX register that
// holds all ones; 0xFFFF0000 when SSE works.
std::uint32_t ProbeSse() {
  std::uint32_t value;
  __asm__ __volatile__(
      "xorps %%xmm0, %%xmm0\n\t"
      "xorps %%xmm1, %%xmm1\n\t"
      "cmpeqps %%xmm0, %%xmm0\n\t"
      "movhlps %%xmm0, %%xmm1\n\t"
      "pcmpeqb %%mm0, %%mm0\n\t"
      "pinsrw $0, %1, %%mm0\n\t"
      "movd %%mm0, %0\n\t"
      "emms"
      : "=r"(value)
      : "r"(0u)
      : "xmm0", "xmm1", "mm0");
  return value;
}

// Runs under the fault guard; `found` holds the bits proven so far when a step faults.
void DetectUnderGuard(void* context) {
  std::uint32_t& found = *static_cast<std::uint32_t*>(context);
  if (__get_cpuid_max(0, nullptr) < 1) return;
  unsigned eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  if (edx & (1u << 23)) {
    if (ProbeMmx() == 0xFFFFFFFFu) found |= GLS_PROCESSOR_MMX;
  }
  if (edx & (1u << 25)) {
    if (ProbeSse() != 0xFFFF0000u) return;
    found |= GLS_PROCESSOR_SSE;
    if (edx & (1u << 26)) {
      found |= GLS_PROCESSOR_SSE2;
      if (ecx & 1u) found |= GLS_PROCESSOR_SSE3;
      const bool shuffles = (ecx & (1u << 9)) && (ecx & (1u << 19));  // SSSE3, SSE4.1
      unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
      if (shuffles && __get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, eax7, ebx7, ecx7, edx7);
        if (ebx7 & (1u << 29)) found |= GLS_PROCESSOR_SHA;
      }
    }
  }
}

std::uint32_t DetectProcessor() {
  if (!CanToggleAlignmentCheck()) return 0;
  std::uint32_t found = 0;
  platform::RunFaultGuarded(DetectUnderGuard, &found);
  return found;
}

// ---- vector routines ----

float InnerProduct4X87(const float* a, const float* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

float InnerProduct4Sse(const float* a, const float* b) {
  __m128 p = _mm_mul_ps(_mm_loadu_ps(a), _mm_loadu_ps(b));
  __m128 s = _mm_add_ps(p, _mm_movehl_ps(p, p));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
  return _mm_cvtss_f32(s);
}

const ESLVectorRoutines kX87Routines = {"x87", InnerProduct4X87};
const ESLVectorRoutines kSseRoutines = {"SSE", InnerProduct4Sse};
const ESLVectorRoutines* g_vectorRoutines = &kX87Routines;

void ChooseVectorRoutines() {
  g_vectorRoutines = (g_enabledProcessorType & GLS_PROCESSOR_SSE) ? &kSseRoutines : &kX87Routines;
}

// ---- fill and move helpers ----

inline void Store16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
inline void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void Copy8(std::uint8_t* d, const std::uint8_t* s) {
  std::uint64_t v;
  std::memcpy(&v, s, 8);
  std::memcpy(d, &v, 8);
}
// Four 8-byte moves, all loaded before any is stored: safe for overlap either way.
inline void Copy32(std::uint8_t* d, const std::uint8_t* s) {
  std::uint64_t v[4];
  std::memcpy(&v[0], s, 8);
  std::memcpy(&v[1], s + 8, 8);
  std::memcpy(&v[2], s + 16, 8);
  std::memcpy(&v[3], s + 24, 8);
  std::memcpy(d, &v[0], 8);
  std::memcpy(d + 8, &v[1], 8);
  std::memcpy(d + 16, &v[2], 8);
  std::memcpy(d + 24, &v[3], 8);
}
inline bool Aligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }

}  // namespace

void ESLTrace(const char* text) {
  if (PFUNC_ESL_TRACE sink = g_traceSink) {
    if (text) sink(text);
  }
}

PFUNC_ESL_TRACE ESLSetTraceSink(PFUNC_ESL_TRACE sink) {
  PFUNC_ESL_TRACE previous = g_traceSink;
  g_traceSink = sink;
  return previous;
}

void ESLDetectProcessor(std::uint32_t type) {
  g_enabledProcessorType = type ? type : DetectProcessor();
}

void ESLSetupFloatingPoint(void) {
  // The x87 default: all exceptions masked, round to nearest, 64-bit precision.
  __asm__ __volatile__("fninit");
  if (g_enabledProcessorType & GLS_PROCESSOR_SSE) _mm_setcsr(_mm_getcsr() & ~0x6000u);
}

const ESLVectorRoutines& ESLGetVectorRoutines(void) { return *g_vectorRoutines; }

extern "C" {

void glsEnableProcessorType(std::uint32_t type) {
  ESLDetectProcessor(type);
  ChooseVectorRoutines();
}

void glsDisableProcessorType(std::uint32_t type) {
  g_enabledProcessorType &= ~type;
  ChooseVectorRoutines();
}

std::uint32_t glsGetEnabledProcessorType(void) { return g_enabledProcessorType; }

}  // extern "C"

// The loops must stay as written: the compiler would otherwise turn them into calls to the
// C library's memset and memmove, or widen the 4- and 8-byte steps into vector stores.
#if defined(__clang__)
#define ESL_AS_WRITTEN __attribute__((no_builtin("memset", "memmove", "memcpy")))
#else
#define ESL_AS_WRITTEN                                                                  \
  __attribute__((optimize("no-tree-loop-distribute-patterns", "no-tree-loop-vectorize", \
                          "no-tree-slp-vectorize")))
#endif

ESL_AS_WRITTEN
void ESLFillMemory(void* destination, std::uint8_t value, std::size_t count) {
  auto* d = static_cast<std::uint8_t*>(destination);
  const std::uint32_t v4 = value * 0x01010101u;
  if (count >= 128 && (g_enabledProcessorType & GLS_PROCESSOR_SSE)) {
    if (reinterpret_cast<std::uintptr_t>(d) & 1) {
      *d++ = value;
      --count;
    }
    if (reinterpret_cast<std::uintptr_t>(d) & 2) {
      Store16(d, static_cast<std::uint16_t>(v4));
      d += 2;
      count -= 2;
    }
    while (!Aligned16(d)) {
      Store32(d, v4);
      d += 4;
      count -= 4;
    }
    // A shuffle moves the bits unchanged, whatever float they spell.
    float pattern;
    std::memcpy(&pattern, &v4, 4);
    const __m128 x = _mm_set1_ps(pattern);
    for (; count >= 64; d += 64, count -= 64) {
      _mm_stream_ps(reinterpret_cast<float*>(d), x);
      _mm_stream_ps(reinterpret_cast<float*>(d + 16), x);
      _mm_stream_ps(reinterpret_cast<float*>(d + 32), x);
      _mm_stream_ps(reinterpret_cast<float*>(d + 48), x);
    }
    for (; count >= 16; d += 16, count -= 16) _mm_stream_ps(reinterpret_cast<float*>(d), x);
    _mm_sfence();
  }
  while (count && (reinterpret_cast<std::uintptr_t>(d) & 3)) {
    *d++ = value;
    --count;
  }
  // Four 8-byte steps per round keep the loop overhead off the small fills.
  for (; count >= 32; d += 32, count -= 32) {
    Store32(d, v4);
    Store32(d + 4, v4);
    Store32(d + 8, v4);
    Store32(d + 12, v4);
    Store32(d + 16, v4);
    Store32(d + 20, v4);
    Store32(d + 24, v4);
    Store32(d + 28, v4);
  }
  for (; count >= 8; d += 8, count -= 8) {
    Store32(d, v4);
    Store32(d + 4, v4);
  }
  // At most seven bytes are left.
  if (count & 4) {
    Store32(d, v4);
    d += 4;
  }
  if (count & 2) {
    d[0] = value;
    d[1] = value;
    d += 2;
  }
  if (count & 1) *d = value;
}

// Whole 16-byte blocks with streaming stores to a 16-byte aligned destination, four blocks
// a round; aligned sources are loaded aligned and prefetched 512 bytes ahead. Every block of
// a round is loaded before any of it is stored, so overlapping areas copy correctly.
template <bool kAlignedSource>
inline __m128 Load16(const std::uint8_t* s) {
  const auto* f = reinterpret_cast<const float*>(s);
  return kAlignedSource ? _mm_load_ps(f) : _mm_loadu_ps(f);
}

template <bool kAlignedSource>
ESL_AS_WRITTEN inline void StreamUp(std::uint8_t*& d, const std::uint8_t*& s, std::size_t& count) {
  for (; count >= 64; d += 64, s += 64, count -= 64) {
    if (kAlignedSource) _mm_prefetch(reinterpret_cast<const char*>(s) + 512, _MM_HINT_NTA);
    __m128 a = Load16<kAlignedSource>(s), b = Load16<kAlignedSource>(s + 16),
           c = Load16<kAlignedSource>(s + 32), e = Load16<kAlignedSource>(s + 48);
    auto* df = reinterpret_cast<float*>(d);
    _mm_stream_ps(df, a);
    _mm_stream_ps(df + 4, b);
    _mm_stream_ps(df + 8, c);
    _mm_stream_ps(df + 12, e);
  }
  for (; count >= 16; d += 16, s += 16, count -= 16)
    _mm_stream_ps(reinterpret_cast<float*>(d), Load16<kAlignedSource>(s));
}

// The same downwards: `d` and `s` point just past the blocks still to copy.
template <bool kAlignedSource>
ESL_AS_WRITTEN inline void StreamDown(std::uint8_t*& d, const std::uint8_t*& s,
                                      std::size_t& count) {
  for (; count >= 64; count -= 64) {
    d -= 64;
    s -= 64;
    if (kAlignedSource) _mm_prefetch(reinterpret_cast<const char*>(s) - 512, _MM_HINT_NTA);
    __m128 a = Load16<kAlignedSource>(s), b = Load16<kAlignedSource>(s + 16),
           c = Load16<kAlignedSource>(s + 32), e = Load16<kAlignedSource>(s + 48);
    auto* df = reinterpret_cast<float*>(d);
    _mm_stream_ps(df + 12, e);
    _mm_stream_ps(df + 8, c);
    _mm_stream_ps(df + 4, b);
    _mm_stream_ps(df, a);
  }
  for (; count >= 16; count -= 16) {
    d -= 16;
    s -= 16;
    _mm_stream_ps(reinterpret_cast<float*>(d), Load16<kAlignedSource>(s));
  }
}

ESL_AS_WRITTEN
void ESLMoveMemory(void* destination, const void* source, std::size_t count) {
  auto* d = static_cast<std::uint8_t*>(destination);
  auto* s = static_cast<const std::uint8_t*>(source);
  if (d == s || count == 0) return;
  const bool streaming = count >= 128 && (g_enabledProcessorType & GLS_PROCESSOR_SSE);
  if (s > d) {
    // Upwards: every chunk is loaded before the stores that may overlap it.
    if (streaming) {
      while (!Aligned16(d)) {
        *d++ = *s++;
        --count;
      }
      if (Aligned16(s)) {
        StreamUp<true>(d, s, count);
      } else {
        StreamUp<false>(d, s, count);
      }
      _mm_sfence();
    }
    for (; count >= 32; d += 32, s += 32, count -= 32) Copy32(d, s);
    for (; count >= 8; d += 8, s += 8, count -= 8) Copy8(d, s);
    while (count) {
      *d++ = *s++;
      --count;
    }
    return;
  }
  // Downwards, from the last byte: the destination lies above the source.
  d += count;
  s += count;
  if (streaming) {
    while (!Aligned16(d)) {
      *--d = *--s;
      --count;
    }
    if (Aligned16(s)) {
      StreamDown<true>(d, s, count);
    } else {
      StreamDown<false>(d, s, count);
    }
    _mm_sfence();
  }
  for (; count >= 32; count -= 32) {
    d -= 32;
    s -= 32;
    Copy32(d, s);
  }
  for (; count >= 8; count -= 8) {
    d -= 8;
    s -= 8;
    Copy8(d, s);
  }
  while (count) {
    *--d = *--s;
    --count;
  }
}
