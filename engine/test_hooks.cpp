#include "test_hooks.h"

#if defined(QUORVANE_TEST_HOOKS)
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace quorvane {

void TestStep(const char* name) {
    const char* target = std::getenv("QUORVANE_KILL_AT");
    if (target != nullptr && std::strcmp(target, name) == 0) {
        ::kill(::getpid(), SIGKILL);
    }
}

}  // namespace quorvane
#endif
