#include "emulated_forms.h"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

// Every x86 form on the list of CMakeLists.txt, as the program has it and as
// the emulated build defines it, renamed so that the two never meet.
#define X86_FORM(entry)                                                                                                \
    void entry(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);                                      \
    void emulated_##entry(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
#include "x86_forms.inc"
#undef X86_FORM

namespace {

using entry_point = void (*)(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);

struct built_twice {
    const char* name; // of its file and entry point, on the list
    entry_point native, emulated;
};

const built_twice x86_forms[] = {
#define X86_FORM(entry) {#entry, entry, emulated_##entry},
#include "x86_forms.inc"
#undef X86_FORM
};

// A form built but left out of the table would never run, nor be checked;
// one named otherwise in the table than its file and entry point would not
// be found from a failing test's name.
const transform_form& line_of(const built_twice& built)
{
    for (const auto& form : transform_forms())
        if (form.transform == built.native) {
            if (std::string_view(form.name) != built.name)
                throw std::logic_error(std::string("the x86 form ") + built.name + " is named " + form.name +
                                       " in the table of forms");
            return form;
        }
    throw std::logic_error("an x86 form on the list of CMakeLists.txt has no line in the table of forms");
}

} // namespace

// Each emulated form is its real form's line of the table, but for its name,
// its entry point, and that it runs on every processor.
std::span<const emulated_form> emulated_forms()
{
    static std::array<std::string, std::size(x86_forms)> names;
    static const auto lines = [] {
        std::array<emulated_form, std::size(x86_forms)> all{};
        for (std::size_t i = 0; i < all.size(); i++) {
            const transform_form& native = line_of(x86_forms[i]);
            names[i] = std::string("emulated_") + native.name;
            all[i] = {native, native.name};
            all[i].form.name = names[i].c_str();
            all[i].form.available = nullptr;
            all[i].form.transform = x86_forms[i].emulated;
        }
        return all;
    }();
    return lines;
}
