#include "Platform/Qt/QtMainExecutor.hpp"

#include <QMetaObject>
#include <QObject>

namespace platform {

QtMainExecutor::QtMainExecutor(QObject& context) : context_(context) {}

void QtMainExecutor::post(Work work)
{
    QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

} // namespace platform
