#pragma once
// Bytes of the request bodies every connection of a server is receiving or handling, and of the
// replies it is sending, so that many clients sending or asking for large bodies at once cannot
// take all the memory there is.
#include <atomic>
#include <cstddef>

namespace local::http {

class BodyBudget {
  public:
    explicit BodyBudget(std::size_t limit) : limit_(limit) {}
    std::size_t Limit() const { return limit_; }
    std::size_t Free() const;
    bool Reserve(std::size_t bytes);
    void Release(std::size_t bytes) { used_ -= bytes; }

  private:
    std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// What one message holds of a budget, given back when it goes.
class BudgetShare {
  public:
    explicit BudgetShare(BodyBudget& budget) : budget_(budget) {}
    ~BudgetShare() { GiveBackAll(); }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

    BodyBudget& Budget() const { return budget_; }
    std::size_t Bytes() const { return bytes_; }
    bool Take(std::size_t bytes);
    void GiveBack(std::size_t bytes);
    void GiveBackAll() { GiveBack(bytes_); }

  private:
    BodyBudget& budget_;
    std::size_t bytes_ = 0;
};

}  // namespace local::http
