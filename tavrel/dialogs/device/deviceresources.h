#pragma once

// The pictures of the device dialogs live in this library's resources, which
// a static library has to register before a form names them. Safe to call
// any number of times.
void initDeviceDialogResources();
