#include <iostream>

#include "velkora/demo_resources/demo_resources.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Usage: generate_demo_resources <folder> [--full-size]\n";
        return 1;
    }
    return 0;
}
