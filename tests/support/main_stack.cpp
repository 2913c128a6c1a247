// The test run's shared stack, for ctest's set-up and clean-up:
//   shared_stack up DESCRIPTION     makes and starts it, describes it
//   shared_stack down DESCRIPTION   stops and removes it
#include "support/test_stack.h"

#include <wx/init.h>

#include <cstring>
#include <iostream>
#include <stdexcept>

int main(int argc, char** argv)
{
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 2;
    if (argc != 3 || (std::strcmp(argv[1], "up") != 0 && std::strcmp(argv[1], "down") != 0)) {
        std::cerr << "usage: shared_stack up|down DESCRIPTION\n";
        return 2;
    }
    try {
        if (std::strcmp(argv[1], "up") == 0)
            TestStack::SetUpRunStack(argv[2]);
        else
            TestStack::TearDownRunStack(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
