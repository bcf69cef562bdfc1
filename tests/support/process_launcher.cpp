/*
 * Builds one output line from single bytes and drops each "\r" it meets.
 */
#include "process_launcher.h"

namespace quorvane::testing {

std::string Process::ReadLine() {
    std::string line;
    char c = 0;
    while (ReadByte(c) && c != '\n') {
        if (c != '\r') {
            line += c;
        }
    }
    return line;
}

}  // namespace quorvane::testing
