#include "Authenticator/View/Kit/QtMainExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace quarnel {

void QtMainExecutor::post(platform::DispatchWork work) {
    auto* application = QCoreApplication::instance();
    // Without an application object nothing can run it; the queue's items are dropped with it.
    if (!application) return;
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

bool QtMainExecutor::isMainThread() const {
    const auto* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

}  // namespace quarnel
