// vx-copy-function FOLDER BUILD_DIR: the deploy's copy of a function folder, alone, so that its
// cost can be measured beside `cp -a` (bench/copy_function.py).
#include <cstdio>

#include "templates/function_copy.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: vx-copy-function FOLDER BUILD_DIR\n", stderr);
        return 2;
    }
    templates::CopyFunction(argv[1], argv[2]);
    return 0;
}
