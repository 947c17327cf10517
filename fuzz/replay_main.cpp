// Runs a fuzz target over files and folders of inputs, without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Each argument is a file or a folder whose entries are taken one by one; the bytes of each input
// go to the linked target in a single call, and a check that fails there aborts the whole replay.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    int replayed = 0;
    for (int a = 1; a < argc; a++) {
        std::vector<fs::path> inputs;
        if (fs::is_directory(argv[a]))
            for (const auto& entry : fs::directory_iterator(argv[a]))
                inputs.push_back(entry.path());
        else
            inputs.emplace_back(argv[a]);
        for (const auto& input : inputs) {
            std::ifstream in(input, std::ios::binary);
            // The extra parentheses keep this from parsing as a function declaration.
            std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            replayed++;
        }
    }
    std::printf("replayed %d inputs\n", replayed);
    // Replaying nothing, as with an empty folder, counts as failure.
    return replayed > 0 ? 0 : 1;
}
