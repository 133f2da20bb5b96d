#include "Authenticator/View/Kit/NibLoader.h"

#include <QImageReader>
#include <QLabel>

#include <optional>
#include <string>

#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/ScreenKeys.h"
#include "Platform/SystemLog.h"

namespace quarnel {

QString unqualifiedClassName(const char* className) {
    const auto name = QString::fromLatin1(className);
    const auto separator = name.lastIndexOf(QStringLiteral("::"));
    return separator < 0 ? name : name.mid(separator + 2);
}

namespace {

// A label's image is named in the file (the "imageName" property) rather than given as a picture, which would be
// drawn once at scale 1: it is drawn here from its SVG at the label's device pixels per point, at the
// label's size when the label scales its contents and at the image's own size otherwise. Answers the first name
// the palette does not know, or nothing.
std::optional<QString> showNamedImages(QWidget& view) {
    for (auto* label : view.findChildren<QLabel*>()) {
        const auto name = label->property("imageName").toString();
        if (name.isEmpty()) continue;
        const auto* image = Palette::imageNamed(name.toStdString());
        if (!image) return name;
        const auto size = label->hasScaledContents() ? label->size() : QImageReader(image->resourcePath()).size();
        label->setPixmap(image->icon().pixmap(size, label->devicePixelRatioF()));
    }
    return std::nullopt;
}

void awake(QWidget& view) {
    if (auto* awakable = dynamic_cast<NibAwakable*>(&view)) awakable->awakeFromNib();
    for (auto* child : view.findChildren<QWidget*>()) {
        if (auto* awakable = dynamic_cast<NibAwakable*>(child)) awakable->awakeFromNib();
    }
}

}  // namespace

namespace detail {

bool loadInterfaceFile(QWidget& view, NibView& nibView) {
    nibView.loadInterfaceFile();
    if (const auto unknown = showNamedImages(view)) {
        // A screen that cannot load shows nothing; the log says which view failed and why.
        const auto className = unqualifiedClassName(view.metaObject()->className()).toStdString();
        platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "Interface",
                                   "Interface file of " + className + ": no image named " + unknown->toStdString());
        return false;
    }
    awake(view);
    ScreenKeys::install(view);
    return true;
}

}  // namespace detail

}  // namespace quarnel
