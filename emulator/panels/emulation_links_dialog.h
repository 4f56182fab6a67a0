// The dialogs in which the user manages how outside sources drive this emulation's inputs.
//
// CEmulationLinks ("Manage Emulation Links", a modeless panel of the main view) lists the links
// from outputs of other emulations to inputs of this one and adds and removes them; it browses the
// emulations a computer offers through its own shared-buffer library object (its joins are its
// own, so releasing them never drops the engine's links) and edits the engine's link table.
//
// DrivenInputOverride ("Override Externally Driven Input State", modal) forces an input that is
// driven from outside to active or inactive, or removes that override.
#pragma once

#include <QDialog>
#include <QString>

#include "DvEmulateDcom.h"
#include "panels/panel_base.h"
#include "platform/dialog_ids.h"

class QComboBox;
class QLineEdit;
class QTreeWidget;
class CQuarnSimIOData;
class FirmwareExecution;

class CEmulationLinks : public CPanelBase {
    Q_OBJECT

  public:
    // The link list's columns are as wide as their header and widest entry, at least kColumnWidth;
    // a text beyond kMaxColumnWidth is cut.
    static constexpr int kColumnWidth = 100;
    static constexpr int kMaxColumnWidth = 200;

    // engine may be null (then nothing can be added); the library must outlive the dialog's use.
    CEmulationLinks(QWidget* parent, FirmwareExecution* engine, dvdcom::EmulateDcom& library);

    void OnInitDialog();
    void RefreshLinkList();
    // The server box lost the focus (or the configuration box got it).
    void OnServerChanged();
    // The configuration box lost the focus; the input list is filled again after it.
    void OnConfigurationChanged();
    void FillInputList();
    void OnAdd();
    void OnRemove();
    void OnRemoveAll();
    void OnOK();

    QTreeWidget* link_list() const { return list_; }
    QLineEdit* server_box() const { return server_box_; }
    QComboBox* configuration_box() const { return configuration_box_; }
    QComboBox* output_box() const { return output_box_; }
    QComboBox* input_box() const { return input_box_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Copies the controls' texts into the four strings.
    void TakeTexts();
    // Sizes the link list's columns to their texts; the list is kept as wide as they are.
    void FitColumns();

    FirmwareExecution* engine_;
    dvdcom::EmulateDcom& library_;
    QTreeWidget* list_ = nullptr;
    QLineEdit* server_box_ = nullptr;
    QComboBox* configuration_box_ = nullptr;
    QComboBox* output_box_ = nullptr;
    QComboBox* input_box_ = nullptr;
    QString server_;
    QString configuration_;
    QString output_name_;
    QString input_name_;
};

class DrivenInputOverride : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kDialogId = dialog_ids::kDrivenInputOverride;
    enum Choice { kCancel = 0, kForceInactive = 1, kForceActive = 2 };

    // io_data: null takes the view's I/O line model.
    explicit DrivenInputOverride(QWidget* parent = nullptr, CQuarnSimIOData* io_data = nullptr);

    // Shows the dialog modally and applies the choice to the line; returns the choice.
    int Apply(int line);
    int choice() const { return choice_; }

  private:
    CQuarnSimIOData* io_data_;
    int choice_ = kCancel;
};
