#pragma once

#include <QFont>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTranslator>
#include <vector>

namespace quarnel::uitest {

// A catalogue that words one text differently, as a translation may. Installed last, it is asked first.
class RewordingTranslator : public QTranslator {
public:
    RewordingTranslator(const char* key, QString text) : key_(key), text_(std::move(text)) {}
    QString translate(const char*, const char* sourceText, const char*, int) const override {
        return qstrcmp(sourceText, key_) == 0 ? text_ : QString();
    }
    bool isEmpty() const override { return false; }

private:
    const char* key_;
    QString text_;
};

// The bold pieces of a label's rich text, as its document lays them out.
inline std::vector<QString> boldFragments(const QLabel& label) {
    QTextDocument document;
    document.setHtml(label.text());
    std::vector<QString> bold;
    for (auto block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().fontWeight() >= QFont::Bold) bold.push_back(it.fragment().text());
        }
    }
    return bold;
}

}  // namespace quarnel::uitest
