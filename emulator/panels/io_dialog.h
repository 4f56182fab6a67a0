// An I/O picture: a small picture on the junction backdrop (a child of the main view) that shows
// one I/O item's line as a loop detector or a push button, active or not, plain, driven from
// outside or overridden by the user. A left click sets its line to the opposite of the state it
// shows (by the toggle rule); a right click opens its menu (names, port and bit, Delete, Move,
// Loop, Button). At most one picture at a time is in move mode.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "host/project_file.h"
#include "platform/dialog_ids.h"

class QLabel;
class QMenu;
class CQuarnSimIOData;

class CIODialog : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kDialogId = dialog_ids::kIoDialog;
    static constexpr int kPictureId = 1143;
    static constexpr int kWidth = 17;   // 11 dialog units
    static constexpr int kHeight = 15;  // 9 dialog units
    enum MenuCommand { kCmdLoop = 12345, kCmdButton = 12346, kCmdDelete = 12347, kCmdMove = 12348 };

    // Created hidden, as a child of the view.
    CIODialog(QWidget* view, CQuarnSimIOData* io);
    ~CIODialog() override;

    // Binds the picture to the item placed on that line (the I/O list's rows are lines), so the
    // picture follows the item's line through IOA_IOMAP; a line with no named item keeps the
    // number as the item.
    void SetItem(int number);
    // Redraws when the line's state changed since the last drawing, or always with force.
    void RefreshLine(int force);
    void BuildNames(int line);
    void OnLButtonDown();
    void OnRButtonDown(const QPoint& global_position);
    void OnMenuCommand(int id);
    // Fills a menu with the picture's commands (the right-click menu).
    void BuildMenu(QMenu* menu);

    int item() const { return item_; }
    const QString& names() const { return names_; }
    bool loop() const { return loop_ != 0; }
    int shown_state() const { return shown_state_; }
    bool marked_for_deletion() const { return marked_for_deletion_ != 0; }
    bool moving() const { return moving_ != 0; }
    // The picture index drawn last (0-12).
    int picture_index() const { return picture_index_; }
    QLabel* picture() const { return picture_; }

    // The picture's project-file record: written from the picture when storing, else the picture
    // takes its placement, item and loop flag from it.
    void Serialize(project_file::IoPicture& record, bool storing);
    // Ends move mode (the view's right double-click): the picture shows its line again.
    void EndMoveMode();

    // The picture in move mode, null when none.
    static CIODialog* move_mode_picture();

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    // The line of the item, -1 when the item has no line.
    int ItemLine() const;
    void ShowPicture(int index);

    CQuarnSimIOData* io_;
    QLabel* picture_ = nullptr;
    int item_ = 0;
    QString names_;
    int loop_ = 1;
    int shown_state_ = 0;
    int marked_for_deletion_ = 0;
    int moving_ = 0;
    int menu_open_ = 0;
    int picture_index_ = 1;
};
