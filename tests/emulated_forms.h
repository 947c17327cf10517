// The x86 matrix forms built a second time, on SIMDe's portable intrinsics,
// for any x86-64 processor: test-only, never part of the program.
#pragma once

#include "form_dispatch.h"

#include <span>

struct emulated_form {
    transform_form form; // available always
    const char* native;  // the form of the table built from the same source
};

std::span<const emulated_form> emulated_forms();
