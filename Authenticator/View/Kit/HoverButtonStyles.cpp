// The button looks. They are the only code that writes these combinations; each writes its values through the
// button's own setters in one order, so a preset applied twice leaves what it left once, and a value a preset
// does not write stays as it was.
#include "Authenticator/View/Kit/Fonts.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/ScreenKeys.h"
#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

namespace {

struct TextButtonLook {
    const NamedColor& background;
    const NamedColor& hoverBackground;
    const NamedColor& pressedBackground;
    const NamedColor& title;
    qreal bezelWidth;
    // The primary button is the one Return clicks; a text button in another look is none.
    ScreenKeys::Role keyRole = ScreenKeys::Role::none;
};

void applyTextLook(HoverButton& button, const TextButtonLook& look) {
    button.setBackgroundColor(look.background);
    button.setBezelWidth(look.bezelWidth);
    ScreenKeys::setRole(button, look.keyRole);
    button.setFont(systemFont(16, QFont::Medium));
    button.setHorizontalPadding(30);
    button.setHoverBackgroundColor(look.hoverBackground);
    button.setHoverTitleColor(look.title);
    button.setImagePosition(ImagePosition::noImage);
    button.setPressedBackgroundColor(look.pressedBackground);
    button.setPressedTitleColor(look.title);
    button.setTitleColor(look.title);
    button.setVerticalPadding(20);
}

}  // namespace

void HoverButton::applyPrimaryStyle() {
    applyTextLook(*this, {Palette::primaryButtonBackgroundColor(), Palette::primaryButtonHoverBackgroundColor(),
                          Palette::primaryButtonPressedBackgroundColor(), Palette::primaryButtonTitleColor(), 0,
                          ScreenKeys::Role::defaultAction});
}

void HoverButton::applySecondaryStyle() {
    // The outline is drawn in the cell's own bezel colour ("SecondaryButtonColor"); "SecondaryButtonBezelColor"
    // is the button's bezel colour for standard drawing, which this button does not use.
    applyTextLook(*this, {Palette::secondaryButtonBackgroundColor(), Palette::secondaryButtonHoverBackgroundColor(),
                          Palette::secondaryButtonPressedBackgroundColor(), Palette::secondaryButtonTitleColor(), 1});
}

void HoverButton::applyTertiaryStyle() {
    applyTextLook(*this, {Palette::tertiaryButtonBackgroundColor(), Palette::tertiaryButtonHoverBackgroundColor(),
                          Palette::tertiaryButtonPressedBackgroundColor(), Palette::tertiaryButtonTitleColor(), 0});
}

void HoverButton::applyDangerStyle() {
    applyTextLook(*this, {Palette::dangerButtonBackgroundColor(), Palette::dangerButtonHoverBackgroundColor(),
                          Palette::dangerButtonPressedBackgroundColor(), Palette::dangerButtonTitleColor(), 0});
}

void HoverButton::applyLinkStyle() {
    applyTextLook(*this, {Palette::clear(), Palette::clear(), Palette::clear(), Palette::hyperlinkButtonTitleColor(), 0});
    setHoverTitleUnderlineStyle(UnderlineStyle::single);
    setPressedTitleUnderlineStyle(UnderlineStyle::single);
    setTitleUnderlineStyle(UnderlineStyle::none);
    cell_.titleUnderlineStyle = UnderlineStyle::none;
    update();
}

void HoverButton::applyIconStyle() {
    setBackgroundColor(Palette::iconButtonBackgroundColor());
    setBadgeColor(Palette::iconButtonBadgeColor());
    setBezelWidth(0);
    setHoverBackgroundColor(Palette::iconButtonHoverBackgroundColor());
    setImagePosition(ImagePosition::imageOnly);
    setPressedBackgroundColor(Palette::iconButtonPressedBackgroundColor());
    // The icon buttons show one-colour marks; in the detail text's colour they read in either scheme.
    setImageTint(&Palette::textDetailColor());
}

void HoverButton::setupBackButton() {
    applyTertiaryStyle();
    ScreenKeys::setRole(*this, ScreenKeys::Role::cancel);
    setIcon(Palette::icoBackArrowIa().icon());
    setImageTint(&Palette::tertiaryButtonTitleColor());
    setText(localized("back"));
}

}  // namespace quarnel
