#include "Authenticator/View/Kit/NibLoader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QUiLoader>

#include <mutex>
#include <optional>
#include <string>

#include "Authenticator/View/Kit/BaseButton.h"
#include "Authenticator/View/Kit/BaseView.h"
#include "Authenticator/View/Kit/EnterHandlingTextField.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/MeasuredLabel.h"
#include "Authenticator/View/Kit/NSButtonWithImageSpacing.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/ScreenKeys.h"
#include "Platform/SystemLog.h"

namespace quarnel {

struct NibClassRegistry::Entries {
    mutable std::mutex mutex;
    QHash<QString, Factory> factories;
};

NibClassRegistry::NibClassRegistry() : entries_(std::make_shared<Entries>()) {
    add<HoverButton>();
    add<BaseButton>();
    add<BaseView>();
    add<EnterHandlingTextField>();
    add<NSButtonWithImageSpacing>();
    // A file's labels measure their wrapped text once for the application, not once per load.
    add(QStringLiteral("QLabel"), [](QWidget* parent) -> QWidget* { return new MeasuredLabel(parent); });
}

NibClassRegistry& NibClassRegistry::shared() {
    static auto* registry = new NibClassRegistry();
    return *registry;
}

void NibClassRegistry::add(const QString& className, Factory factory) {
    std::lock_guard lock(entries_->mutex);
    entries_->factories.insert(className, std::move(factory));
}

QWidget* NibClassRegistry::make(const QString& className, QWidget* parent) const {
    Factory factory;
    {
        std::lock_guard lock(entries_->mutex);
        const auto found = entries_->factories.constFind(className);
        if (found == entries_->factories.constEnd()) return nullptr;
        factory = *found;
    }
    return factory(parent);
}

bool NibClassRegistry::contains(const QString& className) const {
    std::lock_guard lock(entries_->mutex);
    return entries_->factories.contains(className);
}

QString NibClassRegistry::unqualifiedClassName(const char* className) {
    const auto name = QString::fromLatin1(className);
    const auto separator = name.lastIndexOf(QStringLiteral("::"));
    return separator < 0 ? name : name.mid(separator + 2);
}

namespace {

// Makes the registered classes, and leaves Qt's own to the base loader.
class KitUiLoader final : public QUiLoader {
public:
    // Our interface files use Qt's widgets and the registered classes only. QUiLoader's constructor loads every
    // plugin in the "designer" folder of Qt's library paths, Qt Quick's widget plugin among them (and with it Qt
    // Quick and Qml, megabytes the application never uses); clearing its plugin paths afterwards is too late. So
    // the loader is made while Qt's library paths are empty, and they are put back at once (main thread, first
    // load). Setting the paths back has Qt's plugin loaders look again, so a plugin that another thread looks up
    // in that instant is found on its next use.
    static KitUiLoader* makeWithoutDesignerPlugins() {
        const auto libraryPaths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({});
        auto* loader = new KitUiLoader();
        QCoreApplication::setLibraryPaths(libraryPaths);
        return loader;
    }

    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        if (auto* widget = NibClassRegistry::shared().make(className, parent)) {
            widget->setObjectName(name);
            return widget;
        }
        return QUiLoader::createWidget(className, parent, name);
    }
};

// A screen that cannot load shows nothing; the log says which file failed and why.
std::unique_ptr<QWidget> failedToLoad(const QString& fileName, const std::string& reason) {
    platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "Interface",
                               "Interface file " + fileName.toStdString() + ".ui: " + reason);
    return nullptr;
}

// A label's image is named in the file (the "imageName" property) rather than given as a picture, which the base
// loader would draw once at scale 1: it is drawn here from its SVG at the label's device pixels per point, at the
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

std::unique_ptr<QWidget> loadInterfaceFile(const QString& fileName,
                                           const std::function<NibView*(QWidget*)>& asTheClass) {
    // A file is read once and its bytes kept: the list's cards load the same file once per row (main thread).
    static auto* contents = new QHash<QString, QByteArray>();
    auto cached = contents->constFind(fileName);
    if (cached == contents->constEnd()) {
        QFile file(QStringLiteral(":/ui/") + fileName + QStringLiteral(".ui"));
        if (!file.open(QIODevice::ReadOnly)) return failedToLoad(fileName, "not in the resources");
        cached = contents->insert(fileName, file.readAll());
    }
    QBuffer bytes;
    bytes.setData(*cached);
    bytes.open(QIODevice::ReadOnly);
    // One loader serves every load (main thread).
    static auto* loader = KitUiLoader::makeWithoutDesignerPlugins();
    std::unique_ptr<QWidget> root(loader->load(&bytes, nullptr));
    if (!root) return failedToLoad(fileName, loader->errorString().toStdString());

    std::unique_ptr<QWidget> view;
    NibView* nibView = asTheClass(root.get());
    if (nibView) {
        view = std::move(root);
    } else {
        for (auto* child : root->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (!widget || !(nibView = asTheClass(widget))) continue;
            widget->setParent(nullptr);
            view.reset(widget);
            break;
        }
    }
    if (!view) return failedToLoad(fileName, "holds no widget of its class at the top");

    // The screens' set-up relies on every outlet it names; a file that lacks one is a broken file.
    OutletBinder outlets(*view);
    nibView->connectOutlets(outlets);
    if (!outlets.complete()) {
        std::string names;
        for (const auto& name : outlets.missing()) names += (names.empty() ? "" : ", ") + name;
        return failedToLoad(fileName, "outlets not found: " + names);
    }
    if (const auto unknown = showNamedImages(*view)) {
        return failedToLoad(fileName, "no image named " + unknown->toStdString());
    }
    awake(*view);
    ScreenKeys::install(*view);
    return view;
}

}  // namespace detail

}  // namespace quarnel
