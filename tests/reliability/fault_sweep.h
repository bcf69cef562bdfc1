// The loop of the fault sweeps: every operation of a clean run, with every fault of a list
// that can befall it, each given to a test's body as one faulty run.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "fault_fs.h"

namespace quorvane::testing {

struct FaultSweep {
    std::vector<Fault> Faults;
    // Each fault also from then on, not only once; never a one-byte transfer from then on,
    // which is millions of calls (a test runs that once per kind of transfer).
    bool FromThenOn = false;
    // When set, only the faulty runs for which it is true are tried.
    std::function<bool(std::size_t k, const OpRecord& op, Fault fault, bool persistent)> Only = {};
};

// Calls `run` for the k-th operation of `clean` (from 1) with each fault of `sweep` that
// applies to it, inside a trace naming the operation and the fault; stops at the first
// fatal failure, as an ASSERT in the loop's body would.
void Sweep(const std::vector<OpRecord>& clean, const FaultSweep& sweep,
           const std::function<void(std::size_t k, const OpRecord& op, Fault fault,
                                    bool persistent)>& run);

}  // namespace quorvane::testing
