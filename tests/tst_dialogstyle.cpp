#include "DialogStyle.h"
#include "HeaderTitles.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

// The width a grid gives a column for its title, against what the style draws.
class TestDialogStyle : public QObject
{
    Q_OBJECT
private slots:
    void titleWidthHoldsTheTitleAsDrawn_data();
    void titleWidthHoldsTheTitleAsDrawn();
};

void TestDialogStyle::titleWidthHoldsTheTitleAsDrawn_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("highlights"); // the header highlights the sections of the selection
    QTest::addColumn<bool>("sectionFont"); // the model gives the section a font of its own
    for (const char* title : { "Număr maxim mesaje", "Space used" }) {
        QTest::addRow("%s, its row selected", title) << QString::fromUtf8(title) << true << false;
        QTest::addRow("%s, no highlighting", title) << QString::fromUtf8(title) << false << false;
        QTest::addRow("%s, in the model's font", title) << QString::fromUtf8(title) << true << true;
    }
}

void TestDialogStyle::titleWidthHoldsTheTitleAsDrawn()
{
    QFETCH(QString, title);
    QFETCH(bool, highlights);
    QFETCH(bool, sectionFont);
    QStandardItemModel model(2, 2);
    model.setHeaderData(0, Qt::Horizontal, title);
    QFont large(QStringLiteral("Tahoma"));
    large.setPointSize(14);
    if (sectionFont) {
        model.setHeaderData(0, Qt::Horizontal, large, Qt::FontRole);
    }
    QTableView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    QHeaderView* header = view.horizontalHeader();
    header->setHighlightSections(highlights);
    view.selectRow(0);
    QVERIFY(view.selectionModel()->columnIntersectsSelection(0, QModelIndex()));

    const int width = DialogStyle::headerTitleWidth(header, 0);
    // The header paints the section in the model's font where it gives one.
    const QFont drawn = sectionFont ? large.resolve(header->font()) : header->font();
    const bool highlighted = header->sectionsClickable() && header->highlightSections();
    QVERIFY2(headerShowsTitleWhole(header->style(), drawn, title, width, highlighted),
        qPrintable(QStringLiteral("%1 px").arg(width)));
}

QTEST_MAIN(TestDialogStyle)
#include "tst_dialogstyle.moc"
