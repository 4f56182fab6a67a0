// The panels' rows of platform/panel_table.def as constexpr data, and the build's checks that no
// two panels share a command id or a place in one of the orders, and no two dialogs (the panels and
// the other dialogs of platform/dialog_ids.h) a dialog id.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

#include "platform/dialog_ids.h"
#include "platform/unique_ids.h"

namespace panel_table {

// The panels, in creation order.
enum Id : int {
#define PANEL(name, ...) name,
#include "platform/panel_table.def"
#undef PANEL
    kPanelCount
};

struct Row {
    const char* name;
    int dialog_id;
    const char* key;
    const char* caption;
    int menu_id;  // 0: none
    const char* menu_text;
    int bar_id;  // 0: none
    const char* tip;
    int restore_place;
    int save_place;
    int show_place;
    int menu_place;  // -1: none
};

inline constexpr Row kRows[kPanelCount] = {
#define PANEL(name, dialog_id, key, caption, menu_id, menu_text, bar_id, tip, restore, save, show, menu, \
              ...)                                                                                       \
    {#name, dialog_id, key, caption, menu_id, menu_text, bar_id, tip, restore, save, show, menu},
#include "platform/panel_table.def"
#undef PANEL
};

// The id of a panel's string-table text: its button's, or its menu command's when it has none.
constexpr int tip_id(const Row& row) {
    return row.bar_id != 0 ? row.bar_id : row.menu_id;
}

namespace checks {

// Ids a row does not have stand in as ids no other row has: below every real id.
constexpr int absent(int row, int column) {
    return -1 - (row * 4 + column);
}

// The panels' dialog ids, then the other dialogs'.
inline constexpr std::size_t kDialogCount = kPanelCount + std::size(dialog_ids::kRows);
constexpr std::array<unique_ids::Row, kDialogCount> dialog_id_rows() {
    std::array<unique_ids::Row, kDialogCount> rows{{
#define PANEL(name, dialog_id, ...) {#name, dialog_id},
#include "platform/panel_table.def"
#undef PANEL
    }};
    for (std::size_t i = 0; i < std::size(dialog_ids::kRows); ++i) {
        rows[kPanelCount + i] = dialog_ids::kRows[i];
    }
    return rows;
}
inline constexpr std::array<unique_ids::Row, kDialogCount> kDialogIds = dialog_id_rows();

// The menu and tool-bar ids together: a button and a menu command are commands alike.
inline constexpr unique_ids::Row kCommandIds[2 * kPanelCount] = {
#define PANEL(name, dialog_id, key, caption, menu_id, menu_text, bar_id, ...) \
    {#name " (menu)", (menu_id) != 0 ? (menu_id) : absent(name, 0)},          \
        {#name " (tool bar)", (bar_id) != 0 ? (bar_id) : absent(name, 1)},
#include "platform/panel_table.def"
#undef PANEL
};

// A place; a row without one (-1, where the order allows it) stands apart, and a place outside
// 0 to kPanelCount - 1 becomes kPanelCount, which the range check refuses.
constexpr int place(int value, int row, int column, bool optional) {
    if (optional && value == -1) {
        return absent(row, column);
    }
    return value >= 0 && value < kPanelCount ? value : kPanelCount;
}

// Every place lies in 0 to kPanelCount - 1: with no two alike, each order names every panel.
template <std::size_t N>
constexpr bool places_in_range(const unique_ids::Row (&rows)[N]) {
    for (const unique_ids::Row& row : rows) {
        if (row.id >= kPanelCount) {
            return false;
        }
    }
    return true;
}

inline constexpr unique_ids::Row kRestorePlaces[kPanelCount] = {
#define PANEL(name, d, k, c, m, mt, b, t, restore, ...) {#name, place(restore, name, 0, false)},
#include "platform/panel_table.def"
#undef PANEL
};
inline constexpr unique_ids::Row kSavePlaces[kPanelCount] = {
#define PANEL(name, d, k, c, m, mt, b, t, restore, save, ...) {#name, place(save, name, 0, false)},
#include "platform/panel_table.def"
#undef PANEL
};
inline constexpr unique_ids::Row kShowPlaces[kPanelCount] = {
#define PANEL(name, d, k, c, m, mt, b, t, restore, save, show, ...) {#name, place(show, name, 0, false)},
#include "platform/panel_table.def"
#undef PANEL
};
inline constexpr unique_ids::Row kMenuPlaces[kPanelCount] = {
#define PANEL(name, d, k, c, m, mt, b, t, restore, save, show, menu, ...) {#name, place(menu, name, 3, true)},
#include "platform/panel_table.def"
#undef PANEL
};

MX620_REQUIRE_UNIQUE_IDS("dialog id", kDialogIds);
MX620_REQUIRE_UNIQUE_IDS("panel command id", kCommandIds);
MX620_REQUIRE_UNIQUE_IDS("panel restore place", kRestorePlaces);
MX620_REQUIRE_UNIQUE_IDS("panel save place", kSavePlaces);
MX620_REQUIRE_UNIQUE_IDS("panel show place", kShowPlaces);
MX620_REQUIRE_UNIQUE_IDS("panel menu place", kMenuPlaces);
static_assert(places_in_range(kRestorePlaces) && places_in_range(kSavePlaces) &&
                  places_in_range(kShowPlaces) && places_in_range(kMenuPlaces),
              "a panel's place lies outside 0 to the number of panels - 1");

}  // namespace checks

// The panels in the order of one of their places: every panel, or those with a place.
struct Order {
    Id panels[kPanelCount]{};
    int size = 0;
    constexpr const Id* begin() const { return panels; }
    constexpr const Id* end() const { return panels + size; }
};

template <int Row::*Place>
constexpr Order order() {
    Order result;
    for (int at = 0; at < kPanelCount; ++at) {
        for (int p = 0; p < kPanelCount; ++p) {
            if (kRows[p].*Place == at) {
                result.panels[result.size++] = static_cast<Id>(p);
            }
        }
    }
    return result;
}

}  // namespace panel_table
