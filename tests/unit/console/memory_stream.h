// A stdio stream writing into memory, for what a drawing writes on a terminal.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace console_test {

struct MemoryStream {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    ~MemoryStream() {
        std::fclose(file);
        std::free(data);
    }
    std::string Text() {
        std::fflush(file);
        return std::string(data, size);
    }
};

}  // namespace console_test
