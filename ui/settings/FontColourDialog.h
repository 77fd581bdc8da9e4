#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>

class QColorDialog;
class QFontDialog;
class QPushButton;

// The font command's dialog: a font chooser (face, size, style) together with
// the text colour, confirmed or cancelled as one. It only holds the choice;
// the caller reads currentFont() and currentColour() when it is accepted.
class FontColourDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FontColourDialog(QWidget* parent = nullptr);

    void setCurrentFont(const QFont& font);
    QFont currentFont() const;
    void setCurrentColour(const QColor& colour);
    QColor currentColour() const { return m_colour; }

    QFontDialog* fontChooser() const { return m_fonts; }
    QPushButton* colourButton() const { return m_colourButton; }
    QColorDialog* colourChooser() const { return m_colours; }

private:
    QFontDialog* m_fonts;
    QPushButton* m_colourButton;
    QColorDialog* m_colours;
    QColor m_colour = Qt::black;
};
