/*
 * Checks how a published field notifies its subscribers and how long a subscription lasts. A write
 * calls the live callbacks in the order they subscribed, and a subscription ends when its handle
 * is cancelled or destroyed. Handles may also outlive the field they came from.
 */
#include "Platform/UI/Published.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Published;

TEST(PublishedTest, EveryWriteReachesSubscribersInOrderUntilTheyLetGo)
{
    Published<std::string> field("a");
    std::vector<std::string> seen;
    auto first = field.subscribe([&](const std::string& v) { seen.push_back("1:" + v); });
    {
        auto second = field.subscribe([&](const std::string& v) { seen.push_back("2:" + v); });
        field = "b";
        field = "b"; // an equal value is still announced
    }                // the second subscriber lets go here
    field = "c";

    // The initial "a" is missing because subscribing does not deliver the current value.
    EXPECT_EQ(seen, (std::vector<std::string>{"1:b", "2:b", "1:b", "2:b", "1:c"}));
    EXPECT_EQ(field.get(), "c");
}

TEST(PublishedTest, SubscriberMayCancelItselfAndOutliveTheField)
{
    auto field = std::make_unique<Published<int>>(0);
    int calls = 0;
    // Declared before subscribing so that the callback can capture the handle and cancel it while
    // the field is still notifying.
    Published<int>::Subscription subscription;
    subscription = field->subscribe([&](int) {
        ++calls;
        subscription.cancel();
    });
    field->set(1);
    field->set(2);
    EXPECT_EQ(calls, 1);

    auto late = field->subscribe([](int) {});
    field.reset();
    late.cancel(); // the field is gone: nothing to unregister, no crash
}

} // namespace
