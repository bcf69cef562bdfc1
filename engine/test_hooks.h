// Named steps of a run at which a crash or concurrency test can stop the process. Compiled
// to nothing unless the build enables QUORVANE_TEST_HOOKS.
#pragma once

namespace quorvane {

#if defined(QUORVANE_TEST_HOOKS)
// Marks that the run reached the step `name`. Two environment variables, read once, pick
// a step as "name" (its first time) or "name#N" (its N-th time, counting from 1):
// QUORVANE_KILL_AT kills the process there with SIGKILL, as a crash would;
// QUORVANE_STOP_AT stops it there with SIGSTOP until the test sends SIGCONT.
// A third, QUORVANE_STEP_LOG, names a file to which every step reached is appended, one
// name a line, so that a test can find all the steps of a clean run.
void TestStep(const char* name);
#else
inline void TestStep(const char*) {}
#endif

}  // namespace quorvane
