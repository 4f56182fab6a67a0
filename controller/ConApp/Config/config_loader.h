// The configuration file loader: verifies a ".3SM" file and loads it into the configuration
// item variables. Not built yet: the load only checks that the file can be opened.
#pragma once

// Loads the configuration file at path (UTF-8). True when loaded.
bool config_load(const char* path);
