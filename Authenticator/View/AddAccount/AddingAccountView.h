#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "Authenticator/View/Controls/Layer.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/Kit/Palette.h"

namespace Ui {
class AddingAccountView;
}  // namespace Ui

namespace quarnel {

// What the progress screen shows: one line on a background colour of the palette, resolved in the scheme the
// screen draws in.
struct AddingAccountViewModel {
    QString title;
    const NamedColor* backgroundColor = &Palette::backgroundColor();
};

// One line of progress while the flow works, in the text colour that reads on its background; it has no actions.
class AddingAccountView : public QWidget, public NibLoadable<AddingAccountViewModel> {
    Q_OBJECT

public:
    explicit AddingAccountView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> addingAccountTextField;

    void loadInterfaceFile() override;
    void setupView() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showTitleColour();

    Layer layer_;
    CompiledInterfaceFile<Ui::AddingAccountView> ui_;
};

}  // namespace quarnel
