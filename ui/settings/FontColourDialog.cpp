/*
 * Builds a dialog that embeds a non-native font chooser as a plain child widget and pairs it with
 * a colour button whose face shows the chosen colour. Clicking the button seeds a separate colour
 * dialog with the stored colour and opens it with open(), so the call returns at once. A colour
 * picked there comes back through setCurrentColour, which stores it and repaints the button. The
 * font lives only in the embedded chooser and the colour only in m_colour, so a caller sets both
 * before opening and reads both after acceptance.
 */
#include "FontColourDialog.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FontColourDialog::FontColourDialog(QWidget* parent)
    : QDialog(parent)
    , m_fonts(new QFontDialog(this))
    , m_colourButton(new QPushButton(this))
    , m_colours(new QColorDialog(this))
{
    setObjectName(QStringLiteral("tf"));
    setWindowTitle(QStringLiteral("Font"));
    setProperty("translationId", QStringLiteral("ID0549")); // Qt's "Select Font"

    // The font chooser lives inside this dialog as a plain widget.
    m_fonts->setOption(QFontDialog::DontUseNativeDialog);
    // NoButtons and the Qt::Widget flag let the chooser sit in the layout with no OK or Cancel of
    // its own, so the outer button box confirms font and colour together.
    m_fonts->setOption(QFontDialog::NoButtons);
    m_fonts->setWindowFlags(Qt::Widget);

    m_colours->setOption(QColorDialog::DontUseNativeDialog);
    m_colourButton->setFixedSize(60, 24);
    // Not auto-default, so pressing Enter in the dialog does not open the colour dialog.
    m_colourButton->setAutoDefault(false);
    // It shows the colour, no text: a screen reader names it by its label's text.
    m_colourButton->setAccessibleName(QStringLiteral("Culoare"));
    m_colourButton->setProperty("translationNameId", QStringLiteral("ID0524"));
    connect(m_colourButton, &QPushButton::clicked, this, [this] {
        // The colour dialog is seeded on every click, so it opens on the stored colour rather than
        // on whatever it showed last.
        m_colours->setCurrentColor(m_colour);
        m_colours->open();
    });
    connect(m_colours, &QColorDialog::colorSelected, this, &FontColourDialog::setCurrentColour);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* colourRow = new QHBoxLayout;
    auto* colourLabel = new QLabel(QStringLiteral("Culoare"), this);
    colourLabel->setProperty("translationId", QStringLiteral("ID0524"));
    colourRow->addWidget(colourLabel);
    colourRow->addWidget(m_colourButton);
    colourRow->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_fonts);
    layout->addLayout(colourRow);
    layout->addWidget(buttons);
    // Paints the button with the initial black before the dialog is first shown.
    setCurrentColour(m_colour);
}

void FontColourDialog::setCurrentFont(const QFont& font) { m_fonts->setCurrentFont(font); }

QFont FontColourDialog::currentFont() const { return m_fonts->currentFont(); }

void FontColourDialog::setCurrentColour(const QColor& colour)
{
    // An invalid colour is ignored, so m_colour and the button keep the previous choice.
    if (!colour.isValid()) {
        return;
    }
    m_colour = colour;
    // palette() returns a copy, so the changed copy has to be set back before the button repaints.
    QPalette pal = m_colourButton->palette();
    pal.setColor(QPalette::Button, colour);
    m_colourButton->setPalette(pal);
}
