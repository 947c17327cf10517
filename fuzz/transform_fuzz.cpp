// Input: two bytes that choose the block size (1 to 1024, mostly 1 to 64:
// the large sizes are slow to set up), the key bytes, then the blocks. Every form of the transform must give the plain
// form's bytes, and deciphering must give the blocks back. The replay of the
// tests holds the x86 forms' emulated builds to the same, where it has them.
#include "form_dispatch.h"
#include "fuzz_check.h"
#if defined(TESSARINE_EMULATED_FORMS)
#include "emulated_forms.h"
#endif

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    bool large = data[1] & 0x80;
    auto n = static_cast<std::size_t>(large ? 1 + (data[0] | (data[1] & 0x7f) << 8) % 1024 : 1 + data[0] % 64);
    data += 2, size -= 2;
    std::uint8_t key[max_block_size] = {};
    std::memcpy(key, data, std::min(n, size));
    schedule_key(key, static_cast<std::int64_t>(n));
    // A key found to only move bytes is served by the form that moves them,
    // checked below with the others: most keys of three bytes are such.
    key_only_moves_bytes();
    data += std::min(n, size), size -= std::min(n, size);

    // At least one block; up to a whole batch of every matrix form (128 to
    // 512 blocks) and a partial one, fewer at the large sizes, which are slow.
    std::size_t most = n <= 64 ? 520 : 70;
    std::size_t count = std::min(most, std::max<std::size_t>(1, size / n));
    std::vector<std::uint8_t> blocks(count * n, 0);
    std::memcpy(blocks.data(), data, std::min(size, blocks.size()));

    for (bool encipher : {true, false}) {
        std::vector<std::uint8_t> plain(blocks.begin(), blocks.begin() + static_cast<long>(n));
        transform_blocks_with(form_named("plain"), encipher, plain.data(), 1);
        std::vector<std::uint8_t> direct = blocks;
        transform_blocks_with(form_named("direct"), encipher, direct.data(), count);
        FUZZ_CHECK(std::memcmp(direct.data(), plain.data(), n) == 0);
        for (const auto& form : transform_forms()) {
            if (&form == &form_named("plain") || &form == &form_named("direct") || !form_available(form) ||
                !form_serves(form, static_cast<int>(n)) || !form_serves_key(form))
                continue;
            std::vector<std::uint8_t> faster = blocks;
            transform_blocks_with(form, encipher, faster.data(), count);
            FUZZ_CHECK(faster == direct);
        }
#if defined(TESSARINE_EMULATED_FORMS)
        for (const auto& emulated : emulated_forms()) {
            if (!form_serves(emulated.form, static_cast<int>(n)))
                continue;
            std::vector<std::uint8_t> matrix = blocks;
            transform_blocks_with(emulated.form, encipher, matrix.data(), count);
            FUZZ_CHECK(matrix == direct);
        }
#endif
        transform_blocks_with(form_named("direct"), !encipher, direct.data(), count);
        FUZZ_CHECK(direct == blocks);
    }
    return 0;
}
