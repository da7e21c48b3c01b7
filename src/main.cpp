#include <cstdio>

#include "console/exit.h"

int main() {
    try {
        std::puts("vxcli");
    } catch (const console::ExitRequest& exit) {
        std::fflush(stdout);
        return exit.status;
    }
    return 0;
}
