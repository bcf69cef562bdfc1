#include "file.h"

#include "exceptions.h"

namespace quorvane {
// TEMPORARY: replaced by the POSIX implementation
FileSystem& DefaultFileSystem() { throw Exception("work in progress"); }
}  // namespace quorvane
