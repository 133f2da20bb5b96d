#include "Authenticator/View/Kit/NibLoader.h"

#include <QHash>
#include <QImageReader>
#include <QLabel>

#include <mutex>
#include <optional>
#include <string>

#include "Authenticator/View/Kit/CompiledInterfaceFile.h"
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

// Every compiled interface file the loader knows, by name (the application's, then those added).
class CompiledInterfaceFiles {
public:
    using Maker = decltype(detail::CompiledInterfaceFile::make);

    static CompiledInterfaceFiles& shared() {
        static auto* files = new CompiledInterfaceFiles();
        return *files;
    }

    void add(std::span<const detail::CompiledInterfaceFile> files) {
        std::lock_guard lock(mutex_);
        for (const auto& file : files) {
            const auto name = QString::fromLatin1(file.name);
            if (!makers_.contains(name)) makers_.insert(name, file.make);
        }
    }

    // Null when no file has the name.
    Maker find(const QString& name) const {
        std::lock_guard lock(mutex_);
        const auto found = makers_.constFind(name);
        return found == makers_.constEnd() ? nullptr : *found;
    }

private:
    CompiledInterfaceFiles() { add(detail::shippedInterfaceFiles()); }

    mutable std::mutex mutex_;
    QHash<QString, Maker> makers_;
};

// A screen that cannot load shows nothing; the log says which file failed and why.
std::unique_ptr<QWidget> failedToLoad(const QString& fileName, const std::string& reason) {
    platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "Interface",
                               "Interface file " + fileName.toStdString() + ".ui: " + reason);
    return nullptr;
}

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

void addCompiledInterfaceFiles(std::span<const CompiledInterfaceFile> files) {
    CompiledInterfaceFiles::shared().add(files);
}

std::unique_ptr<QWidget> loadInterfaceFile(const QString& fileName,
                                           const std::function<NibView*(QWidget*)>& asTheClass) {
    const auto make = CompiledInterfaceFiles::shared().find(fileName);
    if (!make) return failedToLoad(fileName, "not in the resources");
    auto root = make();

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
