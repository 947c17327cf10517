#include "emulated_forms.h"

// Defined by the emulated build of each x86 form's file, under these names
// so that they never meet the real ones.
void emulated_gfni_transform(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
void emulated_four_russians_avx512(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
void emulated_four_russians_avx2(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);

namespace {

const emulated_form forms[] = {
    {{"emulated_gfni", nullptr, matrix_packing::tiles, emulated_gfni_transform}, "matrix_gfni"},
    {{"emulated_avx512", nullptr, matrix_packing::rows, emulated_four_russians_avx512}, "matrix_avx512"},
    {{"emulated_avx2", nullptr, matrix_packing::rows, emulated_four_russians_avx2}, "matrix_avx2"},
};

} // namespace

std::span<const emulated_form> emulated_forms() { return forms; }
