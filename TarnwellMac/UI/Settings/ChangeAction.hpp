#pragma once

#include "Platform/Runtime/Executor.hpp"
#include "Platform/UI/Published.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace tarnwell {

// Runs an action after a screen field really changed, the way a switch's change handler runs after
// the update that moved it: the action is posted to the executor, so it sees the state the whole
// current step left behind (a load that turns a switch on before it reads the keys the switch
// needs). Writes before the action runs count as one change from the value it last saw; a write
// back to that value, and the value the field held when this was made, count as none.
//
// Lives on the executor's thread with its field; the action is dropped with this object, even when
// already posted.
template <class T>
class ChangeAction {
public:
    using Action = std::function<void(const T& previous)>;

    ChangeAction(platform::Published<T>& field, platform::Executor& executor, Action action)
        : state_(std::make_shared<State>(State{field, field.get(), false, std::move(action)})),
          executor_(executor),
          subscription_(field.subscribe([this](const T&) { schedule(); }))
    {
    }
    ChangeAction(const ChangeAction&) = delete;
    ChangeAction& operator=(const ChangeAction&) = delete;

    // Writes the field without the action ever running for this write.
    void setQuietly(T value)
    {
        state_->seen = value;
        state_->field.set(std::move(value));
    }

private:
    struct State {
        platform::Published<T>& field;
        T seen;
        bool posted;
        Action action;
    };

    void schedule()
    {
        if (state_->posted) {
            return;
        }
        state_->posted = true;
        executor_.post([weak = std::weak_ptr<State>(state_)] {
            if (const auto state = weak.lock()) {
                state->posted = false;
                if (state->field.get() != state->seen) {
                    T previous = std::exchange(state->seen, state->field.get());
                    state->action(previous);
                }
            }
        });
    }

    std::shared_ptr<State> state_;
    platform::Executor& executor_;
    typename platform::Published<T>::Subscription subscription_;
};

} // namespace tarnwell
