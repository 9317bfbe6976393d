#include "TarnwellMac/UI/Settings/ModelOwningScreen.hpp"

#include <QVBoxLayout>

namespace tarnwell {

ModelOwningScreen::ModelOwningScreen(std::shared_ptr<void> model) : model_(std::move(model)) {}

ModelOwningScreen::~ModelOwningScreen()
{
    // Children go in QWidget's destructor, after the model: the view goes first here.
    delete view_;
}

void ModelOwningScreen::place(QWidget* view)
{
    view_ = view;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(view_);
}

} // namespace tarnwell
