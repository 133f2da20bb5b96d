#pragma once

#include <QString>

class QLabel;

namespace quarnel {

// The text shown for a key: the catalogue's text, or the key itself when the catalogue has none.
QString localized(const char* key);

// The same with its arguments (%1, %2, ...) substituted in one pass, so an argument that itself contains "%2"
// stays as it is.
template <class... Arguments>
QString localized(const char* key, const Arguments&... arguments) {
    return localized(key).arg(arguments...);
}

// Loads the English catalogue (":/i18n/quarnel_en.qm") into the application; true when it loaded.
// Call once on the main thread after the QApplication is made.
[[nodiscard]] bool installTextCatalogue();

// Shows outside text (a name, a host, an origin) in a label as plain text, never as markup.
void setPlainText(QLabel& label, const QString& text);

}  // namespace quarnel
