// FileTypes: the file type "Zip" that filters the open-file dialogs.
#pragma once

#include "platform/dialogs.h"

namespace FileTypes {

void make();     // start-up makes the file type once
void release();  // at the end of the run
const platform::FileType& Zip();

} // namespace FileTypes
