/*
 * Models the training status as a value that holds one of a fixed set of stages, so a stage's
 * data, such as a progress number, a version or an error text, exists only while that stage is
 * current. The static factories wrap a stage struct in the variant, and a reader finds the current
 * stage by looking into `value`.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tarnwell {

// Where on-device training stands. Nothing ever leaves `idle` yet; the menu shows it.
struct TrainingState {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    struct PreparingDataset {
        bool operator==(const PreparingDataset&) const = default;
    };
    struct Training {
        double progress = 0;
        bool operator==(const Training&) const = default;
    };
    struct Evaluating {
        bool operator==(const Evaluating&) const = default;
    };
    struct Uploading {
        bool operator==(const Uploading&) const = default;
    };
    struct Completed {
        std::int64_t version = 0;
        bool operator==(const Completed&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };

    // Idle must stay first: a default-constructed TrainingState holds the first alternative, so
    // putting another type there changes the starting state.
    std::variant<Idle, Checking, PreparingDataset, Training, Evaluating, Uploading, Completed, Failed> value;

    static TrainingState idle() { return {Idle{}}; }
    static TrainingState checking() { return {Checking{}}; }
    static TrainingState preparingDataset() { return {PreparingDataset{}}; }
    static TrainingState training(double progress) { return {Training{progress}}; }
    static TrainingState evaluating() { return {Evaluating{}}; }
    static TrainingState uploading() { return {Uploading{}}; }
    static TrainingState completed(std::int64_t version) { return {Completed{version}}; }
    static TrainingState failed(std::string message) { return {Failed{std::move(message)}}; }

    // Equal means the same stage with equal data: training(0.5) differs from training(0.6) and
    // from completed(1).
    bool operator==(const TrainingState&) const = default;
};

} // namespace tarnwell
