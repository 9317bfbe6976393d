#pragma once

#include <QWidget>

#include <memory>

namespace tarnwell {

// A settings tab's screen that owns its view model, for the tabs whose makers build both: the
// model outlives the view shown over it.
class ModelOwningScreen final : public QWidget {
public:
    template <class View, class Model>
    static std::unique_ptr<QWidget> make(std::shared_ptr<Model> model)
    {
        auto screen = std::unique_ptr<ModelOwningScreen>(new ModelOwningScreen(model));
        screen->place(new View(*model, screen.get()));
        return screen;
    }
    ~ModelOwningScreen() override;

private:
    explicit ModelOwningScreen(std::shared_ptr<void> model);
    void place(QWidget* view);

    std::shared_ptr<void> model_;
    QWidget* view_ = nullptr;
};

} // namespace tarnwell
