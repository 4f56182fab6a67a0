// The application-wide values and objects of the host, set during start-up.
#pragma once

#include <QString>

#include <memory>
#include <vector>

class CQuarnSimDoc;
class FirmwareExecution;
class EmulationLogging;
class CQuarnSimIOData;
class CDib;

// The configuration base path without extension: the whole command line.
extern QString g_configuration_name;
// The ini file of the bitmap and ENG monitor settings.
extern QString g_ini_path;
// Copies made by the document: the base path and its file part.
extern QString g_configuration_path;
extern QString g_configuration_file_name;

extern CQuarnSimDoc* g_the_doc;
extern FirmwareExecution* g_firmware_execution;
extern EmulationLogging* g_emulation_logging;
// The view's I/O line model.
extern CQuarnSimIOData* g_io_data;
// The bitmaps read from the bitmap folder, by bitmap number (empty slots allowed; a bitmap that
// could not be read is kept empty). Filled by the view, emptied when the program ends.
extern std::vector<std::unique_ptr<CDib>> g_bitmap_cache;
