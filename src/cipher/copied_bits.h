// How many output bits of enciphering with the key in force are each a copy
// of one input bit, which the judge of keys weighs.
#pragma once

#include "bit_matrix.h"

// How many of the 8n rows of the enciphering matrices, read in `packing`,
// hold a single one: output bits that are one input bit copied as it is.
int rows_copying_one_bit(matrix_packing packing);
// At least that many, and for every key but one in billions exactly that
// many: the output bits that 64 random blocks show to be copies of an input
// bit, found without the matrices, from the layers alone.
int rows_copying_one_bit_at_most();
