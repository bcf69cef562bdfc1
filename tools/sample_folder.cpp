#include "tools/sample_folder.h"

#include <cstring>

namespace quorvane {

std::string SampleSystemError(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

}  // namespace quorvane
