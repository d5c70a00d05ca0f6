#include <clocale>
#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv)
{
    // Case folding and the decimal separator of number texts follow the user's locale.
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args(argv + 1, argv + argc);
    return orvanta::cli::RunCli(args, std::cout, std::cerr);
}
