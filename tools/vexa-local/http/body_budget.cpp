/*
 * Keeps one atomic count of reserved bytes under a fixed limit, from which each BudgetShare takes
 * and returns its own part.
 */
#include "http/body_budget.h"

namespace local::http {

std::size_t BodyBudget::Free() const {
    auto used = used_.load();
    return used < limit_ ? limit_ - used : 0;
}

bool BodyBudget::Reserve(std::size_t bytes) {
    auto used = used_.load();
    do {
        // Compares by subtraction because used + bytes could wrap round. A failed exchange reloads
        // `used`, so the test runs again.
        if (bytes > limit_ || used > limit_ - bytes) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

bool BudgetShare::Take(std::size_t bytes) {
    if (!budget_.Reserve(bytes)) return false;
    bytes_ += bytes;
    return true;
}

void BudgetShare::GiveBack(std::size_t bytes) {
    budget_.Release(bytes);
    bytes_ -= bytes;
}

}  // namespace local::http
