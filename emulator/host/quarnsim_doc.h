// The emulator's single document: derives the configuration path and file name from the base
// path and reads the I/O names file (".3IN") beside the configuration.
//
// ".3IN" lines: a heading ("Port :" or "IntOTU :"), one blank, then names each written between
// quotation marks and followed by a comma; reading stops at the first line holding "***".
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

class FirmwareExecution;

class CQuarnSimDoc {
  public:
    using HeadingMap = QHash<QByteArray, QStringList*>;

    // configuration_name: the configuration base path without extension (the command line).
    explicit CQuarnSimDoc(const QString& configuration_name);
    ~CQuarnSimDoc();
    CQuarnSimDoc(const CQuarnSimDoc&) = delete;
    CQuarnSimDoc& operator=(const CQuarnSimDoc&) = delete;

    // Sets the configuration path and file name from the base path and reads the names file beside
    // it (base path + ".3IN").
    bool ReadIoNames(const QString& configuration_name);
    // Parses one line (8-bit text, newline included or not); true when its heading is known.
    bool ParseIoNamesLine(const QByteArray& line, const HeadingMap& headings);

    QString GetInputName(int index) const;
    QString GetIntOtuName(int index) const;
    bool IsInputNameSpare(int index) const;
    // The same with the "Spare" text already loaded, for a pass over many items.
    bool IsInputNameSpare(int index, const QString& spare) const;
    bool IsIntOtuNameSpare(int index) const;
    // The first named I/O item on the line, read under the firmware-data lock of the engine (none
    // without one); true when found.
    bool FindIoNameIndexForLine(FirmwareExecution* engine, int line, std::vector<int>* items) const;

    const QStringList& input_names() const { return input_names_; }
    const QStringList& int_otu_names() const { return int_otu_names_; }
    bool names_read() const { return names_read_; }
    // The base path the names were read for, and its file part.
    const QString& configuration_path() const { return configuration_path_; }
    const QString& configuration_file_name() const { return configuration_file_name_; }

    QString title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }

  private:
    static QString NameAt(const QStringList& names, bool read, int index);
    static bool SpareAt(const QStringList& names, bool read, int index, const QString& spare);

    QStringList input_names_;
    QStringList int_otu_names_;
    HeadingMap headings_;
    bool names_read_ = false;
    QString configuration_path_;
    QString configuration_file_name_;
    QString spare_;
    QString title_;
};

// The names of the document ("Spare" without a document).
QString GetInputName(const CQuarnSimDoc* doc, int index);
QString GetIntOtuName(const CQuarnSimDoc* doc, int index);

// Tells which input names of the document are spare (none without a document), loading the
// "Spare" text once when made: one of these serves a pass over all items.
class InputSpareTest {
  public:
    explicit InputSpareTest(const CQuarnSimDoc* doc);
    bool operator()(int index) const;

  private:
    const CQuarnSimDoc* doc_;
    QString spare_;
};
