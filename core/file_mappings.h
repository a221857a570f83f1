#pragma once

// The browser plug-in's claims in the file mappings ("Mapping", kept by
// platform/internetconfig), the post-processing lookup and the system-file repair.

#include <filesystem>

namespace zl {

// Makes every MIME type and extension pair of the bundle's type file ('STR#' 128) known in the
// mappings as the plug-in's. Nothing when the type file is missing; the stop alert "Could not
// open the plugin file" when it cannot be read.
void InstallPluginFileMappings(const std::filesystem::path& pluginBundle);

// Gives back every type an 'msft' block of the plug-in owns.
void RestoreAllTypeData();

// Post-processing asks the desktop: every name maps, and its default application is the one
// that opens it (what the file mapping's post-processing application was). "postprocesstypes"
// and the executable check of PostProcessFile still decide.
void InstallFileMappingLookup();

// No system file was ever patched here, so there is nothing to repair and no rights are asked
// for: "safari fix removed" is stored as the repair does when it finds no patch.
void RepairFoundationMIMEString();

}  // namespace zl
