#include "file.h"

#include "test_hooks.h"

namespace quorvane {

bool ReadFully(ReadableFile& file, std::uint64_t offset, void* buffer, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const std::size_t got = file.ReadAt(offset, bytes, count);
        if (got == 0) {
            return false;
        }
        offset += got;
        bytes += got;
        count -= got;
    }
    return true;
}

void CheckNewPaths(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        CheckNewPath(path);
    }
}

void WriteFully(WritableFile& file, const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        const std::size_t put = file.Write(bytes, count);
        TestStep("write");
        bytes += put;
        count -= put;
    }
}

}  // namespace quorvane
