#pragma once
// Resource numbers shared by resources.rc and the code that loads them.

// The Common Controls 6 manifest that the error box activates for itself. A
// number above 16: the loader reads manifests 1 to 16 on its own, this one
// only CreateActCtx does.
#define DRAVENOR_COMMON_CONTROLS_MANIFEST_ID 101
