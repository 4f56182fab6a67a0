// Test support for list views: every column of a tree widget shows its header and its entries
// whole, in view, with nothing to scroll to sideways.
#pragma once

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>

namespace qttest {

// Checks each shown column: at least as wide as its header and its widest entry (in the fonts
// they are drawn in), and ending within the list's viewport.
inline void expect_columns_show_whole(const QTreeWidget* list) {
    const QFontMetrics header_metrics(list->header()->font());
    const QFontMetrics row_metrics(list->font());
    for (int column = 0; column < list->columnCount(); ++column) {
        if (list->isColumnHidden(column)) {
            continue;
        }
        const QString header = list->headerItem()->text(column);
        SCOPED_TRACE(header.toStdString());
        EXPECT_GE(list->columnWidth(column), header_metrics.horizontalAdvance(header));
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QString text = list->topLevelItem(i)->text(column);
            EXPECT_GE(list->columnWidth(column), row_metrics.horizontalAdvance(text)) << text.toStdString();
        }
        EXPECT_LE(list->header()->sectionViewportPosition(column) + list->columnWidth(column),
                  list->viewport()->width())
            << "in a list of " << list->width() << " pixels";
    }
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "nothing to scroll to";
}

}  // namespace qttest
