#include "host/quarnsim_doc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <string_view>

#include "ConApp/Kernel/firmware_log.h"
#include "host/firmware_adapter.h"
#include "host/firmware_execution.h"
#include "host/host_messages.h"
#include "host/io_names_file.h"
#include "platform/file_read.h"
#include "platform/string_table.h"

namespace {
constexpr int kStringIntOtuHeading = 157;
constexpr int kStringPortHeading = 158;
constexpr int kIoItemMax = 248;
constexpr int kIntOtuBits = 64;
// Far more than 248 port names and 64 bit names take; a larger file is not a names file.
constexpr qint64 kNamesFileMaxBytes = 16 << 20;
}  // namespace

CQuarnSimDoc::CQuarnSimDoc(const QString& configuration_name) : spare_(LoadResourceString(kStringSpare)) {
    input_names_.reserve(kIoItemMax);
    int_otu_names_.reserve(kIntOtuBits);
    headings_.insert(LoadResourceString(kStringPortHeading).toLatin1(), &input_names_);
    headings_.insert(LoadResourceString(kStringIntOtuHeading).toLatin1(), &int_otu_names_);
    ReadIoNames(configuration_name);
}

CQuarnSimDoc::~CQuarnSimDoc() = default;

bool CQuarnSimDoc::ReadIoNames(const QString& configuration_name) {
    configuration_path_ = configuration_name;
    const qsizetype cut = std::max(configuration_name.lastIndexOf(QLatin1Char('\\')),
                                   configuration_name.lastIndexOf(QLatin1Char('/')));
    configuration_file_name_ = configuration_name.mid(cut + 1);

    const QString path = configuration_name + QStringLiteral(".3IN");
    QByteArray text;
    QString reason;
    const FileReadStatus status = read_regular_file(path, kNamesFileMaxBytes, &text, &reason);
    if (status == FileReadStatus::kMissing) {
        // No names: every name reads "Spare", which the firmware log says, so that the run shows why.
        const QByteArray file =
            QFile::encodeName(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
        log_info(CtlrIO, "I/O names file %s not found: every I/O line reads Spare", file.constData());
        return false;
    }
    if (status != FileReadStatus::kRead) {
        // The emulation runs on without names; the message is shown once the start is over.
        const QString message =
            file_not_read_text(QFileInfo(path).absoluteFilePath(), reason) +
            QStringLiteral(" The emulation runs without the I/O names: every name reads \"Spare\".");
        host_post_warning(QStringLiteral("CQuarnSimDoc::ReadIoNames"), message);
        return false;
    }
    // Read as text: carriage returns are dropped, as a text-mode read drops them.
    text.removeIf([](char c) { return c == '\r'; });
    bool known_line = false;
    bool binary = false;
    io_names_file::for_each_line(
        std::string_view(text.constData(), static_cast<size_t>(text.size())),
        [this, &known_line, &binary](std::string_view line) {
            binary = binary || io_names_file::holds_binary_bytes(line);
            known_line =
                ParseIoNamesLine(QByteArray(line.data(), static_cast<qsizetype>(line.size())), headings_) ||
                known_line;
        });
    if (binary && !known_line) {
        // Not a names file (another kind of file under its name, random bytes): refused as a whole,
        // and the emulation runs as without one.
        input_names_.clear();
        int_otu_names_.clear();
        names_read_ = false;
        const QString message =
            QStringLiteral(
                "The file %1 is not an I/O names file: it holds binary bytes and no line of its format. The "
                "emulation runs without the I/O names: every name reads \"Spare\".")
                .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
        host_post_warning(QStringLiteral("CQuarnSimDoc::ReadIoNames"), message);
        return false;
    }
    return true;
}

bool CQuarnSimDoc::ParseIoNamesLine(const QByteArray& line, const HeadingMap& headings) {
    names_read_ = true;
    const std::string_view text(line.constData(), static_cast<size_t>(line.size()));
    const std::string_view heading = io_names_file::heading_of(text);
    QStringList* list =
        headings.value(QByteArray(heading.data(), static_cast<qsizetype>(heading.size())), nullptr);
    if (list == nullptr) {
        return false;
    }
    // Names past the last item or bit there is are never looked up: they are not kept.
    const qsizetype most = list == &input_names_ ? kIoItemMax : kIntOtuBits;
    std::vector<std::string> names;
    io_names_file::names_of(text, static_cast<size_t>(std::max<qsizetype>(0, most - list->size())), &names);
    for (const std::string& name : names) {
        list->append(name.empty() ? spare_
                                  : QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    }
    return true;
}

QString CQuarnSimDoc::NameAt(const QStringList& names, bool read, int index) {
    if (!read || index < 0 || index >= names.size()) {
        return LoadResourceString(kStringSpare);
    }
    return names[index];
}

bool CQuarnSimDoc::SpareAt(const QStringList& names, bool read, int index, const QString& spare) {
    if (!read || index < 0 || index >= names.size()) {
        return false;
    }
    // A case-insensitive comparison goes unit by unit, so names of another length never match,
    // and a name equal in case matches: the slow comparison is left for the rest.
    const QString& name = names[index];
    if (name.size() != spare.size()) {
        return false;
    }
    return name == spare || name.compare(spare, Qt::CaseInsensitive) == 0;
}

QString CQuarnSimDoc::GetInputName(int index) const {
    return NameAt(input_names_, names_read_, index);
}

QString CQuarnSimDoc::GetIntOtuName(int index) const {
    return NameAt(int_otu_names_, names_read_, index);
}

bool CQuarnSimDoc::IsInputNameSpare(int index) const {
    return IsInputNameSpare(index, LoadResourceString(kStringSpare));
}

bool CQuarnSimDoc::IsInputNameSpare(int index, const QString& spare) const {
    return SpareAt(input_names_, names_read_, index, spare);
}

bool CQuarnSimDoc::IsIntOtuNameSpare(int index) const {
    return SpareAt(int_otu_names_, names_read_, index, LoadResourceString(kStringSpare));
}

bool CQuarnSimDoc::FindIoNameIndexForLine(FirmwareExecution* engine, int line,
                                          std::vector<int>* items) const {
    items->clear();
    if (engine == nullptr) {
        return false;
    }
    const FirmwareDataLock lock(engine);
    const int limit = std::min(8 * config_numprt(), kIoItemMax);
    const QString spare = LoadResourceString(kStringSpare);
    for (int i = 0; i < limit; ++i) {
        if (config_ioa_iomap(i) == line && !IsInputNameSpare(i, spare)) {
            items->push_back(i);
            break;
        }
    }
    return !items->empty();
}

QString GetInputName(const CQuarnSimDoc* doc, int index) {
    return doc != nullptr ? doc->GetInputName(index) : LoadResourceString(kStringSpare);
}

QString GetIntOtuName(const CQuarnSimDoc* doc, int index) {
    return doc != nullptr ? doc->GetIntOtuName(index) : LoadResourceString(kStringSpare);
}

InputSpareTest::InputSpareTest(const CQuarnSimDoc* doc)
    : doc_(doc), spare_(LoadResourceString(kStringSpare)) {}

bool InputSpareTest::operator()(int index) const {
    return doc_ != nullptr && doc_->IsInputNameSpare(index, spare_);
}
