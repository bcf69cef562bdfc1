// quorvane-uop: lists, verifies and converts the client's UOP containers.
#include <cstdio>

#include "cli/uop_program.h"

int main(int argc, char** argv) {
    return quorvane::RunUopProgram(argc, argv, stdout, stderr);
}
