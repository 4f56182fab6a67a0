#include "host/quarnsim_doc.h"

#include <QFile>

#include <algorithm>
#include <string>
#include <string_view>

#include "host/firmware_adapter.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "host/io_names_file.h"
#include "platform/string_table.h"

namespace {
constexpr int kStringSpare = 129;
constexpr int kStringIntOtuHeading = 157;
constexpr int kStringPortHeading = 158;
constexpr int kIoItemMax = 248;
}  // namespace

CQuarnSimDoc::CQuarnSimDoc() : spare_(LoadResourceString(kStringSpare)) {
    input_names_.reserve(kIoItemMax);
    int_otu_names_.reserve(64);
    headings_.insert(LoadResourceString(kStringPortHeading).toLatin1(), &input_names_);
    headings_.insert(LoadResourceString(kStringIntOtuHeading).toLatin1(), &int_otu_names_);
    ReadIoNames();
}

CQuarnSimDoc::~CQuarnSimDoc() = default;

bool CQuarnSimDoc::ReadIoNames() {
    g_configuration_path = g_configuration_name;
    const qsizetype cut = std::max(g_configuration_name.lastIndexOf(QLatin1Char('\\')),
                                   g_configuration_name.lastIndexOf(QLatin1Char('/')));
    g_configuration_file_name = g_configuration_name.mid(cut + 1);

    QFile file(g_configuration_name + QStringLiteral(".3IN"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    const QByteArray text = file.readAll();
    io_names_file::for_each_line(
        std::string_view(text.constData(), static_cast<size_t>(text.size())), [this](std::string_view line) {
            ParseIoNamesLine(QByteArray(line.data(), static_cast<qsizetype>(line.size())), headings_);
        });
    return true;
}

bool CQuarnSimDoc::ParseIoNamesLine(const QByteArray& line, const HeadingMap& headings) {
    names_read_ = true;
    std::string heading;
    std::vector<std::string> names;
    io_names_file::parse_line(std::string_view(line.constData(), static_cast<size_t>(line.size())), &heading,
                              &names);
    QStringList* list = headings.value(QByteArray::fromStdString(heading), nullptr);
    if (list == nullptr) {
        return false;
    }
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

bool CQuarnSimDoc::FindIoNameIndexForLine(int line, std::vector<int>* items) const {
    items->clear();
    if (g_firmware_execution == nullptr) {
        return false;
    }
    g_firmware_execution->Lock();
    const int limit = std::min(8 * config_numprt(), kIoItemMax);
    const QString spare = LoadResourceString(kStringSpare);
    for (int i = 0; i < limit; ++i) {
        if (config_ioa_iomap(i) == line && !IsInputNameSpare(i, spare)) {
            items->push_back(i);
            break;
        }
    }
    g_firmware_execution->Unlock();
    return !items->empty();
}

QString GetInputName(int index) {
    return g_the_doc != nullptr ? g_the_doc->GetInputName(index) : LoadResourceString(kStringSpare);
}

QString GetIntOtuName(int index) {
    return g_the_doc != nullptr ? g_the_doc->GetIntOtuName(index) : LoadResourceString(kStringSpare);
}

bool IsInputNameSpare(int index) {
    return InputSpareTest()(index);
}

InputSpareTest::InputSpareTest() : spare_(LoadResourceString(kStringSpare)) {}

bool InputSpareTest::operator()(int index) const {
    return g_the_doc != nullptr && g_the_doc->IsInputNameSpare(index, spare_);
}
