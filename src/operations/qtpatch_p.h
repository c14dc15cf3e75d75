#ifndef PAKWRIGHT_QTPATCH_P_H
#define PAKWRIGHT_QTPATCH_P_H

namespace QtPatch {

// How long one qmake run may take (10000 ms) and how long qmakeValues and
// openFileForPatching pause before they try again (500 ms). Tests shorten both.
void setQmakeTimeout(int milliseconds);
void setRetryPause(int milliseconds);

} // namespace QtPatch

#endif // PAKWRIGHT_QTPATCH_P_H
