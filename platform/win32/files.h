// What the Windows file service tells the console handler.
#pragma once

// How many kept files are being put on the disk under their names at this
// moment: photos received whole, whose keep the handler lets end before it
// ends the process.
int keepsunderway();
