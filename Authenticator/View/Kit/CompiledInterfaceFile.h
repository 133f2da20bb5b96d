#pragma once

#include <memory>

namespace quarnel {

// A view's interface file as the build compiled it (velk_compile_interface_files): uic's form object, kept for the
// view's life. Its members are the controls the file lays out in the view, named as in the file, so that a view
// reaches them by the compiler's names and a control renamed in the file no longer builds.
//
// A view's header names the form's class without including its uic header (which includes the view's header): the
// form is made, set up and given the function that deletes it in the view's source file, where its class is complete.
template <class Form>
class CompiledInterfaceFile {
public:
    // Lays the file's controls out in `root`, the view of the form's top-level class.
    template <class Root>
    void setUp(Root& root) {
        form_ = Owned(new Form, [](Form* form) { delete form; });
        form_->setupUi(&root);
    }

    Form* operator->() const { return form_.get(); }

private:
    using Owned = std::unique_ptr<Form, void (*)(Form*)>;
    Owned form_{nullptr, nullptr};
};

}  // namespace quarnel
