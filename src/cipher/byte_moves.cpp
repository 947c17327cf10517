// The form of a key that only moves bytes: its moves, as weak_key.cpp found
// them, done in place on any number of blocks by any number of threads at
// once. It reads the record of the moves alone: finding them transforms
// blocks through the table, of which this form is a line, so the finding
// lives apart and nothing here calls back into the table.
#include "byte_moves.h"

key_byte_moves key_moves;

bool byte_moves_ready() { return key_moves.generation == key_generation && key_moves.only_moves; }

// A key that moves nothing costs nothing.
void byte_moves(bool encipher, std::uint8_t* block, std::size_t count, int)
{
    if (key_moves.identity)
        return;
    int n = cipher_state.block_size;
    const std::uint16_t* source = encipher ? key_moves.forward_source : key_moves.inverse_source;
    for (std::size_t b = 0; b < count; b++, block += n)
        permute_bytes(block, source, n);
}
