// Everything the check of the instruction-set files must catch: an inline
// function with external linkage (weak, in a COMDAT group) and a static
// initialiser. Built only to be checked, never linked.
#include <cstdlib>

inline __attribute__((noinline)) int shared_helper(int x) { return x * 3 + std::rand(); }

int uses_the_helper(int x) { return shared_helper(x); }

static int chosen_at_start_up = std::rand();

int reads_it() { return chosen_at_start_up; }
