/*
 * Checks that own-key mode counts as active only while two stored flags, the switch and the mark
 * for validated keys, are both true. The fixture points XDG_CONFIG_HOME at a fresh temporary
 * directory and then opens the same defaults suite as the class under test. The tests can
 * therefore set or read one flag behind that class and see how it answers.
 */
#include "TarnwellCore/Commercial/BYOKActivationState.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

namespace tarnwell {
namespace {

class BYOKActivationStateTest : public ::testing::Test {
protected:
    // Declaration order matters: the directory must exist before its path enters the environment,
    // and the override must stand before the suite is opened. Destruction runs in reverse, so the
    // directory goes last.
    platform::TemporaryDirectory config{"byok-defaults"};
    platform::Env::Override environment{{"XDG_CONFIG_HOME", config.path().string()}};
    std::shared_ptr<platform::UserDefaults> suite = platform::UserDefaults::suite(BYOKActivationState::suite);
};

TEST_F(BYOKActivationStateTest, ActiveOnlyWithBothFlags)
{
    EXPECT_FALSE(BYOKActivationState::isActive()) << "absent flags";
    BYOKActivationState::activate();
    EXPECT_TRUE(BYOKActivationState::isActive());
    EXPECT_TRUE(suite->boolValue("byok.activation.enabled"));
    EXPECT_TRUE(suite->boolValue("byok.keys.validated"));
    BYOKActivationState::deactivate();
    EXPECT_FALSE(BYOKActivationState::isActive());
    EXPECT_TRUE(suite->contains("byok.activation.enabled")) << "switched off is stored as false";

    suite->set("byok.activation.enabled", true);
    EXPECT_FALSE(BYOKActivationState::isActive()) << "enabled without validated keys";
    suite->set("byok.activation.enabled", false);
    suite->set("byok.keys.validated", true);
    EXPECT_FALSE(BYOKActivationState::isActive()) << "validated keys without the switch";
}

TEST_F(BYOKActivationStateTest, RemovingTheSuiteSwitchesOwnKeysOff)
{
    BYOKActivationState::activate();
    suite->removePersistentDomain();
    EXPECT_FALSE(BYOKActivationState::isActive());
}

} // namespace
} // namespace tarnwell
