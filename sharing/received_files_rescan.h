#pragma once

// Brings the received-files table in line with the incoming folder: every visible file below it
// that no received file stands for is entered as a complete file from "Guest" at "localhost".
// Files are only added. Upload folders ("*.partial"), hidden items and links are passed over,
// so neither a store's pieces nor a file outside the folder become files the server offers.

#include <string>
#include <string_view>

namespace zl {

// Main thread.
void RescanReceivedFilesFolder();

// A name in Unicode canonical decomposition, so composed and decomposed names meet.
std::string NormalizedFileName(std::string_view name);

}  // namespace zl
