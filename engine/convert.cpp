#include "convert.h"

#include "exceptions.h"
#include "file.h"

namespace quorvane {

std::string MakeNewFileName(const std::string& path) {
    if (path.size() < 3) {
        throw ERangeError("Range check error");
    }
    return path.substr(0, path.size() - 3) + "new";
}

ConvertResult ConvertStatics(const std::string& patchPath, const std::string& indexPath,
                             const std::string& dataPath, ProgressDisplay& progress) {
    return ConvertStatics(patchPath, indexPath, dataPath, progress, DefaultFileSystem());
}

ConvertResult ConvertStatics(const std::string&, const std::string&, const std::string&,
                             ProgressDisplay&, FileSystem&) {
    throw Exception("work in progress");  // TEMPORARY: replaced by the real run
}

}  // namespace quorvane
