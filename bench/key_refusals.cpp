// How often a key of random bytes is refused for enciphering, per block
// size, by the program's own rule: the figures of docs/guide.md's refused runs.
// Usage: key_refusals [KEYS_PER_SIZE]
#include "block_cipher.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    int keys = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::mt19937_64 generator(20261216);
    std::printf("size  refused  copied share: min  max\n");
    for (int n : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 24, 32, 64, 128, 256, 1024}) {
        std::vector<std::uint8_t> key(static_cast<std::size_t>(n));
        int refused = 0;
        double least = 1, most = 0;
        int tries = n >= 128 ? keys / 20 : keys;
        for (int k = 0; k < tries; k++) {
            for (auto& byte : key)
                byte = static_cast<std::uint8_t>(generator());
            schedule_key(key.data(), n);
            key_judgement judgement = judge_key();
            refused += judgement.verdict == key_verdict::refuse;
            double share = judgement.copied_percent / 100.0;
            least = std::min(least, share);
            most = std::max(most, share);
        }
        std::printf("%4d  %6.2f%%  %17.3f  %.3f  (%d keys)\n", n, 100.0 * refused / tries, least, most, tries);
    }
}
