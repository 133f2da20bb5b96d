#pragma once

#include <QWidget>

#include <memory>
#include <span>

namespace quarnel::detail {

// An interface file as the build compiled it (velk_compile_interface_files): its base name, and what makes the
// file's widgets, that is its form's root with everything the file lays out in it.
struct CompiledInterfaceFile {
    const char* name;
    std::unique_ptr<QWidget> (*make)();
};

// The widgets of a form compiled by uic, given its set-up function: a new root of the form's class, set up.
template <class Form, class Root>
std::unique_ptr<QWidget> makeCompiledForm(void (Form::*setupUi)(Root*)) {
    auto root = std::make_unique<Root>();
    Form form;
    (form.*setupUi)(root.get());
    return root;
}

// The application's interface files (View/, ViewController/).
std::span<const CompiledInterfaceFile> shippedInterfaceFiles();

// Makes more compiled files loadable besides the application's (a test's, a benchmark's); a name already known keeps
// its first file.
void addCompiledInterfaceFiles(std::span<const CompiledInterfaceFile> files);

}  // namespace quarnel::detail
