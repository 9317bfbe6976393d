#include "TarnwellMac/App/IdentityReread.hpp"

#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"

namespace tarnwell {
namespace {

// Takes the reading flag down however a read ends (a result, or the task cancelled at shutdown),
// so that no later trigger is ever taken for a read still under way.
class ReadingScope {
public:
    explicit ReadingScope(bool& flag) : flag_(flag) {}
    ~ReadingScope() { flag_ = false; }
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;

private:
    bool& flag_;
};

} // namespace

std::shared_ptr<IdentityReread> IdentityReread::make(Environment environment)
{
    return std::make_shared<IdentityReread>(Token{}, std::move(environment));
}

IdentityReread::IdentityReread(Token, Environment environment) : env_(std::move(environment)) {}

void IdentityReread::identityMayHaveChanged()
{
    env_.mainExecutor.post([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->startUnlessReadable();
        }
    });
}

void IdentityReread::startUnlessReadable()
{
    if (reading_) {
        triggeredWhileReading_ = true;
        return;
    }
    if (env_.identityReadable()) {
        return;
    }
    reading_ = true;
    platform::spawnNamed("identity.reread", env_.mainExecutor, read(shared_from_this()), env_.clock);
}

platform::Task<void> IdentityReread::read(std::shared_ptr<IdentityReread> self)
{
    DeviceIdentity identity;
    {
        const ReadingScope scope(self->reading_);
        do {
            self->triggeredWhileReading_ = false;
            auto reading = platform::runBlocking(self->env_.backgroundExecutor, self->env_.readIdentity);
            identity = co_await std::move(reading);
        } while (!identity.stored && self->triggeredWhileReading_);
    }
    // Taken up meanwhile (the window became active): nothing is left to do.
    if (identity.stored && !self->env_.identityReadable()) {
        self->env_.becameReadable(identity);
    }
}

} // namespace tarnwell
