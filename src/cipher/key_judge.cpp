// The judge of keys: what the weak-key tests find, turned into reasons and a
// verdict. A new rule is a reason of its own, found here and told by the run.
#include "block_cipher.h"

namespace {

bool copies_too_many(int copied) { return copied > most_bits_copied(block_size()); }

// The screen settles almost every key; only one it cannot clear waits for
// the exact count, which then also gives the share that a refusal names.
int bits_copied()
{
    int copied = bits_copied_at_most();
    return copies_too_many(copied) ? bits_copied_by_key() : copied;
}

void add_reason(key_judgement& judgement, key_reason reason, key_verdict verdict)
{
    judgement.reasons[judgement.reason_count++] = reason;
    if (verdict > judgement.verdict)
        judgement.verdict = verdict;
}

} // namespace

key_judgement judge_key()
{
    key_judgement judgement{key_verdict::fine, {}, 0, 100, bit_planes_only_moved()};
    bool mixes = classify_key() == key_class::mixes;
    int bits = 8 * block_size();
    int copied = mixes ? bits_copied() : bits;
    judgement.copied_percent = 100 * copied / bits;
    if (judgement.planes_only_moved > 0)
        add_reason(judgement, key_reason::top_planes_only_moved, key_verdict::warn);
    if (!mixes)
        add_reason(judgement, key_reason::keeps_every_byte, key_verdict::refuse);
    else if (copies_too_many(copied))
        add_reason(judgement, key_reason::copies_most_bits, key_verdict::refuse);
    return judgement;
}
