// Input: a whole key file. The schedule must give the block size, key bytes
// and every coefficient that the separate reference gives.
#include "block_cipher_internal.h"
#include "fuzz_check.h"
#include "reference_cipher.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    schedule_key(data, static_cast<std::int64_t>(size));
    reference_key reference = reference_schedule(bytes(data, data + size));
    int n = cipher_state.block_size;
    FUZZ_CHECK(n == reference.n && n >= 1 && n <= max_block_size);
    FUZZ_CHECK(std::memcmp(cipher_state.key_bytes, data, static_cast<std::size_t>(n)) == 0);
    for (int i = 0; i < n - 1; i++)
        for (int j = i + 1; j < n; j++) {
            FUZZ_CHECK(coefficient_slot(i, j) < coefficient_table_capacity);
            FUZZ_CHECK(get_coefficient(i, j) == reference_coefficient(reference, i, j));
        }
    return 0;
}
