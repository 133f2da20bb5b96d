/*
 * Looks up the interface's texts by id through Qt's translation system; a lookup made before
 * installTextCatalogue has succeeded gives the key itself.
 */
#include "Authenticator/View/Kit/Texts.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTranslator>

namespace quarnel {

QString localized(const char* key) {
    return qtTrId(key);
}

bool installTextCatalogue() {
    static auto* translator = new QTranslator();
    if (!translator->load(QStringLiteral(":/i18n/quarnel_en.qm"))) return false;
    return QCoreApplication::installTranslator(translator);
}

void setPlainText(QLabel& label, const QString& text) {
    // Set before the text, so the new text is never interpreted as markup.
    label.setTextFormat(Qt::PlainText);
    label.setText(text);
}

}  // namespace quarnel
