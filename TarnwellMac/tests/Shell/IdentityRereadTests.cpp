#include "TarnwellMac/App/IdentityReread.hpp"

#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <vector>

namespace tarnwell {

// Failures name the identity rather than its bytes.
void PrintTo(const DeviceIdentity& identity, std::ostream* out)
{
    *out << identity.uuid << (identity.stored ? " (stored)" : " (this run only)");
}

namespace test {
namespace {

const DeviceIdentity account{"5A0B2C3D-0000-4000-8000-0000000000AC", true};
const DeviceIdentity runOnly{"0F1E2D3C-0000-4000-8000-0000000000FF", false};

// The re-read over a keychain that answers what the test scripts, with the main executor and the
// pool run by hand, so that a test sees where each read runs and what comes in between.
struct RereadFixture {
    platform::ManualClock clock;
    platform::ManualExecutor main;
    platform::ManualExecutor pool;
    bool readable = false;
    std::deque<DeviceIdentity> answers;
    int reads = 0;
    std::vector<DeviceIdentity> reported;
    std::shared_ptr<IdentityReread> reread = IdentityReread::make({
        .mainExecutor = main,
        .backgroundExecutor = pool,
        .clock = clock,
        .identityReadable = [this] { return readable; },
        .readIdentity =
            [this] {
                ++reads;
                const DeviceIdentity answer = answers.front();
                answers.pop_front();
                return answer;
            },
        .becameReadable = [this](const DeviceIdentity& identity) { reported.push_back(identity); },
    });

    void settle()
    {
        while (main.runUntilIdle() + pool.runUntilIdle() > 0) {
        }
    }
};

TEST(IdentityRereadTest, ReadsOffTheMainExecutorWhileUnreadableAndReportsTheAccountOnceReadable)
{
    struct Case {
        const char* why;
        bool readableAtTrigger;
        std::deque<DeviceIdentity> answers;
        bool takenUpMeanwhile;
        int reads;
        std::vector<DeviceIdentity> reported;
    };
    const Case cases[] = {
        {"readable already: no read at all", true, {}, false, 0, {}},
        {"the keyring was unlocked: the account is reported", false, {account}, false, 1, {account}},
        {"still locked: only a run identity, nothing to report", false, {runOnly}, false, 1, {}},
        {"the window's activation took it up while the read ran: nothing left to do", false, {account}, true, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        RereadFixture f;
        f.readable = c.readableAtTrigger;
        f.answers = c.answers;

        f.reread->identityMayHaveChanged();
        f.main.runUntilIdle();
        EXPECT_EQ(f.reads, 0) << "never read on the main executor";
        EXPECT_EQ(f.pool.pending(), c.reads > 0 ? 1u : 0u);
        f.readable = f.readable || c.takenUpMeanwhile;
        f.settle();

        EXPECT_EQ(f.reads, c.reads);
        EXPECT_EQ(f.reported, c.reported);
    }
}

// Presses and keyring announcements come in bursts. They never stack reads, and a trigger that came
// while a read still found the keyring locked is answered by one more read: the unlock may have
// come after that read asked.
TEST(IdentityRereadTest, TriggersDuringAReadAreAnsweredByOneMoreReadOnlyWhenItFoundNothing)
{
    struct Case {
        const char* why;
        std::deque<DeviceIdentity> answers;
        int triggersDuringTheRead;
        int reads;
        std::vector<DeviceIdentity> reported;
    };
    const Case cases[] = {
        {"the read found it locked, the unlock came meanwhile", {runOnly, account}, 3, 2, {account}},
        {"the read found it readable: the triggers meanwhile need nothing more", {account}, 3, 1, {account}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        RereadFixture f;
        f.answers = c.answers;
        f.reread->identityMayHaveChanged();
        f.main.runUntilIdle();
        ASSERT_EQ(f.pool.pending(), 1u) << "the read is under way";

        for (int trigger = 0; trigger < c.triggersDuringTheRead; ++trigger) {
            f.reread->identityMayHaveChanged();
        }
        f.main.runUntilIdle();
        EXPECT_EQ(f.pool.pending(), 1u) << "no second read beside the first";
        f.settle();

        EXPECT_EQ(f.reads, c.reads);
        EXPECT_EQ(f.reported, c.reported);
    }

    // Locked, and nothing came meanwhile: one read, and the next trigger reads again.
    RereadFixture f;
    f.answers = {runOnly, account};
    f.reread->identityMayHaveChanged();
    f.settle();
    EXPECT_EQ(f.reads, 1);
    EXPECT_TRUE(f.reported.empty());
    f.reread->identityMayHaveChanged();
    f.settle();
    EXPECT_EQ(f.reads, 2) << "a later trigger reads again";
    EXPECT_EQ(f.reported, std::vector<DeviceIdentity>{account});
}

} // namespace
} // namespace test
} // namespace tarnwell
