// Named steps of a run at which a crash test can stop the process. Compiled to nothing
// unless the build enables QUORVANE_TEST_HOOKS.
#pragma once

namespace quorvane {

#if defined(QUORVANE_TEST_HOOKS)
// Kills the process with SIGKILL when the environment variable QUORVANE_KILL_AT names
// this step; the crash tests use it to stop a run at an exact point.
void TestStep(const char* name);
#else
inline void TestStep(const char*) {}
#endif

}  // namespace quorvane
