// The class library as the program's code sees it.
#pragma once

#include "afx/app.h"
#include "afx/cstring.h"
#include "afx/ddx.h"
#include "afx/dialog.h"
#include "afx/gdi.h"
#include "afx/menu.h"
#include "afx/msgmap.h"
#include "afx/win_types.h"
#include "afx/wnd.h"
