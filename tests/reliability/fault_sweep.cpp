/*
 * Walks a clean run's log by operation, fault and persistence, handing each combination that
 * passes the filters to the caller's body; nothing is injected here.
 */
#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::testing {

void Sweep(const std::vector<OpRecord>& clean, const FaultSweep& sweep,
           const std::function<void(std::size_t k, const OpRecord& op, Fault fault,
                                    bool persistent)>& run) {
    // Counts from 1 as FaultFileSystem::Inject does, so k = 1 is clean[0].
    for (std::size_t k = 1; k <= clean.size(); ++k) {
        const OpRecord& op = clean[k - 1];
        for (const Fault fault : sweep.Faults) {
            if (!Applies(fault, op.Op)) {
                continue;
            }
            for (const bool persistent : {false, true}) {
                if (persistent && (!sweep.FromThenOn || fault == Fault::ShortOne)) {
                    continue;
                }
                if (sweep.Only && !sweep.Only(k, op, fault, persistent)) {
                    continue;
                }
                SCOPED_TRACE("operation " + std::to_string(k) + " (" + Name(op.Op) + " " + op.Path +
                             "): " + Name(fault) + (persistent ? " from then on" : " once"));
                run(k, op, fault, persistent);
                // A fatal ASSERT inside `run` returns only from `run`, so the loops must be left
                // here; a fatal failure earlier in the test also ends them.
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

}  // namespace quorvane::testing
