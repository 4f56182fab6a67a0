/*
 * Gives the host's shared values their starting state: a default configuration name, empty paths,
 * null object pointers and no bitmaps.
 */
#include "host/host_globals.h"

#include "host/dib.h"

QString g_configuration_name = QStringLiteral("Quarnconfig");
QString g_ini_path;
QString g_configuration_path;
QString g_configuration_file_name;

CQuarnSimDoc* g_the_doc = nullptr;
FirmwareExecution* g_firmware_execution = nullptr;
EmulationLogging* g_emulation_logging = nullptr;
CQuarnSimIOData* g_io_data = nullptr;
std::vector<std::unique_ptr<CDib>> g_bitmap_cache;
