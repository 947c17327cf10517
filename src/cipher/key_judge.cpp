// The judge of keys: what the weak-key tests find, turned into a verdict.
#include "block_cipher.h"

namespace {

bool copies_too_many(int copied, int bits) { return block_size() < 16 ? 2 * copied > bits : 4 * copied > 3 * bits; }

// The screen settles almost every key; only one it cannot clear waits for
// the exact count, which then also gives the share that a refusal names.
int bits_copied(int bits)
{
    int copied = bits_copied_at_most();
    return copies_too_many(copied, bits) ? bits_copied_by_key() : copied;
}

} // namespace

key_judgement judge_key()
{
    key_judgement judgement{key_verdict::fine, classify_key(), 100, bit_planes_only_moved()};
    int bits = 8 * block_size();
    int copied = judgement.kind == key_class::mixes ? bits_copied(bits) : bits;
    judgement.copied_percent = 100 * copied / bits;
    if (judgement.kind != key_class::mixes || copies_too_many(copied, bits))
        judgement.verdict = key_verdict::refuse;
    else if (judgement.planes_only_moved > 0)
        judgement.verdict = key_verdict::warn;
    return judgement;
}
