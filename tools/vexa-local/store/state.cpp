/*
 * Keeps the in-memory state consistent while records are looked up, stored and removed. Users,
 * keys, functions, builds and endpoints sit in plain vectors that are scanned, while tokens and
 * tasks have several indexes that must change together. Storing or removing a token or task
 * therefore goes through the functions here, which update the byte totals, the finished queues and
 * the expiry order along with the record. Nothing here locks the Store's mutex or writes to the
 * data file.
 */
#include "store/state.h"

#include <algorithm>

#include "store/ids.h"

namespace local::store {

// The pointer leads into the users vector, so adding a user may invalidate it.
const User* FindUser(const State& state, const std::string& id) {
    for (const auto& user : state.users) {
        if (user.id == id) return &user;
    }
    return nullptr;
}

// The reference holds only until the next user is added, since the vector may then move its
// elements.
User& AddUser(State& state, std::string email) {
    state.users.push_back({ids::NewObjectId(), std::move(email)});
    return state.users.back();
}

// Compares the exact text, and refuses a key that is already present even when the same user holds
// it.
bool AddApiKey(State& state, const std::string& key, const std::string& userId) {
    for (const auto& existing : state.apiKeys) {
        if (existing.key == key) return false;
    }
    state.apiKeys.push_back({key, userId});
    return true;
}

void PutToken(State& state, Token token) {
    RemoveToken(state, token.token);
    // Both values are taken before the token is moved from; the expiry is needed again for the
    // second index.
    auto key = token.token;
    auto expiresAtMs = token.expiresAtMs;
    auto entry = state.tokens.byToken.emplace(std::move(key), std::move(token)).first;
    // The view must refer to the map's own key, not to a local string, because it lives as long as
    // the entry.
    state.tokens.byExpiry.emplace(expiresAtMs, entry->first);
}

const Token* FindToken(const State& state, const std::string& token) {
    auto found = state.tokens.byToken.find(token);
    return found == state.tokens.byToken.end() ? nullptr : &found->second;
}

void RemoveToken(State& state, const std::string& token) {
    auto found = state.tokens.byToken.find(token);
    if (found == state.tokens.byToken.end()) return;
    // The expiry entry goes first: its view, and the comparisons that find it, read the key that
    // the next line destroys.
    state.tokens.byExpiry.erase({found->second.expiresAtMs, found->first});
    state.tokens.byToken.erase(found);
}

// Walks the expiry order and stops at the first live token. With expiries 10, 20 and 30, nowMs 20
// and limit 5, it returns the first two. The texts are copies, so the caller can remove those
// tokens while going through the result.
std::vector<std::string> ExpiredTokens(const State& state, std::int64_t nowMs, std::size_t limit) {
    std::vector<std::string> expired;
    for (const auto& [expiresAtMs, token] : state.tokens.byExpiry) {
        if (expiresAtMs > nowMs || expired.size() >= limit) break;
        expired.emplace_back(token);
    }
    return expired;
}

namespace {

std::size_t BytesOf(const Task& task) {
    return task.query.size() + task.body.size() + task.result.size();
}

void Count(TaskBook& book, const Task& task) {
    book.bytes += BytesOf(task);
    book.bytesByOwner[task.owner] += BytesOf(task);
}

// Must run while the task still holds the strings that were counted, so before it is overwritten
// or erased.
void Uncount(TaskBook& book, const Task& task) {
    book.bytes -= BytesOf(task);
    auto owner = book.bytesByOwner.find(task.owner);
    if (owner == book.bytesByOwner.end()) return;
    owner->second -= BytesOf(task);
    // Drops owners at zero so that the map doesn't grow with accounts that hold no task data.
    if (owner->second == 0) book.bytesByOwner.erase(owner);
}

}  // namespace

// A replacement is written into the existing list element, so the task keeps its place in issue
// order and its iterator in byId stays valid. Replacing a 100-byte task by one of 150 bytes adds
// 150 and then subtracts 100.
Task& PutTask(State& state, Task task) {
    auto& book = state.tasks;
    Count(book, task);
    if (auto found = book.byId.find(task.id); found != book.byId.end()) {
        auto& stored = *found->second;
        // Compared before the overwrite, so that a finished task stored again is not queued twice.
        bool finishing = task.completed && !stored.completed;
        Uncount(book, stored);
        stored = std::move(task);
        if (finishing) book.finished[stored.functionId].push_back(stored.id);
        return stored;
    }
    auto& list = book.byFunction[task.functionId];
    list.push_back(std::move(task));
    auto last = std::prev(list.end());
    book.byId.emplace(last->id, last);
    // A new task may arrive already completed and then joins the finished queue at once.
    if (last->completed) book.finished[last->functionId].push_back(last->id);
    return *last;
}

// Changes to the strings or the completed flag through this pointer bypass the totals and the
// finished queue; PutTask keeps them in step.
Task* FindTask(State& state, const std::string& id) {
    auto found = state.tasks.byId.find(id);
    return found == state.tasks.byId.end() ? nullptr : &*found->second;
}

void RemoveTask(State& state, const std::string& id) {
    auto& book = state.tasks;
    auto found = book.byId.find(id);
    if (found == book.byId.end()) return;
    // Copied because the task is destroyed below, while its function's identifier is still needed.
    auto functionId = found->second->functionId;
    Uncount(book, *found->second);
    auto& list = book.byFunction[functionId];
    list.erase(found->second);
    book.byId.erase(found);
    if (list.empty()) book.byFunction.erase(functionId);
    if (auto finished = book.finished.find(functionId); finished != book.finished.end()) {
        auto& ids = finished->second;
        // Pruning takes the oldest, so the identifier is nearly always at the front.
        if (auto at = std::find(ids.begin(), ids.end(), id); at != ids.end()) ids.erase(at);
        if (ids.empty()) book.finished.erase(finished);
    }
}

const std::list<Task>* TasksOf(const State& state, const std::string& functionId) {
    auto found = state.tasks.byFunction.find(functionId);
    return found == state.tasks.byFunction.end() ? nullptr : &found->second;
}

std::size_t TaskCount(const State& state) {
    return state.tasks.byId.size();
}

std::size_t TaskBytesOf(const State& state, const std::string& owner) {
    auto found = state.tasks.bytesByOwner.find(owner);
    return found == state.tasks.bytesByOwner.end() ? 0 : found->second;
}

std::size_t UnfinishedCount(const State& state, const std::string& functionId) {
    const auto* tasks = TasksOf(state, functionId);
    if (!tasks) return 0;
    auto finished = state.tasks.finished.find(functionId);
    // Relies on the finished queue naming each completed task once: 5 tasks with 2 queued leave 3.
    return tasks->size() - (finished == state.tasks.finished.end() ? 0 : finished->second.size());
}

const Task* OldestUnfinished(const State& state, const std::string& functionId) {
    // Finished tasks are forgotten oldest first, so at most the history's worth of them stands
    // before the first unfinished one.
    if (const auto* tasks = TasksOf(state, functionId)) {
        for (const auto& task : *tasks) {
            if (!task.completed) return &task;
        }
    }
    return nullptr;
}

std::vector<std::string> FinishedBeyond(const State& state, const std::string& functionId,
                                        std::size_t keep) {
    auto found = state.tasks.finished.find(functionId);
    if (found == state.tasks.finished.end() || found->second.size() <= keep) return {};
    const auto& ids = found->second;
    // The size check above keeps this subtraction within the queue. With 5 finished and keep 2,
    // the first 3 identifiers are returned.
    return {ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(keep)};
}

void RemoveFunction(State& state, const std::string& id) {
    std::erase_if(state.functions, [&](const Function& f) { return f.id == id; });
    if (const auto* tasks = TasksOf(state, id)) {
        for (const auto& task : *tasks) {
            // Totals and byId entries go while the tasks still exist; erasing the list afterwards
            // frees them all at once.
            Uncount(state.tasks, task);
            state.tasks.byId.erase(task.id);
        }
        state.tasks.byFunction.erase(id);
    }
    state.tasks.finished.erase(id);
    std::erase_if(state.builds, [&](const Build& b) { return b.functionId == id; });
    std::erase_if(state.endpoints, [&](const Endpoint& e) { return e.functionId == id; });
}

}  // namespace local::store
