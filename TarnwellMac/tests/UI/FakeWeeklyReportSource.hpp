/*
 * Plays the report service in memory: the overrides hand `this` to private static coroutines that
 * record the call, wait, and then publish or return the scripted outcome. Refreshes and
 * generations answer through the published values, with isRefreshing_ true across the wait;
 * decisions and regenerations answer through the task's result and leave those values alone.
 * Scripts are read after the wait, so a test may still change them while an operation is in
 * flight. The object must outlive its unfinished tasks, which hold a plain pointer to it.
 */
#pragma once

#include "Platform/Runtime/Sleep.hpp"
#include "TarnwellMac/UI/Stats/WeeklyReportSource.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

namespace tarnwell::test {

// A weekly report service whose every operation takes `latency` on the task's clock (so a test
// can look at the screen while it is in flight) and answers from a script; it records its calls.
class FakeWeeklyReportSource final : public WeeklyReportSource {
public:
    static constexpr std::chrono::seconds latency{1};

    struct Call {
        std::string operation; // "refresh", "accept", "reject", "generate", "regenerate", "revive"
        std::string argument;  // the suggestion id or the week; "background"/"foreground" for refresh
        // Filled only by an accept that was given a version; the other operations record nullopt.
        std::optional<std::int64_t> version;

        friend bool operator==(const Call&, const Call&) = default;
    };

    // What a refresh (and a generation) loads.
    std::optional<WeeklyReport> serverReport;
    // A refresh fails to load the report when set (latest() is then absent).
    bool refreshFails = false;
    // Answers to decisions in order; ok with the decided suggestion once they run out.
    std::deque<SuggestionPatchResult::Kind> acceptAnswers;
    std::deque<SuggestionPatchResult::Kind> rejectAnswers;
    // A generation fails with this text when set.
    std::optional<std::string> generateFailure;
    std::vector<Call> calls;
    // Runs as each call starts, before its latency.
    std::function<void(const Call&)> onCall;

    platform::Published<std::optional<WeeklyReport>>& latest() override { return latest_; }
    platform::Published<bool>& isRefreshing() override { return isRefreshing_; }
    platform::Published<std::optional<std::string>>& lastError() override { return lastError_; }
    platform::Published<bool>& latestUnreadable() override { return latestUnreadable_; }
    // No operation here writes this one: it stays false until a test assigns it through the
    // reference.
    platform::Published<bool>& identityUnavailable() override { return identityUnavailable_; }

    platform::Task<void> refreshLatest(bool isBackground) override
    {
        return refresh(this, isBackground ? "background" : "foreground");
    }
    platform::Task<SuggestionPatchResult> accept(WeeklySuggestion suggestion,
                                                 std::optional<std::int64_t> version) override
    {
        return decide(this, "accept", std::move(suggestion), version, acceptAnswers);
    }
    platform::Task<SuggestionPatchResult> reject(WeeklySuggestion suggestion) override
    {
        return decide(this, "reject", std::move(suggestion), std::nullopt, rejectAnswers);
    }
    platform::Task<void> generateNow() override { return generate(this); }
    platform::Task<bool> regenerateManually(std::string week) override { return regenerate(this, std::move(week)); }
    platform::Task<void> reviveAndRefresh(std::string week) override { return revive(this, std::move(week)); }

    // The operation names alone, in call order, for a test that cares about the sequence and not
    // the arguments: an accept followed by a refresh gives {"accept", "refresh"}.
    std::vector<std::string> operations() const
    {
        std::vector<std::string> names;
        for (const auto& call : calls) {
            names.push_back(call.operation);
        }
        return names;
    }

private:
    void record(Call call)
    {
        // Stored before the hook runs, so a hook that looks at `calls` finds this call last. The
        // hook gets the local `call`, not the stored element, which would dangle if the hook
        // started another operation and the vector grew.
        calls.push_back(call);
        if (onCall) {
            onCall(call);
        }
    }

    static platform::Task<void> refresh(FakeWeeklyReportSource* self, std::string mode)
    {
        // Recorded before the flag goes up: onCall still sees isRefreshing_ as it was before this
        // refresh.
        self->record({"refresh", std::move(mode), std::nullopt});
        self->isRefreshing_ = true;
        co_await platform::sleepFor(latency);
        // Set ahead of latest_, so that when the report goes absent the reason is already in
        // place; isRefreshing_ falls last, once both hold the outcome.
        self->latestUnreadable_ = self->refreshFails;
        self->latest_ = self->refreshFails ? std::nullopt : self->serverReport;
        self->isRefreshing_ = false;
    }
    // `answers` refers to the deque of the object itself, not to a copy, so each decision uses up
    // one entry of the test's script. The strings and the suggestion come by value because they
    // must survive the wait.
    static platform::Task<SuggestionPatchResult> decide(FakeWeeklyReportSource* self, std::string operation,
                                                        WeeklySuggestion suggestion,
                                                        std::optional<std::int64_t> version,
                                                        std::deque<SuggestionPatchResult::Kind>& answers)
    {
        self->record({operation, suggestion.id, version});
        co_await platform::sleepFor(latency);
        // Taken when the wait is over, so decisions in flight together draw answers in the order
        // they finish. With {k} scripted, the first gets k and the second, finding the deque
        // empty, gets ok.
        const auto kind = answers.empty() ? SuggestionPatchResult::Kind::ok : answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        suggestion.status = operation == "accept" ? SuggestionStatus::accepted : SuggestionStatus::rejected;
        // The suggestion with its new status goes back only with ok; any other kind carries none,
        // so the caller has no decided suggestion to show.
        co_return SuggestionPatchResult{kind, kind == SuggestionPatchResult::Kind::ok ? std::optional(suggestion)
                                                                                      : std::nullopt};
    }
    static platform::Task<void> generate(FakeWeeklyReportSource* self)
    {
        self->record({"generate", "", std::nullopt});
        // An earlier failure is cleared before the wait, so lastError_ is empty while the new
        // generation runs.
        self->lastError_ = std::nullopt;
        self->isRefreshing_ = true;
        co_await platform::sleepFor(latency);
        self->lastError_ = self->generateFailure;
        // Loaded even when generateFailure is set: a failed generation publishes both the error
        // and serverReport. refreshFails has no say here, and latestUnreadable_ keeps its value.
        self->latest_ = self->serverReport;
        self->isRefreshing_ = false;
    }
    static platform::Task<bool> regenerate(FakeWeeklyReportSource* self, std::string week)
    {
        self->record({"regenerate", std::move(week), std::nullopt});
        co_await platform::sleepFor(latency);
        // The answer is false on every call, with no script to change it.
        co_return false;
    }
    static platform::Task<void> revive(FakeWeeklyReportSource* self, std::string week)
    {
        self->record({"revive", std::move(week), std::nullopt});
        co_await platform::sleepFor(latency);
    }

    platform::Published<std::optional<WeeklyReport>> latest_;
    platform::Published<bool> isRefreshing_{false};
    platform::Published<std::optional<std::string>> lastError_;
    platform::Published<bool> latestUnreadable_{false};
    platform::Published<bool> identityUnavailable_{false};
};

} // namespace tarnwell::test
