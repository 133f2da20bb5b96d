#include <gtest/gtest.h>

#include <QLabel>
#include <functional>

#include "Authenticator/View/Kit/MeasuredLabel.h"

namespace quarnel {
namespace {

constexpr auto kMessage = "Acme Corporation wants to confirm it is you signing in from this device.";

// A kept measure must be QLabel's own answer for the label as it is now: every change that moves the text's
// layout is measured afresh, on a label made after another with the same text was measured and on the same label.
TEST(MeasuredLabelTests, answersWhatQLabelAnswersAfterEveryChangeThatMovesTheText) {
    struct Case {
        const char* what;
        std::function<void(QLabel&)> change;
    };
    const Case cases[] = {
        {"as made", [](QLabel&) {}},
        {"another text",
         [](QLabel& label) { label.setText(QStringLiteral("A shorter text that still wraps twice.")); }},
        {"rich text",
         [](QLabel& label) { label.setText(QStringLiteral("<b>Acme</b> wants to confirm it is you signing in.")); }},
        {"plain format",
         [](QLabel& label) {
             label.setTextFormat(Qt::PlainText);
             label.setText(QStringLiteral("<b>Acme</b> wants to confirm it is you."));
         }},
        {"a larger font",
         [](QLabel& label) {
             QFont font = label.font();
             font.setPointSize(22);
             label.setFont(font);
         }},
        {"a bold font",
         [](QLabel& label) {
             QFont font = label.font();
             font.setBold(true);
             label.setFont(font);
         }},
        {"a margin", [](QLabel& label) { label.setMargin(12); }},
        {"an indent", [](QLabel& label) { label.setIndent(30); }},
        {"contents margins", [](QLabel& label) { label.setContentsMargins(10, 4, 25, 8); }},
        {"a frame",
         [](QLabel& label) {
             label.setFrameStyle(QFrame::Box | QFrame::Plain);
             label.setLineWidth(3);
         }},
        {"a maximum width", [](QLabel& label) { label.setMaximumWidth(150); }},
        {"no wrapping", [](QLabel& label) { label.setWordWrap(false); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const auto made = [&](QLabel& label) {
            label.setWordWrap(true);
            label.setText(QString::fromLatin1(kMessage));
        };
        QLabel reference;
        made(reference);
        test.change(reference);
        // One label measured as made, then changed; another made with the change.
        MeasuredLabel changed;
        made(changed);
        (void)changed.sizeHint();
        (void)changed.heightForWidth(200);
        test.change(changed);
        MeasuredLabel fresh;
        made(fresh);
        test.change(fresh);
        for (const QLabel* label : {static_cast<const QLabel*>(&changed), static_cast<const QLabel*>(&fresh)}) {
            EXPECT_EQ(label->sizeHint(), reference.sizeHint());
            EXPECT_EQ(label->minimumSizeHint(), reference.minimumSizeHint());
            for (const int width : {120, 200, 440}) {
                EXPECT_EQ(label->heightForWidth(width), reference.heightForWidth(width)) << width;
            }
        }
    }
}

}  // namespace
}  // namespace quarnel
