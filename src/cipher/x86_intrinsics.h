// The intrinsics that the x86 forms are written in. The tests build those
// forms a second time, with TESSARINE_X86_EMULATED, for the baseline of the
// machine that builds them: the same code on SIMDe's portable versions of the
// intrinsics, so that a form whose instructions this processor lacks is
// still checked here. The program never links that second build.
#pragma once

#if defined(TESSARINE_X86_EMULATED)

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#include <simde/x86/gfni.h>

#include <cstdint>

// GCC names the mask of AVX-512 BW only in its own headers.
typedef simde__mmask64 __mmask64;

// Masked byte loads and stores, which SIMDe 0.7.4 lacks. As the instructions
// do, they touch no byte outside the mask: the forms rely on that at the end
// of a block, where the bytes past it may belong to nothing.
static inline simde__m512i emulated_maskz_loadu_epi8(simde__mmask64 mask, const void* from)
{
    alignas(64) std::uint8_t bytes[64] = {};
    for (int i = 0; i < 64; i++)
        if ((mask >> i) & 1)
            bytes[i] = static_cast<const std::uint8_t*>(from)[i];
    return simde_mm512_load_si512(bytes);
}

static inline void emulated_mask_storeu_epi8(void* to, simde__mmask64 mask, simde__m512i x)
{
    alignas(64) std::uint8_t bytes[64];
    simde_mm512_store_si512(bytes, x);
    for (int i = 0; i < 64; i++)
        if ((mask >> i) & 1)
            static_cast<std::uint8_t*>(to)[i] = bytes[i];
}

#if !defined(_mm512_maskz_loadu_epi8)
#define _mm512_maskz_loadu_epi8(mask, from) emulated_maskz_loadu_epi8(mask, from)
#endif
#if !defined(_mm512_mask_storeu_epi8)
#define _mm512_mask_storeu_epi8(to, mask, x) emulated_mask_storeu_epi8(to, mask, x)
#endif

#else
#include <immintrin.h>
#endif
