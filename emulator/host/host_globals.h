// The application-wide values and objects of the host, set during start-up.
#pragma once

#include <QString>

class CQuarnSimDoc;
class CQuarnSimView;
class FirmwareExecution;
class EmulationLogging;
class CQuarnSimIOData;

// The configuration base path without extension: the whole command line.
extern QString g_configuration_name;
// The ini file of the bitmap and ENG monitor settings.
extern QString g_ini_path;
// Copies made by the document: the base path and its file part.
extern QString g_configuration_path;
extern QString g_configuration_file_name;

extern CQuarnSimDoc* g_the_doc;
extern CQuarnSimView* g_the_view;
extern FirmwareExecution* g_firmware_execution;
extern EmulationLogging* g_emulation_logging;
// The view's I/O line model.
extern CQuarnSimIOData* g_io_data;
