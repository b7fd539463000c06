#pragma once
// The service charge added to issued cost wherever cost is charged: in the key figures, in
// the budget ledger's consumption and in the per-file issue totals.

namespace kav::analysis {

inline constexpr double SERVICE_CHARGE_RATE = 0.07;
// Cost times this is cost with the service charge.
inline constexpr double SERVICE_CHARGE_FACTOR = 1.0 + SERVICE_CHARGE_RATE;

}  // namespace kav::analysis
