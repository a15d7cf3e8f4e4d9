#include "covered_windows.h"

// Windows' desktop composites its windows and tells a program nothing of their covering.
void covered_windows::watch(QWidget*) {}

bool covered_windows::covered(const QWidget*)
{
    return false;
}
