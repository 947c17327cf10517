#include "emulated_forms.h"

#include <array>

// Defined by the emulated build of each x86 form's file, under these names
// so that they never meet the real ones.
void emulated_gfni_transform(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
void emulated_four_russians_avx512(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
void emulated_four_russians_avx2(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
void emulated_byte_masks_avx512(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
void emulated_byte_masks_avx2(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
void emulated_byte_masks_ssse3(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);

namespace {

// Block sizes 0: those of the real form, filled in below.
const emulated_form forms[] = {
    {{"emulated_gfni", nullptr, matrix_packing::tiles, emulated_gfni_transform, 0}, "matrix_gfni"},
    {{"emulated_avx512", nullptr, matrix_packing::rows, emulated_four_russians_avx512, 0}, "matrix_avx512"},
    {{"emulated_avx2", nullptr, matrix_packing::rows, emulated_four_russians_avx2, 0}, "matrix_avx2"},
    {{"emulated_byte_masks_avx512", nullptr, matrix_packing::bytes, emulated_byte_masks_avx512, 0},
     "byte_masks_avx512"},
    {{"emulated_byte_masks_avx2", nullptr, matrix_packing::bytes, emulated_byte_masks_avx2, 0}, "byte_masks_avx2"},
    {{"emulated_byte_masks_ssse3", nullptr, matrix_packing::bytes, emulated_byte_masks_ssse3, 0}, "byte_masks_ssse3"},
};

} // namespace

// Each takes the block sizes of its real form, which the table gives.
std::span<const emulated_form> emulated_forms()
{
    static const auto sized = [] {
        auto all = std::to_array(forms);
        for (auto& emulated : all)
            emulated.form.largest_block_size = form_named(emulated.native).largest_block_size;
        return all;
    }();
    return sized;
}
