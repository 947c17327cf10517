// Arguments, summary and completion lines; the run itself is run_cipher's.
#include "run_cipher.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const usage_lines[] = {
    "       Tessarine " TESSARINE_VERSION "\n",
    "Program parameters :",
    "1- C/D =ciphering/deciphering",
    "2- key file absolute path and name",
    "3- input file absolute path and name",
    "4- output file absolute path and name",
    "5- (Optional) p=progress % \n",
    "Example : C c:\\key.txt c:\\text.txt c:\\text.cod = ciphering text.txt into text.cod using key file c:\\key.txt",
    "Example : D c:\\key.txt d:\\text.cod c:\\text.txt = deciphering text.cod into text.txt using key file c:\\key.txt",
    "Missed arguments",
};

// Started with standard input, output or error closed, the program would
// hand that descriptor to the first file it opens, and its messages would
// be written into the enciphered file. /dev/null keeps the places taken.
void keep_standard_descriptors_open()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd)
            _exit(1);
}

bool enciphers(char mode_letter) { return mode_letter == 'c' || mode_letter == 'C'; }

void print_summary(bool encipher, const char* key_path, const char* input_path, const char* output_path)
{
    std::printf("%s", "\n....................");
    std::printf("%s", encipher ? "\nCiphering" : "\nDeciphering");
    std::printf("%s %s", "\nkey file = ", key_path);
    std::printf("%s %s", "\ninput file = ", input_path);
    std::printf("%s %s", "\noutput file = ", output_path);
    std::printf("%s", "\n....................");
    std::printf("%s", "\nCtrl+C to stop\n");
}

} // namespace

int main(int argc, char** argv)
{
    keep_standard_descriptors_open();
    std::printf("%s", "\x1b[2J");
    std::printf("%s", "\x1b[0;0f");
    if (argc < 5) {
        for (const char* line : usage_lines)
            std::printf("%s \n", line);
        return 2;
    }
    bool encipher = enciphers(argv[1][0]);
    char progress_flag = argc > 5 ? argv[5][0] : ' ';
    print_summary(encipher, argv[2], argv[3], argv[4]);

    run_cipher(encipher ? 'c' : 'd', argv[2], argv[3], argv[4], progress_flag);

    std::printf("%s \n", "\n");
    std::printf("%s \n", encipher ? "Ciphering completed" : "Deciphering completed");
    // A completion message that cannot be written is no completion.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
