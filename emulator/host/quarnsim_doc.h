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

class CQuarnSimDoc {
  public:
    using HeadingMap = QHash<QByteArray, QStringList*>;

    CQuarnSimDoc();
    ~CQuarnSimDoc();
    CQuarnSimDoc(const CQuarnSimDoc&) = delete;
    CQuarnSimDoc& operator=(const CQuarnSimDoc&) = delete;

    // Sets g_configuration_path and g_configuration_file_name and reads the names file.
    bool ReadIoNames();
    // Parses one line (8-bit text, newline included or not); true when its heading is known.
    bool ParseIoNamesLine(const QByteArray& line, const HeadingMap& headings);

    QString GetInputName(int index) const;
    QString GetIntOtuName(int index) const;
    bool IsInputNameSpare(int index) const;
    // The same with the "Spare" text already loaded, for a pass over many items.
    bool IsInputNameSpare(int index, const QString& spare) const;
    bool IsIntOtuNameSpare(int index) const;
    // The first named I/O item on the line (under the firmware-data lock); true when found.
    bool FindIoNameIndexForLine(int line, std::vector<int>* items) const;

    const QStringList& input_names() const { return input_names_; }
    const QStringList& int_otu_names() const { return int_otu_names_; }
    bool names_read() const { return names_read_; }

    QString title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }

  private:
    static QString NameAt(const QStringList& names, bool read, int index);
    static bool SpareAt(const QStringList& names, bool read, int index, const QString& spare);

    QStringList input_names_;
    QStringList int_otu_names_;
    HeadingMap headings_;
    bool names_read_ = false;
    QString spare_;
    QString title_;
};

// The names of the document in use ("Spare" without a document).
QString GetInputName(int index);
QString GetIntOtuName(int index);
bool IsInputNameSpare(int index);

// Tells which input names of the document in use are spare, loading the "Spare" text once when
// made: one of these serves a pass over all items.
class InputSpareTest {
  public:
    InputSpareTest();
    bool operator()(int index) const;

  private:
    QString spare_;
};
